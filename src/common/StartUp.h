#pragma once

#include <QString>

#include <initializer_list>

// What the window programs decide from argv before any window system is loaded, so that
// --help, --version and a missing display work on a bare terminal.
namespace startup {

// True when one of argv[1..] is exactly one of names.
bool hasArgument(int argc, char** argv, std::initializer_list<const char*> names);

// False on Linux when no platform plugin could find a display: neither DISPLAY nor
// WAYLAND_DISPLAY is set, QT_QPA_PLATFORM is not set and argv has no -platform. The xcb
// plugin would abort the program instead of returning.
bool hasDisplay(int argc, char** argv);

// Prints "<program>: <message>" and a line break to stderr.
void printError(const char* program, const QString& message);

} // namespace startup
