/*
 * Converts between spaced hex text and bytes for tests and messages.
 */
#include "support/Hex.h"

QByteArray hexBytes(const char* spaced) {
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

QByteArray spacedHex(const QByteArray& bytes) {
    return bytes.toHex(' ').toUpper();
}
