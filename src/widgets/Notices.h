#pragma once

#include "link/CommandSender.h"

#include <QObject>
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

// The sender's notices (a frame that did not go out, and why) shown as the window shows them:
// at once, before SendCommand returns.
inline void ShowNotices(CommandSender& sender, Notices& notices) {
    QObject::connect(
        &sender, &CommandSender::notice, &sender,
        [&notices](const QString& text, const QString& caption) { notices.notice(text, caption); });
}
