#include "download/ReplyWait.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <utility>

void ReplyWait::DispatchNextEvents() {
    // Sleeps until the next chunk, tick or click instead of spinning a core.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

ReplyWait::ReplyWait(QObject* parent)
    : QObject(parent) {
    tmrSerialOverTime = new QTimer(this);
    tmrSerialOverTime->setObjectName(QStringLiteral("tmrSerialOverTime"));
    tmrSerialOverTime->setInterval(TickMs);
    // A coarse timer may fire up to 5 % early: twenty of its ticks could end a wait at 1.9 s
    // instead of 2 s. The wait's length is the tick count, so the ticks must keep time.
    tmrSerialOverTime->setTimerType(Qt::PreciseTimer);
    connect(tmrSerialOverTime, &QTimer::timeout, this, &ReplyWait::tmrSerialOverTimeTimer);
    tmrSerialOverTime->start();
}

// Each chunk replaces the last one, whether or not a wait runs.
void ReplyWait::cm1ReceiveData(const QByteArray& buffer) {
    m_replyLength = qint32(std::min<qsizetype>(buffer.size(), BufferBytes));
    if (m_replyLength > 0)
        std::memcpy(m_replyBuffer.data(), buffer.constData(), size_t(m_replyLength));
}

void ReplyWait::tmrSerialOverTimeTimer() {
    if (m_replyTicksLeft > 0)
        --m_replyTicksLeft;
}

bool ReplyWait::WaitForReply() {
    // Restarting the timer would shift its phase: only set what differs.
    if (tmrSerialOverTime->interval() != TickMs)
        tmrSerialOverTime->setInterval(TickMs);
    if (!tmrSerialOverTime->isActive())
        tmrSerialOverTime->start();

    m_replyTicksLeft = WaitTicks;
    m_waiting = true;
    m_aborted = false;
    bool accepted = false;
    bool answered = false;
    for (;;) {
        m_pass();
        if (m_aborted)
            break;
        if (m_replyLength > 0) {
            accepted = m_replyBuffer[0] == 0x00;
            answered = true;
            break;
        }
        if (m_replyTicksLeft == 0)
            break;
    }
    if (m_replyTicksLeft == 0) { // a chunk taken in the pass of the last tick came too late
        accepted = false;
        answered = false;
    }
    m_lastAnswered = answered;

    m_replyLength = 0;
    m_replyBuffer[0] = 0xFF;
    m_replyTicksLeft = 0;
    m_waiting = false;
    if (std::exchange(m_aborted, false))
        return false;
    return accepted;
}

void ReplyWait::discardKept() {
    m_replyLength = 0;
    m_replyBuffer[0] = 0xFF;
}

void ReplyWait::abort() {
    if (m_waiting)
        m_aborted = true;
}
