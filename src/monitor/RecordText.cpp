/*
 * Turns one record into the monitor's words: a direction name, a hex column and a meaning. Sent
 * bytes, and received chunks that contain AA 55, run through a fresh FrameDecoder, and each
 * resulting frame is described by what kind it is. A received chunk flagged as a download reply
 * instead reads its first byte as the board's answer. A line event's bytes are shown as UTF-8
 * text.
 */
#include "monitor/RecordText.h"

#include "protocol/FrameDecoder.h"
#include "protocol/Hex.h"
#include "protocol/Meaning.h"

#include <QStringList>

namespace monitor {
namespace {

using protocol::DecodedFrame;

// The checks run in order. Noise is shown as raw bytes, a malformed frame is named before any
// download check, and a command shows its code in hex, its text and any problem, as in "(not
// valid: …)".
QString frameMeaning(const DecodedFrame& f) {
    if (f.kind == DecodedFrame::Kind::Noise)
        return protocol::DescribeBytes(f.raw);
    if (!f.ok())
        return protocol::DescribeMalformed(f);
    if (f.isDownload())
        return protocol::DescribeDownload(f.code, f.data);
    const protocol::Meaning m = protocol::DescribeCommand(f.code, f.data);
    const QString text = protocol::HexByte(f.code) + QLatin1Char(' ') + m.text;
    return m.problem.isEmpty() ? text : text + QStringLiteral(" (not valid: %1)").arg(m.problem);
}

// A new decoder per call carries no state from one record to the next. The frames from feed() and
// then flush() are described in order and joined with "; ".
QString framesMeaning(QByteArrayView bytes) {
    protocol::FrameDecoder decoder;
    QList<DecodedFrame> frames = decoder.feed(bytes);
    frames += decoder.flush();
    QStringList parts;
    for (const DecodedFrame& f : frames)
        parts << frameMeaning(f);
    return parts.join(QStringLiteral("; "));
}

// The two-byte start AA 55 anywhere in the chunk sends it to the frame decoder.
bool holdsFrameStart(QByteArrayView bytes) {
    return bytes.indexOf(QByteArrayView("\xAA\x55", 2)) >= 0;
}

// An empty chunk has an empty meaning, even when flagged.
QString receivedMeaning(quint8 flags, QByteArrayView bytes) {
    if (bytes.isEmpty())
        return {};
    QString text;
    if (flags & Recorder::DownloadReply) {
        // The download takes the chunk's first byte as the board's answer.
        text = protocol::DescribeDownloadReply(quint8(bytes[0]));
        if (flags & Recorder::ShortSilence)
            text += QStringLiteral(" (judged by a short silence)");
        if (bytes.size() > 1)
            text += QStringLiteral("; then ") + protocol::DescribeBytes(bytes.sliced(1));
        return text;
    }
    // The short-silence note goes after whatever meaning was chosen.
    text = holdsFrameStart(bytes) ? framesMeaning(bytes) : protocol::DescribeBytes(bytes);
    if (flags & Recorder::ShortSilence)
        text += QStringLiteral(" (judged by a short silence)");
    return text;
}

} // namespace

QString DirectionName(LineTap::Kind kind) {
    switch (kind) {
    case LineTap::Kind::Sent:
        return QStringLiteral("发送");
    case LineTap::Kind::Received:
        return QStringLiteral("接收");
    case LineTap::Kind::Opened:
        return QStringLiteral("打开串口");
    case LineTap::Kind::Closed:
        return QStringLiteral("关闭串口");
    case LineTap::Kind::SpeedChanged:
        return QStringLiteral("切换波特率");
    case LineTap::Kind::DeviceLost:
        return QStringLiteral("设备断开");
    case LineTap::Kind::NoReply:
        return QStringLiteral("无应答");
    }
    return {};
}

// Events get an empty hex cell; maxBytes is passed through unchanged.
QString HexColumn(LineTap::Kind kind, QByteArrayView bytes, qsizetype maxBytes) {
    if (kind != LineTap::Kind::Sent && kind != LineTap::Kind::Received)
        return {};
    return protocol::SpacedHex(bytes, maxBytes);
}

// The default covers every line event kind.
QString Meaning(LineTap::Kind kind, quint8 flags, QByteArrayView bytes) {
    switch (kind) {
    case LineTap::Kind::Sent:
        return framesMeaning(bytes);
    case LineTap::Kind::Received:
        return receivedMeaning(flags, bytes);
    default:
        return QString::fromUtf8(bytes);
    }
}

} // namespace monitor
