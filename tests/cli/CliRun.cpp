/*
 * Runs the command-line tool for the tests in one of two ways. runInProcess calls cli::RunCli
 * inside the test process, with temporary files standing in for stdout and stderr, then decodes
 * them with the terminal codec. runProgram starts the built program with QProcess. Both fill a
 * CliResult, and frames() turns the hex after each send-log marker back into bytes.
 */
#include "CliRun.h"

#include "cli/Cli.h"
#include "link/HexText.h"

#include <QProcess>

#include <cstdio>

QByteArrayList CliResult::frames() const {
    QByteArrayList list;
    const QString marker = QStringLiteral(" 发送数据->:");
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(marker);
        // Everything after the marker, up to the end of the line, is read as hex text. Lines
        // without the marker are skipped.
        if (at >= 0)
            list << HexTextToBytes(line.mid(at + marker.size()).toLatin1());
    }
    return list;
}

namespace {

QByteArray readAll(std::FILE* f) {
    // RunCli leaves the file position at the end, so it is rewound before reading. Closing the
    // file here also removes the temporary file.
    std::rewind(f);
    QByteArray bytes;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, qsizetype(n));
    std::fclose(f);
    return bytes;
}

} // namespace

CliResult runInProcess(const QStringList& args, const cli::TerminalCodec& terminal) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    CliResult r;
    r.status = cli::RunCli(args, out, err, terminal);
    r.rawOut = readAll(out);
    r.out = terminal.decode(r.rawOut);
    r.err = terminal.decode(readAll(err));
    return r;
}

QString programPath() {
    return QStringLiteral(LEDBENCH_CLI_PATH);
}

CliResult runProgram(const QStringList& args, int timeoutMs) {
    QProcess p;
    p.setProgram(programPath());
    p.setArguments(args);
    p.start();
    p.closeWriteChannel();
    CliResult r;
    // On timeout the child is killed and reaped. The result keeps status -1 and empty output.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash also gives -1, the same as a timeout.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
