/*
 * Formats numbers and byte runs as upper-case hex, using one shared digit table.
 */
#include "protocol/Hex.h"

#include <algorithm>

namespace protocol {
namespace {

constexpr char Digits[] = "0123456789ABCDEF";

} // namespace

QString HexValue(quint32 value, int digits) {
    QString s;
    // The do-while gives zero a single digit "0". Padding only ever adds digits and never cuts, so
    // HexValue(0x12345, 2) gives "12345".
    do {
        s.prepend(QLatin1Char(Digits[value & 0xF]));
        value >>= 4;
    } while (value != 0);
    if (s.size() < digits)
        s.prepend(QString(digits - s.size(), QLatin1Char('0')));
    return s;
}

QString HexByte(quint8 v) {
    const QChar pair[2] = {QLatin1Char(Digits[v >> 4]), QLatin1Char(Digits[v & 0xF])};
    return QString(pair, 2);
}

QString SpacedHex(QByteArrayView bytes, qsizetype maxBytes) {
    const qsizetype n = maxBytes < 0 ? bytes.size() : std::min(bytes.size(), maxBytes);
    QString s;
    // Each byte takes two digits and a space, and four more characters leave room for " ...".
    s.reserve(n * 3 + 4);
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0)
            s += QLatin1Char(' ');
        const auto v = quint8(bytes[i]);
        s += QLatin1Char(Digits[v >> 4]);
        s += QLatin1Char(Digits[v & 0xF]);
    }
    // Only a cut run gets the marker: bytes AA 55 03 64 with maxBytes 2 give "AA 55 ...".
    if (n < bytes.size())
        s += QStringLiteral(" ...");
    return s;
}

} // namespace protocol
