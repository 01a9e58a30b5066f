#pragma once

#include "widgets/Notices.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <functional>

// Records the tool's message boxes instead of showing them; each is dismissed at once.
class RecordingNotices : public Notices {
public:
    void notice(const QString& text, const QString& caption) override {
        shown();
        notices.append({text, caption});
    }
    void reportError(const QString& text) override {
        shown();
        errors.append(text);
    }

    void clear() {
        notices.clear();
        errors.clear();
    }
    // Notices whose text is `text`, or holds it with `part`.
    int count(const QString& text, bool part = false) const {
        int n = 0;
        for (const auto& [t, c] : notices)
            n += part ? t.contains(text) : (t == text);
        return n;
    }

    QList<QPair<QString, QString>> notices; // text, caption
    QStringList errors;
    // Runs as each box would appear, before it is recorded: a test looks at the tool then.
    std::function<void()> onShow;

private:
    void shown() {
        if (onShow)
            onShow();
    }
};
