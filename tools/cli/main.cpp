#include "cli/Cli.h"
#include "cli/Interrupt.h"
#include "cli/Terminal.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    cli::Interrupt interrupt;
    // From argv itself: Qt's arguments() are decoded as UTF-8 whatever the terminal uses.
    const cli::TerminalCodec terminal = cli::TerminalCodec::fromLocale();
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << terminal.decode(QByteArray(argv[i]));
    const int status = cli::RunCli(args, stdout, stderr, terminal, &interrupt);
    interrupt.poll();
    if (interrupt.signal() != 0)
        interrupt.dieBy(); // every board was left as it was found
    return status;
}
