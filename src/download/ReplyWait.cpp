#include "download/ReplyWait.h"

#include "link/Comm.h"

#include <QTimer>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
constexpr qint64 NsPerMs = 1'000'000;
}

ReplyWait::ReplyWait(QObject* parent)
    : QObject(parent) {
    tmrSerialOverTime = new QTimer(this);
    tmrSerialOverTime->setObjectName(QStringLiteral("tmrSerialOverTime"));
    tmrSerialOverTime->setInterval(TickMs);
    connect(tmrSerialOverTime, &QTimer::timeout, this, &ReplyWait::tmrSerialOverTimeTimer);
    tmrSerialOverTime->start();

    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    m_deadline->setTimerType(Qt::PreciseTimer);
    connect(m_deadline, &QTimer::timeout, this, &ReplyWait::deadlinePassed);
}

void ReplyWait::setShortSilence(int ms) {
    m_shortSilenceMs = ms > 0 && ms < TComm::ReadIntervalTimeoutMs ? ms : 0;
    m_watchPieces = false;
    m_piece.clear();
}

int ReplyWait::chunkGraceMs() const {
    return m_shortSilenceMs > 0 ? m_shortSilenceMs + GraceBeyondSilenceMs : ChunkGraceMs;
}

void ReplyWait::WaitForReply(qint64 sentNs, qint64 answerableNs) {
    m_sentNs = sentNs;
    m_answerableNs = std::max(sentNs, answerableNs);
    m_replyLength = 0;
    m_replyBuffer[0] = 0xFF;
    m_replyTicksLeft = WaitTicks;
    m_waiting = true;
    const qint64 dueNs = sentNs + qint64(WaitMs + chunkGraceMs()) * NsPerMs;
    const qint64 inMs = std::max<qint64>(0, (dueNs - TComm::SteadyNowNs() + NsPerMs - 1) / NsPerMs);
    m_deadline->start(int(inMs));
    if (!m_piece.isEmpty()) {
        // A piece came while no wait ran: this wait ends with it, from the event loop, so
        // that whoever started it has returned first.
        QTimer::singleShot(0, this, [this] {
            if (m_waiting && !m_piece.isEmpty())
                takePiece(std::exchange(m_piece, QByteArray()));
        });
    }
}

void ReplyWait::takePiece(const QByteArray& piece) {
    m_replyLength = qint32(std::min<qsizetype>(piece.size(), BufferBytes));
    std::memcpy(m_replyBuffer.data(), piece.constData(), size_t(m_replyLength));
    decide(Outcome::InPieces);
}

// The ticks only count down what is left, for display; the clock decides.
void ReplyWait::tmrSerialOverTimeTimer() {
    if (m_replyTicksLeft > 0)
        --m_replyTicksLeft;
}

void ReplyWait::cm1ReceiveData(const QByteArray& buffer, qint64 arrivalNs) {
    if (buffer.isEmpty())
        return;
    if (m_watchPieces && !m_waiting) {
        if (m_piece.isEmpty())
            m_piece = buffer;
        return;
    }
    if (m_watchPieces && arrivalNs < m_answerableNs) {
        takePiece(buffer);
        return;
    }
    if (!m_waiting)
        return;
    if (arrivalNs < m_sentNs)
        return; // sent by the board before this frame went out: no answer to it
    m_replyLength = qint32(std::min<qsizetype>(buffer.size(), BufferBytes));
    std::memcpy(m_replyBuffer.data(), buffer.constData(), size_t(m_replyLength));
    if (arrivalNs - m_sentNs > qint64(WaitMs) * NsPerMs)
        decide(Outcome::NoReply); // began after the limit: too late
    else
        decide(m_replyBuffer[0] == 0x00 ? Outcome::Accepted : Outcome::Refused);
}

void ReplyWait::deadlinePassed() {
    if (!m_waiting)
        return;
    // A timer may fire a little early; the clock has the last word.
    const qint64 dueNs = m_sentNs + qint64(WaitMs + chunkGraceMs()) * NsPerMs;
    const qint64 leftNs = dueNs - TComm::SteadyNowNs();
    if (leftNs > 0) {
        m_deadline->start(int((leftNs + NsPerMs - 1) / NsPerMs));
        return;
    }
    decide(Outcome::NoReply);
}

void ReplyWait::abort() {
    m_waiting = false;
    m_deadline->stop();
    m_replyTicksLeft = 0;
    m_watchPieces = false;
    m_piece.clear();
}

void ReplyWait::decide(Outcome outcome) {
    m_waiting = false;
    m_deadline->stop();
    m_replyTicksLeft = 0;
    // Only an accepted reply has a next frame whose answer its pieces could pass for.
    m_watchPieces = m_shortSilenceMs > 0 && outcome == Outcome::Accepted;
    Q_EMIT decided(outcome);
}
