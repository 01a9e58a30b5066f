#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Frames as the tool builds them, through its own BuildCommandFrame and DownloadFrame.
namespace boardtest {

// The bytes of the command frame for a code and data, both hex text ("12", "01").
QByteArray command(const char* code, const QByteArray& dataHex = {});
// TextToHex of a text, for data fields.
QByteArray hex(const QString& text);
// Header, full blocks and final block of one file, in the order they go out.
QList<QByteArray> fileFrames(const QString& name, const QByteArray& contents);
// The header's byte sum of contents (ByteSum).
quint32 fileSum(const QByteArray& contents);

} // namespace boardtest
