/*
 * Sets up a virtual board behind a symlink in a temporary directory and drives the tool's window
 * against it. plugIn() replaces the pty and BoardSession under the same link name, and a
 * frameReceived handler counts command frames and records events. openPort() points the window's
 * port group at the link. waitUntil() turns the event loop and restarts its stall timer whenever
 * the board's byte count moves. keepUpWithTheTool() holds each frameLogged signal until the board
 * has counted that many command frames.
 */
#include "BoardRig.h"

#include "app/PortGroup.h"
#include "link/CommandSender.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

namespace {
// Incremented before use, so the first rig's link ends in "-1".
int rigsMade = 0; // the serial port's lock file goes by the name: every rig's differs
}

BoardRig::BoardRig(WindowSeams seams)
    : m_tool(seams) {
    // For example, with pid 4321 the third rig in the process links "ttyBoard4321-3" inside m_dir.
    m_link = m_dir.filePath(
        QStringLiteral("ttyBoard%1-%2").arg(QCoreApplication::applicationPid()).arg(++rigsMade));
    // A failed plugIn() only warns, so the rig stays unplugged and openPort() then returns false.
    plugIn();
}

bool BoardRig::openPort(const QString& baud) {
    if (!plugged())
        return false;
    PortGroup* group = window().grpCom1;
    group->cbbComBaud->setEditText(baud);
    // The link name is used rather than the pty's own, so a board replaced by plugIn() is reached
    // under the same name.
    group->cbbSelCom->setEditText(m_link);
    m_tool.click("btnOpenCom");
    return window().sender().PortIsOpen();
}

void BoardRig::unplug() {
    // The session goes first because it was built on m_port.get() and must not outlive that port.
    m_session.reset();
    m_port.reset();
}

bool BoardRig::plugIn() {
    unplug();
    // Only the event list restarts; m_commandFrames keeps counting across boards, so
    // keepUpWithTheTool() stays in step.
    events.clear();
    QString error;
    m_port = vboard::PtyPort::open(&error);
    if (!m_port || !m_port->makeLink(m_link, &error)) {
        qWarning("no board: %s", qPrintable(error));
        m_port.reset();
        return false;
    }
    m_session = std::make_unique<vboard::BoardSession>(m_port.get(), vboard::ReplyPolicy{});
    // The session is the context object, so the handler dies with the board it belongs to.
    QObject::connect(m_session.get(), &vboard::BoardSession::frameReceived, m_session.get(),
                     [this](const vboard::BoardEvent& e) {
                         // Download frames carry a non-zero number and are not counted, matching
                         // the send log, which holds command frames only.
                         if (e.downloadNumber == 0)
                             ++m_commandFrames;
                         if (keepEvents)
                             events.append(e);
                     });
    return true;
}

bool BoardRig::waitUntil(const std::function<bool()>& done, int stallMs) {
    // Starting at -1 makes the first pass always restart the timer. An unplugged rig reads as 0
    // bytes, so it stalls after stallMs.
    qint64 seen = -1;
    QDeadlineTimer stall(stallMs);
    while (!done()) {
        const qint64 bytes = plugged() ? board().counters.bytes : 0;
        if (bytes != seen) {
            seen = bytes;
            stall.setRemainingTime(stallMs);
        } else if (stall.hasExpired()) {
            return false;
        }
        // qWait processes events, which is what lets the in-process board read the pty.
        QTest::qWait(5);
    }
    return true;
}

bool BoardRig::waitForLoggedFrames() {
    return waitForFrames(m_tool.logLines().size());
}

void BoardRig::keepUpWithTheTool() {
    // Starts from frames already taken, so only frames logged from now on are waited for.
    m_loggedFrames = m_commandFrames;
    QObject::connect(&window().sender(), &CommandSender::frameLogged, &window(), [this] {
        const qint64 logged = ++m_loggedFrames;
        // Runs a nested event loop inside the tool's signal, and stops early if the board is
        // unplugged.
        waitUntil([this, logged] { return !plugged() || m_commandFrames >= logged; });
    });
}

QString LoggedFrame(const QString& logLine) {
    // Text after the first "->:", or empty when the line has no such marker.
    return logLine.section(QStringLiteral("->:"), 1);
}
