#pragma once

#include "link/CommandSender.h"
#include "widgets/NoticeText.h"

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

// Why the sender did not send a frame, as the window's reminder says it.
inline QString RefusalText(CommandSender::Refusal reason) {
    switch (reason) {
    case CommandSender::Refusal::DataTooLong:
        return NoticeText::DataTooLong;
    case CommandSender::Refusal::FrameTooLong:
        return NoticeText::FrameTooLong;
    case CommandSender::Refusal::PortClosed:
        break;
    }
    return NoticeText::PleaseOpenPort;
}

// The sender's refusals (a frame that did not go out, and why) shown as the window shows them:
// at once, before SendCommand returns.
inline void ShowNotices(CommandSender& sender, Notices& notices) {
    QObject::connect(&sender, &CommandSender::refused, &sender,
                     [&notices](CommandSender::Refusal reason) {
                         notices.notice(RefusalText(reason), NoticeText::Reminder);
                     });
}
