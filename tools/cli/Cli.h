#pragma once

#include <QStringList>

#include <cstdio>

// ledbench-cli as a whole: options, commands, the run. args are the program's arguments
// without its name, already in Unicode. Returns the exit status (see ExitCode.h). A run that
// opens a port needs a QCoreApplication.
namespace cli {

int RunCli(const QStringList& args, std::FILE* out, std::FILE* err);

QString UsageText();

} // namespace cli
