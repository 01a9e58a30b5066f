#pragma once

#include <QByteArray>
#include <QObject>

#include <array>
#include <functional>

class QTimer;

// The board's answer to the download frame sent last. The receive handler keeps the last
// chunk, the 100 ms timer counts the ticks of a wait down, and WaitForReply decides:
// accepted exactly when, after some pass, a chunk is kept whose first byte is 00 and at least
// one of the 20 ticks is left.
class ReplyWait : public QObject {
    Q_OBJECT

public:
    static constexpr int BufferBytes = 255;
    static constexpr int WaitTicks = 20;
    static constexpr int TickMs = 100;

    // One pass of a wait: dispatches what is pending, sleeping until something arrives.
    using Pass = std::function<void()>;
    static void DispatchNextEvents();

    explicit ReplyWait(QObject* parent = nullptr);

    // Tests feed chunks and ticks through their own pass.
    void setPass(Pass pass) { m_pass = std::move(pass); }

    void cm1ReceiveData(const QByteArray& buffer);
    void tmrSerialOverTimeTimer();
    bool WaitForReply();
    // Forgets the chunk kept so far: called as a frame is written, so that only what the
    // board sends after it can answer it.
    void discardKept();
    // Ends the wait under way at its next pass, with false; does nothing between waits.
    void abort();

    // How the last wait ended: a chunk came in time (its first byte decided), or none did.
    bool lastWaitAnswered() const { return m_lastAnswered; }

    const quint8* ReplyBuffer() const { return m_replyBuffer.data(); }
    qint32 ReplyLength() const { return m_replyLength; }
    qint32 ReplyTicksLeft() const { return m_replyTicksLeft; }

    QTimer* tmrSerialOverTime;

private:
    Pass m_pass = DispatchNextEvents;
    std::array<quint8, BufferBytes> m_replyBuffer{};
    qint32 m_replyLength = 0;
    qint32 m_replyTicksLeft = 0;
    bool m_waiting = false;
    bool m_aborted = false;
    bool m_lastAnswered = false;
};
