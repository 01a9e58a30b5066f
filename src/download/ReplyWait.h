#pragma once

#include <QByteArray>
#include <QObject>

#include <array>

class QTimer;

// The board's answer to the download frame sent last. A wait starts as the frame is handed to
// the device; the first chunk that arrives within 2 s of that moment decides it (first byte
// 00: accepted, anything else: refused), and a wait that sees none ends with no reply. Time
// is read from a monotonic clock and each chunk carries the moment its first byte arrived, so
// a nested event loop or a busy handler delaying this object changes nothing of the outcome.
class ReplyWait : public QObject {
    Q_OBJECT

public:
    static constexpr int BufferBytes = 255;
    static constexpr int WaitTicks = 20;
    static constexpr int TickMs = 100;
    static constexpr int WaitMs = WaitTicks * TickMs;
    // A chunk is complete only after 100 ms of silence: a reply that began just before the
    // limit is delivered after it, and the wait stays open long enough to see it.
    static constexpr int ChunkGraceMs = 100 + 50;

    enum class Outcome { Accepted, Refused, NoReply };
    Q_ENUM(Outcome)

    explicit ReplyWait(QObject* parent = nullptr);

    // Starts the wait for the frame handed to the device at `sentNs` (steady clock, ns).
    void WaitForReply(qint64 sentNs);
    // Received chunks: `arrivalNs` is when the chunk's first byte came.
    void cm1ReceiveData(const QByteArray& buffer, qint64 arrivalNs);
    void tmrSerialOverTimeTimer();
    // Ends the wait under way without an outcome; does nothing between waits.
    void abort();
    bool isWaiting() const { return m_waiting; }

    const quint8* ReplyBuffer() const { return m_replyBuffer.data(); }
    qint32 ReplyLength() const { return m_replyLength; }
    // Ticks of 100 ms left in the wait under way, for whoever shows it; 0 between waits.
    qint32 ReplyTicksLeft() const { return m_replyTicksLeft; }

    QTimer* tmrSerialOverTime;

Q_SIGNALS:
    void decided(ReplyWait::Outcome outcome);

private:
    void decide(Outcome outcome);
    void deadlinePassed();

    QTimer* m_deadline;
    std::array<quint8, BufferBytes> m_replyBuffer{};
    qint32 m_replyLength = 0;
    qint32 m_replyTicksLeft = 0;
    qint64 m_sentNs = 0;
    bool m_waiting = false;
};
