#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

// ledbench-cli run in this process (cli::RunCli) or as the built program, with what it printed.
struct CliResult {
    int status = -1;
    QString out;
    QString err;

    // The frames of the send-log lines of out, as bytes.
    QByteArrayList frames() const;
};

CliResult runInProcess(const QStringList& args);
// The built program; stdin closed, arguments passed in UTF-8 as a terminal would.
CliResult runProgram(const QStringList& args, int timeoutMs = 20000);
QString programPath();
