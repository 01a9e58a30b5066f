#pragma once

#include <QByteArray>
#include <QString>

// All text that goes to the board is code page 936 (GBK), converted by Qt's own converter.
// A character with no code page 936 form becomes '?' (0x3F), as the system converter does.
QByteArray ToCp936(QStringView text);
QString FromCp936(QByteArrayView bytes);
