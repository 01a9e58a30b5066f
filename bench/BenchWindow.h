#pragma once

#include "Figures.h"
#include "app/MainWindow.h"
#include "support/PtyPair.h"
#include "support/RecordingNotices.h"

#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

// The tool's window for a benchmark: its message boxes recorded (a benchmark never waits on
// one), the other seams as given. show() shows it and waits until it is on screen.
class BenchWindow {
public:
    explicit BenchWindow(WindowSeams seams = {}) {
        seams.notices = &m_notices;
        m_window = std::make_unique<MainWindow>(seams);
    }
    MainWindow& show() {
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            Figure::note(QStringLiteral("window was not exposed"));
        return *m_window;
    }
    MainWindow& window() { return *m_window; }

private:
    RecordingNotices m_notices;
    std::unique_ptr<MainWindow> m_window;
};

// The board side keeps reading so the line never backs up; counts what arrived.
class Drain {
public:
    explicit Drain(PtyPair& pty)
        : m_thread([this, &pty] {
            while (!m_stop.load())
                m_bytes += pty.read(1 << 16, 50).size();
        }) {}
    ~Drain() {
        m_stop = true;
        m_thread.join();
    }
    qint64 bytes() const { return m_bytes.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_bytes{0};
    std::thread m_thread;
};
