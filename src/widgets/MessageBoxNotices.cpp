/*
 * Each notice waits in its own local event loop until its box is closed. Because that loop keeps
 * delivering events, the main window stays usable in the meantime.
 */
#include "widgets/MessageBoxNotices.h"

#include <QEventLoop>
#include <QMessageBox>

namespace {

void showBox(QMessageBox::Icon icon, const QString& text, const QString& caption) {
    // With no parent and NonModal set, the box blocks no other window.
    QMessageBox box(icon, caption, text, QMessageBox::Ok, nullptr);
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    // The box lives on this stack frame, so the call must not return before finished ends the
    // loop.
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
}

} // namespace

void MessageBoxNotices::notice(const QString& text, const QString& caption) {
    showBox(QMessageBox::NoIcon, text, caption);
}

void MessageBoxNotices::reportError(const QString& text) {
    showBox(QMessageBox::Critical, text, QStringLiteral("错误"));
}
