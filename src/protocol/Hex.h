#pragma once

#include <QByteArrayView>
#include <QString>

// Hex digits as the board's frames are read by people: upper case, two per byte.
namespace protocol {

// The value in upper-case hex, at least `digits` digits: HexValue(0x1F, 4) is "001F".
QString HexValue(quint32 value, int digits);
// "0A"
QString HexByte(quint8 v);
// "AA 55 03", cut to maxBytes with " ..." after (all bytes when maxBytes < 0).
QString SpacedHex(QByteArrayView bytes, qsizetype maxBytes = -1);

} // namespace protocol
