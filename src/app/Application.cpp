/*
 * Wraps every event delivery so that an exception escaping a handler is reported through the
 * notices, when set, instead of propagating out of the event loop.
 */
#include "app/Application.h"

#include "widgets/Notices.h"

#include <exception>

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (m_notices)
            m_notices->reportError(QString::fromUtf8(e.what()));
    } catch (...) {
        // With no notices set, the error is swallowed silently.
        if (m_notices)
            m_notices->reportError(QStringLiteral("未知错误"));
    }
    // A caught exception counts as the event not handled.
    return false;
}
