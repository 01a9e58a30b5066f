#pragma once

#include "BoardState.h"
#include "ReplyPolicy.h"

#include "protocol/FrameDecoder.h"

#include <deque>
#include <optional>

// The virtual board without any I/O: bytes in, events and replies out, state to look at.
// A test links ledbench_board, feeds it what the tool wrote, and checks state() or the events.
namespace vboard {

using protocol::DecodedFrame;
using protocol::FrameDecoder;

class Replay;

struct Reply {
    QByteArray bytes;
    int delayMs = 0; // write it this long after the frame arrived
    int gapMs = 0;   // and this long between its bytes
};

struct BoardEvent {
    DecodedFrame frame;
    QString text;           // one line in plain words, as --headless prints it
    QString problem;        // why the board did not apply a well-formed frame; empty if it did
    int downloadNumber = 0; // 1-based among download frames (good or malformed); 0 otherwise
    std::optional<Reply> reply;
    int lineSpeed = 9600; // the board's line speed once this frame was taken

    bool applied() const { return frame.ok() && problem.isEmpty(); }
};

class VirtualBoard {
public:
    explicit VirtualBoard(ReplyPolicy policy = {})
        : m_policy(std::move(policy)) {}

    // Everything the chunk completes, in stream order.
    QList<BoardEvent> receive(QByteArrayView chunk);
    // The line went quiet: a frame still held is reported cut short.
    QList<BoardEvent> lineQuiet();
    // Bytes the line garbled before they reached the decoder (line speed mismatch).
    BoardEvent lose(qint64 count, const QString& why);
    // As newly switched on: nothing received, nothing shown, nothing remembered; the policy
    // and the history's limit stay.
    void reset();

    const BoardState& state() const { return m_state; }
    const ReplyPolicy& policy() const { return m_policy; }
    void setPolicy(ReplyPolicy policy) { m_policy = std::move(policy); }
    // Answers as a captured board did instead of as the policy says (none by default); a frame
    // the capture does not have gets no answer, or the policy's answer for a command.
    void setReplay(Replay* replay) { m_replay = replay; }
    bool replaying() const { return m_replay != nullptr; }

    // The last historyLimit() events, oldest first (10000 by default; 0 keeps none).
    const std::deque<BoardEvent>& history() const { return m_history; }
    void setHistoryLimit(qsizetype limit);
    qsizetype historyLimit() const { return m_historyLimit; }

private:
    BoardEvent handle(DecodedFrame frame);
    // The reply decided, and in replay mode the capture's in its place; shown: the event's
    // line says what was answered.
    void settle(BoardEvent& e, QString why, bool shown);
    void remember(const BoardEvent& e);
    QList<BoardEvent> handleAll(QList<DecodedFrame> frames);

    FrameDecoder m_decoder;
    BoardState m_state;
    ReplyPolicy m_policy;
    Replay* m_replay = nullptr;
    std::deque<BoardEvent> m_history;
    qsizetype m_historyLimit = 10000;
};

} // namespace vboard
