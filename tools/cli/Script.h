#pragma once

#include <QByteArray>
#include <QString>

// Reading a script: UTF-8 unless told otherwise, whatever the terminal uses, so that one
// script sends the same bytes on every machine.
namespace cli {

// What -f reads for the name "-".
inline const QString StandardInputName = QStringLiteral("-");

// The encoding a --encoding word names ("UTF-8", "GBK", "GB18030"); empty for one not taken.
QByteArray ScriptEncoding(const QString& word);

// The text of a script, "-" standard input. A UTF-8 byte order mark at its start says UTF-8
// whatever `encoding` says. Throws BadInput for a script that cannot be read, and for one
// that is not valid text in its encoding, naming SCRIPT:LINE, the byte and the encoding.
QString ReadScript(const QString& path, const QByteArray& encoding);

// How messages name a script: its path, or "stdin".
QString ScriptName(const QString& path);

} // namespace cli
