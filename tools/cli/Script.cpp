#include "cli/Script.h"

#include "cli/Commands.h"

#include <QFile>
#include <QStringDecoder>

namespace cli {
namespace {

const QByteArray Utf8Bom("\xEF\xBB\xBF");

bool valid(QByteArrayView bytes, const QByteArray& encoding) {
    // A decoder decodes only once its result is taken as a QString; stateless, a character
    // cut short at the end counts as an error too.
    QStringDecoder decoder(encoding.constData(), QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

// The first byte of the first character of `line` that is no valid text in `encoding`: the
// decoder finds the fault at a later byte of that character, so the start is the end of the
// longest valid part before it. -1 when the line is valid.
qsizetype firstInvalidByte(const QByteArray& line, const QByteArray& encoding) {
    if (valid(line, encoding))
        return -1;
    qsizetype found = line.size();
    QStringDecoder bytewise(encoding.constData());
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (const QString text = bytewise(QByteArrayView(line).sliced(i, 1)); bytewise.hasError()) {
            found = i;
            break;
        }
    }
    while (found > 0 && !valid(QByteArrayView(line).first(found), encoding))
        --found;
    return found;
}

QString hexByte(char c) {
    return QString::number(quint8(c), 16).toUpper().rightJustified(2, u'0');
}

} // namespace

QByteArray ScriptEncoding(const QString& word) {
    const QString w = word.toLower();
    if (w == QStringLiteral("utf-8") || w == QStringLiteral("utf8"))
        return "UTF-8";
    if (w == QStringLiteral("gbk") || w == QStringLiteral("cp936"))
        return "GBK";
    if (w == QStringLiteral("gb18030"))
        return "GB18030";
    return {};
}

QString ScriptName(const QString& path) {
    return path == StandardInputName ? QStringLiteral("stdin") : path;
}

QString ReadScript(const QString& path, const QByteArray& encoding) {
    QFile f;
    bool opened = false;
    if (path == StandardInputName) {
        f.setFileName(QStringLiteral("stdin"));
        opened = f.open(stdin, QIODevice::ReadOnly);
    } else {
        f.setFileName(path);
        opened = f.open(QIODevice::ReadOnly);
    }
    if (!opened)
        throw BadInput{
            QStringLiteral("-f: cannot read \"%1\": %2").arg(ScriptName(path), f.errorString())};
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw BadInput{
            QStringLiteral("-f: cannot read \"%1\": %2").arg(ScriptName(path), f.errorString())};

    QByteArray used = encoding.isEmpty() ? QByteArray("UTF-8") : encoding;
    if (bytes.startsWith(Utf8Bom)) {
        bytes.remove(0, Utf8Bom.size());
        used = "UTF-8";
    }
    // Each line on its own, so that a fault names its line: no byte of a line end is part of a
    // character in any of these encodings.
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const qsizetype at = firstInvalidByte(lines[n], used);
        if (at < 0)
            continue;
        const QString where = QStringLiteral("byte %1 (%2)").arg(at + 1).arg(hexByte(lines[n][at]));
        QString hint;
        if (used == "UTF-8" && encoding.isEmpty())
            hint = QStringLiteral("; scripts are read as UTF-8: give --encoding gbk for a GBK one");
        throw BadInput{QStringLiteral("%1:%2: not valid %3 text: %4%5")
                           .arg(ScriptName(path))
                           .arg(n + 1)
                           .arg(QString::fromLatin1(used), where, hint)};
    }
    QStringDecoder decode(used.constData());
    return QString(decode(bytes));
}

} // namespace cli
