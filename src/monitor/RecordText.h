#pragma once

#include "monitor/Recorder.h"

#include <QByteArrayView>
#include <QString>

// The words of one record as the monitor shows them.
namespace monitor {

// "发送", "接收", or the line event's name ("打开串口", "设备断开"...).
QString DirectionName(LineTap::Kind kind);

// The bytes in hex, cut after maxBytes with " ..." (all of them when maxBytes < 0); empty for
// a line event.
QString HexColumn(LineTap::Kind kind, QByteArrayView bytes, qsizetype maxBytes = -1);

// The record in plain words: every frame in written bytes and in received chunks that hold
// frames (malformed ones named with what is wrong), the reply code of a download frame,
// other received bytes as hex with their printable text, a line event's details.
QString Meaning(LineTap::Kind kind, quint8 flags, QByteArrayView bytes);

} // namespace monitor
