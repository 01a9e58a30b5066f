/*
 * Checks the command line's ports, the board's file names and the download files before any port
 * is opened, so that a bad run is refused whole. Ports and files are compared by identity: a port
 * name is turned into the device path it opens and a file path into its canonical path, each
 * resolved through links. Board names are the file names' code page 936 bytes cut to
 * DownloadFrame::NameBytes. OpenDownloadFiles reads each distinct file once and maps every path
 * that names it to that one source. Every failure throws BadInput with a message ready for the
 * error stream.
 */
#include "cli/Checks.h"

#include "cli/Cli.h"
#include "cli/FileSource.h"
#include "download/DownloadFrame.h"
#include "link/Comm.h"
#include "link/NetworkAddress.h"
#include "protocol/Codepage936.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace cli {
namespace {

// Native separators make the path in a message look as the user's platform writes it.
QString quotedPath(const QString& path) {
    return QStringLiteral("FILE \"%1\"").arg(QDir::toNativeSeparators(path));
}

// What a name opens, so that two names of one device count as one: COM1 and /dev/ttyS0, a
// /dev/serial/by-id link and the device it points to.
QString portIdentity(const QString& name) {
    if (IsNetworkPortName(name))
        return name;
    const QString path = DevicePathForPortName(name);
    // canonicalFilePath resolves links and is empty for a path that does not exist; the plain
    // device path then stands for it.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// A file that does not exist has no canonical path and is known by its path as given.
QString fileIdentity(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

// Each name is kept with "path:N", N counted from 1, so that later errors can point at its line.
QList<PortName> ReadPortsFile(const QString& path, const TerminalCodec& terminal) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw BadInput{
            QStringLiteral("--ports: cannot read \"%1\": %2").arg(path, f.errorString())};
    QList<PortName> names;
    // Lines are split at '\n' only; a '\r' left by CRLF files goes with the trimmed() below.
    const QStringList lines = terminal.decode(f.readAll()).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // A '#' inside a word is kept: "COM1 # bench" becomes "COM1", while "/dev/tty#1" stays
        // whole because the loop steps past each '#' that is not at the start or after a space.
        for (qsizetype at = 0; (at = line.indexOf(QLatin1Char('#'), at)) >= 0; ++at) {
            if (at == 0 || line[at - 1].isSpace()) {
                line.truncate(at);
                break;
            }
        }
        line = line.trimmed();
        if (!line.isEmpty())
            names << PortName{line, QStringLiteral("%1:%2").arg(path).arg(i + 1)};
    }
    if (names.isEmpty())
        throw BadInput{QStringLiteral("--ports: \"%1\" names no port").arg(path)};
    return names;
}

// The first problem found throws, so only one port is reported at a time.
void CheckPorts(const QList<PortName>& ports, const QList<Step>& steps) {
    if (ports.size() > MaxPorts)
        throw BadInput{
            QStringLiteral("at most %1 ports in one run, not %2").arg(MaxPorts).arg(ports.size())};
    const bool downloads = std::any_of(
        steps.begin(), steps.end(), [](const Step& s) { return s.kind == Step::Kind::Download; });
    QHash<QString, qsizetype> seen;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const PortName& p = ports[i];
        if (IsNetworkPortName(p.name)) {
            OpenFailure failure;
            const std::optional<NetworkAddress> address = ParseNetworkPortName(p.name, failure);
            if (!address)
                throw BadInput{QStringLiteral("%1 %2: %3 (use rfc2217://HOST:PORT or "
                                              "socket://HOST:PORT, PORT from 1 to 65535)")
                                   .arg(p.where, p.name, failure.systemText)};
            // A download switches the line's speed, which such a port cannot pass on.
            if (downloads && address->scheme == NetworkAddress::Scheme::Socket)
                throw BadInput{QStringLiteral("download: %1 carries bytes only and cannot switch "
                                              "the line speed; open the server's port as "
                                              "rfc2217://HOST:PORT")
                                   .arg(p.name)};
        }
        // seen maps each identity to the index of its first port, so the message names both places
        // the device was given.
        const QString identity = portIdentity(p.name);
        if (seen.contains(identity)) {
            const PortName& first = ports[seen.value(identity)];
            throw BadInput{QStringLiteral("port %1 (%2) is given twice: first as %3 (%4)")
                               .arg(p.name, p.where, first.name, first.where)};
        }
        seen.insert(identity, i);
    }
}

// With NameBytes 12, "voice_prompt.bin" is 16 bytes: bytes becomes "voice_prompt", cut is true and
// shown is "voice_prompt".
BoardFileName BoardName(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const QByteArray whole = ToCp936(name);
    BoardFileName b;
    b.bytes = whole.left(DownloadFrame::NameBytes);
    b.cut = whole.size() > b.bytes.size();
    b.shown = FromCp936(b.bytes);
    // The cut may fall inside a two-byte character: the board gets its first byte only.
    if (b.cut && ToCp936(b.shown) != b.bytes) {
        // kept holds the characters before the split one, so its length indexes that character in
        // the full name.
        const QString kept = FromCp936(b.bytes.chopped(1));
        const QString half = name.mid(kept.size(), 1);
        b.shown = QStringLiteral("%1\" and the first byte of \"%2").arg(kept, half);
    }
    return b;
}

// Two paths of one file may share a board name; only different files under one name are refused.
QStringList CheckBoardNames(const QList<Step>& steps) {
    QHash<QByteArray, QString> byName; // the board's name -> the first file given under it
    QHash<QString, bool> warned;       // by file
    QStringList warnings;
    for (const Step& s : steps) {
        for (const QString& path : s.files) {
            const BoardFileName board = BoardName(path);
            const auto first = byName.constFind(board.bytes);
            if (first != byName.cend() && fileIdentity(*first) != fileIdentity(path))
                throw BadInput{
                    QStringLiteral("download: %1 and %2 both reach the board as \"%3\" (it keeps "
                                   "%4 bytes of a name): the second would replace the first; "
                                   "rename one of them")
                        .arg(quotedPath(*first), quotedPath(path), board.shown)
                        .arg(DownloadFrame::NameBytes)};
            // The stored path is replaced by a later one only when both have the same identity,
            // since a different one has already thrown.
            byName.insert(board.bytes, path);
            // Keyed by identity, so a file named in several steps or in two ways is warned of
            // once.
            if (board.cut && !warned.value(fileIdentity(path))) {
                warned.insert(fileIdentity(path), true);
                warnings << QStringLiteral("warning: download: %1 reaches the board as \"%2\": "
                                           "the board keeps %3 bytes of a name")
                                .arg(quotedPath(path), board.shown)
                                .arg(DownloadFrame::NameBytes);
            }
        }
    }
    return warnings;
}

// Errors from OpenDownloadFile go to the caller as they are.
DownloadFileSources OpenDownloadFiles(const QList<Step>& steps) {
    DownloadFileSources files;
    DownloadFileSources byIdentity; // one read of a file named in two ways
    for (const Step& s : steps) {
        for (const QString& path : s.files) {
            // A path repeated in a later step already has its source.
            if (files.contains(path))
                continue;
            const QString identity = fileIdentity(path);
            if (!byIdentity.contains(identity))
                byIdentity.insert(identity, OpenDownloadFile(path));
            files.insert(path, byIdentity.value(identity));
        }
    }
    return files;
}

} // namespace cli
