#pragma once

#include "widgets/Notices.h"

// Real message boxes. They have no owner window and do not block the main window: while
// one is open the operator can go on working, and a further notice opens a further box.
// The call returns once its box is dismissed.
class MessageBoxNotices : public Notices {
public:
    void notice(const QString& text, const QString& caption) override;
    void reportError(const QString& text) override;
};
