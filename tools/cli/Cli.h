#pragma once

#include "cli/Terminal.h"

#include <QStringList>

#include <cstdio>

// ledbench-cli as a whole: options, commands, the run. args are the program's arguments
// without its name, already decoded from the terminal's character set, which a script and
// the printed lines also use. Returns the exit status (see ExitCode.h). A run that opens a
// port needs a QCoreApplication.
namespace cli {

// Boards one run takes at most, --port and --ports together.
inline constexpr int MaxPorts = 64;
// Line speeds --baud takes: beyond them no adapter goes, and 0 would hang up a terminal.
inline constexpr int MinBaud = 50;
inline constexpr int MaxBaud = 4000000;

class Interrupt;

// With `interrupt`, its signals stop the run as the window's close would; the status is then
// 128 + the signal, and the caller is to die by it. An `ask` asks the operator at
// `operatorTerminal`; where it cannot be opened there is no operator.
int RunCli(const QStringList& args, std::FILE* out, std::FILE* err,
           const TerminalCodec& terminal = TerminalCodec(), Interrupt* interrupt = nullptr,
           const QString& operatorTerminal = QStringLiteral("/dev/tty"));

QString UsageText();

} // namespace cli
