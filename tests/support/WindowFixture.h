#pragma once

#include "app/MainWindow.h"
#include "support/FakePortLister.h"
#include "support/PtyPair.h"
#include "support/RecordingNotices.h"

#include <QAbstractButton>
#include <QByteArray>

#include <memory>

// The tool's real window on the offscreen platform with its notices recorded, and a pty pair
// whose master plays the board. The port list is the fixture's own unless given, so no test
// opens the machine's ports; other seams not given stay real (they must not be reached then).
class WindowFixture {
public:
    explicit WindowFixture(WindowSeams seams = {});

    MainWindow& window() { return *m_window; }
    PtyPair& pty() { return m_pty; }
    RecordingNotices& notices() { return m_notices; }
    FakePortLister& ports() { return m_ports; }

    template <typename W> W* find(const char* objectName) const {
        return m_window->findChild<W*>(QString::fromLatin1(objectName));
    }

    // Types the pty's name into the port box and presses "打开串口"; true when it opened.
    bool openPort();
    void closePort();
    // Presses a button the way the operator does, focus change included.
    void click(const char* buttonName);
    // Every byte that reached the board side until the line has been quiet for quietMs.
    QByteArray received(int quietMs = 200) { return m_pty.readUntilQuiet(quietMs); }
    // The send log's lines, without the empty last line the next frame goes into.
    QStringList logLines() const;
    // The window goes, the fixture's seams and pty stay.
    void destroyWindow() { m_window.reset(); }

private:
    RecordingNotices m_notices;
    FakePortLister m_ports;
    PtyPair m_pty;
    std::unique_ptr<MainWindow> m_window;
};
