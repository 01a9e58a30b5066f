/*
 * Starts the bench window. Help and version are answered first, with exit code 0, and a missing
 * display exits with 1. After Qt takes its own options out of argv, any argument left over exits
 * with 2. Otherwise the main window's notices become the application's error report, a hidden
 * progress window is created next to it, and the event loop's result is returned.
 */
#include "app/Application.h"
#include "app/MainWindow.h"
#include "common/StartUp.h"
#include "download/Form2.h"

#include <cstdio>

namespace {

const char* Usage =
    "usage: ledbench [Qt options]\n"
    "The bench window for the LED display driver board of car-park gates: open a serial port,\n"
    "send the board every command it understands and see each frame in the send log. The\n"
    "window takes no arguments of its own; Qt's options work (e.g. -platform offscreen).\n"
    "F12 in the window opens the traffic monitor, every byte both ways.\n"
    "\n"
    "  -h, --help   this text\n"
    "  --version    the program's version\n"
    "\n"
    "Without a window: ledbench-cli sends the same frames from a shell. man ledbench has more.\n";

} // namespace

int main(int argc, char** argv) {
    if (startup::hasArgument(argc, argv, {"-h", "--help"})) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (startup::hasArgument(argc, argv, {"--version"})) {
        std::puts("ledbench " LEDBENCH_VERSION);
        return 0;
    }
    // This is checked before the Application object exists, so the refusal is this program's own
    // message.
    if (!startup::hasDisplay(argc, argv)) {
        startup::printError("ledbench",
                            QStringLiteral("no display (neither DISPLAY nor WAYLAND_DISPLAY is "
                                           "set); start it in a desktop session or over ssh -X"));
        return 1;
    }
    Application app(argc, argv); // takes Qt's own options out of argv
    // argv[0] is the program itself. Anything from argv[1] on was not a Qt option, and only the
    // first such argument is named in the message.
    if (argc > 1) {
        startup::printError(
            "ledbench",
            QStringLiteral("unknown argument \"%1\"; the window takes none (see --help)")
                .arg(QString::fromLocal8Bit(argv[1])));
        return 2;
    }
    Application::setApplicationName(QStringLiteral("ledbench"));
    MainWindow form1;
    app.setErrorReport(&form1.notices());
    Form2 form2; // the download's progress window, hidden
    form1.show();
    return app.exec();
}
