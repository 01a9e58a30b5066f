/*
 * Answers questions about argv and the environment using plain C calls and Qt's environment
 * helpers, so they work before any Qt application or window system exists.
 */
#include "common/StartUp.h"

#include <QtGlobal>

#include <cstdio>
#include <cstring>

namespace startup {

bool hasArgument(int argc, char** argv, std::initializer_list<const char*> names) {
    for (int i = 1; i < argc; ++i)
        for (const char* name : names)
            if (std::strcmp(argv[i], name) == 0)
                return true;
    return false;
}

bool hasDisplay(int argc, char** argv) {
#ifdef Q_OS_LINUX
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           hasArgument(argc, argv, {"-platform", "--platform"});
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return true;
#endif
}

void printError(const char* program, const QString& message) {
    // The message goes out in the local 8-bit encoding so non-ASCII text prints as the terminal
    // expects. Flushing makes it appear even if the program exits right after.
    std::fprintf(stderr, "%s: %s\n", program, message.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace startup
