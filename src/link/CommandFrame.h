#pragma once

#include <QByteArray>

// Command frame: AA 55 03 64 00, code, length (high byte first), data, CRC-16 (high byte
// first), AF. The CRC covers everything from the 03 through the data, followed by 00 00.

// CRC of the bytes of a hex text as four upper-case digits, high byte first.
QByteArray CalcCrc16(QByteArrayView hexText);

// The whole frame as hex text; code and data are used exactly as passed, malformed or not.
QByteArray BuildCommandFrame(QByteArrayView code, QByteArrayView data);
