#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include "cli/Terminal.h"

// ledbench-cli run in this process (cli::RunCli) or as the built program, with what it printed.
struct CliResult {
    int status = -1;
    QString out;
    QString err;
    QByteArray rawOut; // as printed, in the terminal's character set

    // The frames of the send-log lines of out, as bytes.
    QByteArrayList frames() const;
};

CliResult runInProcess(const QStringList& args,
                       const cli::TerminalCodec& terminal = cli::TerminalCodec());
// The built program; stdin closed, arguments passed in UTF-8 as a terminal would.
CliResult runProgram(const QStringList& args, int timeoutMs = 20000);
QString programPath();
