#pragma once

#include <QString>

// Where the tool's message boxes go: the fixed notices (one OK button, no owner window) and
// the general error report for an error that a handler did not catch. The program shows real
// boxes; tests record them.
class Notices {
public:
    virtual ~Notices() = default;
    virtual void notice(const QString& text, const QString& caption) = 0;
    virtual void reportError(const QString& text) = 0;
};
