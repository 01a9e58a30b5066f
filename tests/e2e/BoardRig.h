#pragma once

#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"
#include "support/WindowFixture.h"

#include <QList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// The tool's real window and the virtual board on a pty of its own, both in this process: the
// board reads whenever the event loop turns. The tool reaches the board through a symlink
// whose name stays when the board is replaced, as a device plugged back in would.
class BoardRig {
public:
    explicit BoardRig(WindowSeams seams = {});

    WindowFixture& tool() { return m_tool; }
    MainWindow& window() { return m_tool.window(); }
    bool plugged() const { return m_session != nullptr; }
    vboard::BoardSession& session() { return *m_session; }
    const vboard::BoardState& board() const { return m_session->state(); }
    vboard::PtyPort& port() { return *m_port; }
    QString portName() const { return m_link; }

    // Types the board's name and the speed into the port group and presses "打开串口".
    bool openPort(const QString& baud = QStringLiteral("9600"));

    // The board goes away: its pty closes, and its name with it.
    void unplug();
    // A new board under the same name; its events start a new list.
    bool plugIn();

    // Turns the event loop until done() holds; false once the board has received nothing new
    // for stallMs, so a long run is given all the time it keeps making progress.
    bool waitUntil(const std::function<bool()>& done, int stallMs = 10000);
    bool waitForFrames(qsizetype count, int stallMs = 10000) {
        return waitUntil([this, count] { return events.size() >= count; }, stallMs);
    }
    // Until the board has seen as many frames as the send log has lines.
    bool waitForLoggedFrames();

    // Holds the tool after each command frame it logs, turning the event loop until the board
    // has taken that frame. The tool changes the line's speed once its writes have left the
    // pty, where a pty does not wait for this board to read them; this board reads only when
    // the event loop turns, and notes each frame at the speed the line has then.
    void keepUpWithTheTool();

    // What the board made of each frame, in order; off for runs too long to keep them.
    QList<vboard::BoardEvent> events;
    bool keepEvents = true;

private:
    QTemporaryDir m_dir;
    QString m_link;
    std::unique_ptr<vboard::PtyPort> m_port;
    std::unique_ptr<vboard::BoardSession> m_session;
    qint64 m_commandFrames = 0; // taken by any board of this rig
    qint64 m_loggedFrames = 0;  // logged by the tool since keepUpWithTheTool()
    WindowFixture m_tool;       // goes first, closing its port before the board goes
};

// "AA55036400...", a frame as the send log writes it.
QString LoggedFrame(const QString& logLine);
