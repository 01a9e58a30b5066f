#pragma once

#include <QByteArray>

// "AA 55 03" -> bytes; blanks between the pairs are ignored.
QByteArray hexBytes(const char* spaced);

// bytes -> "AA 55 03", for readable failure messages.
QByteArray spacedHex(const QByteArray& bytes);
