#pragma once

#include <QApplication>

class Notices;

// The application with the general error report behind every event: an error escaping any
// handler is shown with its text, and the window goes on working.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    void setErrorReport(Notices* notices) { m_notices = notices; }
    bool notify(QObject* receiver, QEvent* event) override;

private:
    Notices* m_notices = nullptr;
};
