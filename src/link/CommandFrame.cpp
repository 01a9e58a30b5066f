/*
 * Builds command frames as hex text, turning the text into bytes only to compute its CRC-16.
 */
#include "link/CommandFrame.h"

#include "link/HexText.h"
#include "protocol/Crc16.h"

#include <QVarLengthArray>

QByteArray CalcCrc16(QByteArrayView hexText) {
    QVarLengthArray<quint8, 600> bytes(hexText.size() / 2);
    HexTextToBytes(hexText, bytes.data());
    return IntToHex(Crc16::Compute(bytes.data(), bytes.size()), 4);
}

QByteArray BuildCommandFrame(QByteArrayView code, QByteArrayView data) {
    // Data's byte count modulo 256 in four digits: 10 hex digits of data give "0005"; the high
    // byte is always 00.
    const QByteArray length = IntToHex(quint32(data.size() / 2) % 256, 4);

    QByteArray body;
    body.reserve(6 + code.size() + 4 + data.size() + 4);
    body.append("036400").append(code).append(length).append(data);

    const QByteArray crc = CalcCrc16(QByteArray(body).append("0000"));

    QByteArray frame;
    frame.reserve(4 + body.size() + 4 + 2);
    frame.append("AA55").append(body).append(crc).append("AF");
    return frame;
}
