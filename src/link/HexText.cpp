/*
 * Converts between hex text and bytes or integers. HexToInt reads leading hex digits, and
 * HexTextToBytes applies it to each two-character pair. The writers produce upper-case digits, and
 * TextToHex goes through the code page 936 bytes from ToCp936.
 */
#include "link/HexText.h"

#include "protocol/Codepage936.h"

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Any character that is not a hex digit, which makes HexToInt stop there.
    return -1;
}

} // namespace

quint16 HexToInt(QByteArrayView text) {
    quint16 value = 0;
    for (char c : text) {
        const int d = digitValue(c);
        if (d < 0)
            break;
        // Each step keeps only the low 16 bits, so "12345" reads as 0x2345.
        value = quint16(value * 16 + d);
    }
    return value;
}

void HexTextToBytes(QByteArrayView text, quint8* buffer) {
    const qsizetype n = text.size() / 2;
    for (qsizetype i = 0; i < n; ++i)
        buffer[i] = quint8(HexToInt(text.sliced(2 * i, 2)) & 0xFF);
}

QByteArray HexTextToBytes(QByteArrayView text) {
    QByteArray bytes(text.size() / 2, '\0');
    HexTextToBytes(text, reinterpret_cast<quint8*>(bytes.data()));
    return bytes;
}

QByteArray IntToHex(quint32 value, int minDigits) {
    QByteArray digits = QByteArray::number(value, 16).toUpper();
    if (digits.size() < minDigits)
        digits.prepend(QByteArray(minDigits - digits.size(), '0'));
    return digits;
}

QByteArray BytesToHex(QByteArrayView bytes) {
    return bytes.toByteArray().toHex().toUpper();
}

QByteArray TextToHex(QStringView text) {
    return BytesToHex(ToCp936(text));
}
