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
//
// With a short silence (the fast download) the line hands a reply on sooner, which holds only
// while the board answers each frame in one burst. Bytes that come after an accepted reply and
// before the next frame can have been answered (before it went out, or sooner after than its
// own wire time) are a piece of that reply: the wait under way, or the next one, ends with
// InPieces rather than take them for an answer.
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
    // The same grace beyond a short silence.
    static constexpr int GraceBeyondSilenceMs = 50;

    enum class Outcome { Accepted, Refused, NoReply, InPieces };
    Q_ENUM(Outcome)

    explicit ReplyWait(QObject* parent = nullptr);

    // The silence that ends a reply's chunk when it is shorter than the line's 100 ms (1 to
    // 99 ms), 0 for the line's own. Forgets the replies before; between waits only.
    void setShortSilence(int ms);
    int shortSilence() const { return m_shortSilenceMs; }
    // How long past the 2 s limit a wait stays open for a reply begun just before it.
    int chunkGraceMs() const;

    // Starts the wait for the frame handed to the device at `sentNs` (steady clock, ns);
    // `answerableNs`, when later, is the soonest an answer can arrive: the frame's wire time
    // after `sentNs`.
    void WaitForReply(qint64 sentNs, qint64 answerableNs = 0);
    // Received chunks: `arrivalNs` is when the chunk's first byte came.
    void cm1ReceiveData(const QByteArray& buffer, qint64 arrivalNs);
    void tmrSerialOverTimeTimer();
    // Ends the wait under way without an outcome; does nothing between waits.
    void abort();
    bool isWaiting() const { return m_waiting; }
    // A reply was accepted at a short silence and no answer to a later frame has come yet:
    // what arrives now is a piece of that reply, so the line must keep it for this object
    // to see rather than drop it before the next frame.
    bool watchingPieces() const { return m_watchPieces; }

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
    void takePiece(const QByteArray& piece);

    QTimer* m_deadline;
    std::array<quint8, BufferBytes> m_replyBuffer{};
    qint32 m_replyLength = 0;
    qint32 m_replyTicksLeft = 0;
    qint64 m_sentNs = 0;
    qint64 m_answerableNs = 0;
    bool m_waiting = false;
    int m_shortSilenceMs = 0;
    bool m_watchPieces = false;
    QByteArray m_piece; // arrived between two waits
};
