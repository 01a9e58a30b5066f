#pragma once

#include "Figures.h"
#include "app/MainWindow.h"
#include "support/PtyPair.h"
#include "support/RecordingNotices.h"

#include "download/OpenFilesDialog.h"

#include <QFile>
#include <QTemporaryDir>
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

// The file the download figures send: 64 KiB of every byte value.
namespace BenchFile {
inline QByteArray contents() {
    QByteArray b(64 * 1024, '\0');
    for (int i = 0; i < b.size(); ++i)
        b[i] = char(i * 7 + 3);
    return b;
}
// Its path in `dir`; empty when it could not be written.
inline QString write(const QTemporaryDir& dir, const QByteArray& contents) {
    const QString path = dir.filePath(QStringLiteral("bench.bin"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(contents) != contents.size())
        return QString();
    return path;
}
} // namespace BenchFile

// The file dialog answering with one file, each time.
class OneFile : public OpenFilesDialog {
public:
    explicit OneFile(QString path)
        : m_path(std::move(path)) {}
    QStringList run() override { return {m_path}; }

private:
    QString m_path;
};
