/*
 * Joins a BoardPort to the board model. Each received chunk is recorded on the tap, then either
 * dropped as lost (strict speed with a mismatched peer) or passed to the board. A single-shot
 * quiet timer, restarted by every chunk, calls lineQuiet after silence so an unfinished frame is
 * closed. Reply bytes from the resulting events go into m_pending with due times that never
 * decrease, and writeDue sends them when due. Events are then re-emitted, and line speed changes
 * are applied to the port in event order.
 */
#include "BoardSession.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vboard {

namespace {

constexpr qint64 NsPerMs = 1'000'000;

qint64 SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// 8N1: ten bits a byte.
qint64 WireNs(qint64 bytes, int baud) {
    // Example: 13 bytes at 115200 baud take 13 * 10 * 1e9 / 115200 ≈ 1,128,472 ns. A speed of 0
    // gives no wait.
    return baud > 0 ? bytes * 10 * 1'000'000'000LL / baud : 0;
}

} // namespace

BoardSession::BoardSession(BoardPort* port, ReplyPolicy policy, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_board(std::move(policy)) {
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(100);
    connect(m_port, &BoardPort::received, this, &BoardSession::onReceived);
    connect(m_port, &BoardPort::failed, this, [this](const QString& error) {
        Q_EMIT status(QStringLiteral("port error: ") + error);
    });
    connect(&m_quiet, &QTimer::timeout, this, [this] { dispatch(m_board.lineQuiet()); });
    m_due.setSingleShot(true);
    // PreciseTimer is used because the waits are close to the wire time of one frame, a few
    // milliseconds.
    m_due.setTimerType(Qt::PreciseTimer);
    connect(&m_due, &QTimer::timeout, this, &BoardSession::writeDue);
}

void BoardSession::onReceived(const QByteArray& chunk) {
    if (m_tap)
        m_tap->record(LineTap::Kind::Received, chunk);
    // peerSpeedMismatch runs first so the mismatch is reported even when not strict. In strict
    // mode the chunk is counted as lost and the quiet timer is left alone.
    if (peerSpeedMismatch() && m_strictSpeed) {
        Q_EMIT frameReceived(m_board.lose(
            chunk.size(), QStringLiteral("sent at %1 baud while the board listens at %2")
                              .arg(m_port->peerSpeed())
                              .arg(m_board.state().lineSpeed)));
        Q_EMIT changed();
        return;
    }
    m_quiet.start();
    dispatch(m_board.receive(chunk));
}

bool BoardSession::peerSpeedMismatch() {
    const int peer = m_port->peerSpeed();
    const int own = m_board.state().lineSpeed;
    // Clearing m_reportedPeer means a later mismatch, even at the same speed as before, is
    // reported again.
    if (peer <= 0 || peer == own) {
        m_reportedPeer = 0;
        return false;
    }
    if (peer != m_reportedPeer) // once per change, not per chunk
        Q_EMIT status(QStringLiteral("the tool's end runs at %1 baud, the board at %2: on a "
                                     "real line these bytes would be garbled")
                          .arg(peer)
                          .arg(own));
    m_reportedPeer = peer;
    return true;
}

void BoardSession::write(const QByteArray& bytes) {
    if (m_tap)
        m_tap->record(LineTap::Kind::Sent, bytes);
    m_port->write(bytes);
}

void BoardSession::schedule(const QByteArray& bytes, qint64 dueNs, int gapMs) {
    // With a gap, each byte becomes its own piece. For 00AA55 with a 25 ms gap, the pieces are due
    // at due, due + 25 ms and due + 50 ms.
    const qsizetype pieces = gapMs > 0 ? bytes.size() : 1;
    for (qsizetype i = 0; i < pieces; ++i) {
        const QByteArray piece = gapMs > 0 ? bytes.mid(i, 1) : bytes;
        // Clamping to the last due time keeps the queue in order, so a reply never goes out before
        // one that was queued earlier.
        const qint64 at = std::max(dueNs + i * gapMs * NsPerMs, m_lastDueNs);
        m_lastDueNs = at;
        m_pending.push_back({at, piece});
    }
    writeDue();
}

// Never sooner than due, and not a whole timer tick later either: the timer wakes up to the
// last millisecond, which is slept out.
void BoardSession::writeDue() {
    for (;;) {
        qint64 now = SteadyNowNs();
        // When less than 1 ms is left, the rest is slept out here rather than waiting for a timer
        // that counts only whole milliseconds.
        if (!m_pending.empty() && m_pending.front().dueNs > now &&
            m_pending.front().dueNs - now < NsPerMs) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(m_pending.front().dueNs - now));
            now = SteadyNowNs();
        }
        if (m_pending.empty() || m_pending.front().dueNs > now)
            break;
        const QByteArray bytes = std::move(m_pending.front().bytes);
        m_pending.pop_front();
        write(bytes);
    }
    if (m_pending.empty())
        return;
    const qint64 leftNs = m_pending.front().dueNs - SteadyNowNs();
    // The millisecond count is truncated, so the timer may fire just early, and the sleep above
    // then covers the rest.
    m_due.start(int(std::max<qint64>(0, leftNs / NsPerMs)));
}

void BoardSession::dispatch(const QList<BoardEvent>& events) {
    for (const BoardEvent& e : events) {
        if (e.reply) {
            qint64 dueNs = SteadyNowNs() + e.reply->delayMs * NsPerMs;
            // A captured answer's delay holds its frame's wire time already.
            if (e.downloadNumber > 0 && m_board.policy().pace && m_port->deliversAtOnce() &&
                !m_board.replaying())
                dueNs += WireNs(e.frame.length, m_port->speed());
            schedule(e.reply->bytes, dueNs, e.reply->gapMs);
        }
        Q_EMIT frameReceived(e);
        // A speed change is applied after the event's reply is queued and after it is emitted.
        if (e.lineSpeed != m_port->speed()) {
            if (m_tap)
                m_tap->record(
                    LineTap::Kind::SpeedChanged,
                    QStringLiteral("%1 -> %2 baud").arg(m_port->speed()).arg(e.lineSpeed).toUtf8());
            m_port->setSpeed(e.lineSpeed);
            Q_EMIT status(QStringLiteral("line speed %1 baud").arg(e.lineSpeed));
        }
    }
    if (!events.isEmpty())
        Q_EMIT changed();
}

} // namespace vboard
