#pragma once

#include <QByteArray>
#include <QString>

// Hex text: 8-bit characters, two hex digits per byte, most significant digit first, no
// separators. Produced upper-case, read in either case. Operator-typed text becomes hex text
// through its code page 936 bytes, so a malformed entry stays exactly as it was typed.

// Value of the hex digits at the start of the text, 16-bit; the first other character ends it.
quint16 HexToInt(QByteArrayView text);

// One byte per pair of characters into buffer, which must hold text.size() / 2 bytes.
// A trailing single character is not converted.
void HexTextToBytes(QByteArrayView text, quint8* buffer);
QByteArray HexTextToBytes(QByteArrayView text);

// The code page 936 bytes of a text as upper-case hex text.
QByteArray TextToHex(QStringView text);

// Upper-case hex digits of value, at least minDigits of them.
QByteArray IntToHex(quint32 value, int minDigits = 2);

// Upper-case hex text of raw bytes.
QByteArray BytesToHex(QByteArrayView bytes);
