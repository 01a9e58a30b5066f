/*
 * Turns received bytes into board events. The decoder splits each chunk into frames. handle()
 * applies each frame to the BoardState through ApplyCommand or ApplyDownload and picks a reply
 * from the ReplyPolicy. settle() puts the capture's answer in its place when a Replay is set, and
 * finishes the event's line. remember() keeps the most recent events. receive() and lose() count
 * bytes before any frame is handled, and lineQuiet() flushes a frame the decoder still holds. The
 * decoder, state and history are held here; the Replay is only pointed to.
 */
#include "VirtualBoard.h"

#include "Apply.h"
#include "Replay.h"

#include "protocol/Meaning.h"
#include "protocol/Names.h"

namespace vboard {

using protocol::HexByte;
using protocol::SpacedHex;

namespace {

constexpr int RawShown = 24; // bytes of a malformed frame shown in its line

// Builds the tail of an event's line: " -> ", then "no reply" or the reply's hex with its delay
// and, for more than one byte, its gap, then the reason in brackets. A zero delay or gap is left
// out.
QString replyText(const std::optional<Reply>& reply, const QString& why) {
    QString s = QStringLiteral(" -> ");
    if (!reply)
        s += QStringLiteral("no reply");
    else {
        s += SpacedHex(reply->bytes);
        if (reply->delayMs > 0)
            s += QStringLiteral(" after %1 ms").arg(reply->delayMs);
        if (reply->gapMs > 0 && reply->bytes.size() > 1)
            s += QStringLiteral(", %1 ms apart").arg(reply->gapMs);
    }
    if (!why.isEmpty())
        s += QStringLiteral(" (%1)").arg(why);
    return s;
}

} // namespace

QList<BoardEvent> VirtualBoard::receive(QByteArrayView chunk) {
    // Bytes are counted as they arrive, whether or not they complete a frame.
    m_state.counters.bytes += chunk.size();
    return handleAll(m_decoder.feed(chunk));
}

QList<BoardEvent> VirtualBoard::lineQuiet() {
    return handleAll(m_decoder.flush());
}

QList<BoardEvent> VirtualBoard::handleAll(QList<DecodedFrame> frames) {
    QList<BoardEvent> events;
    if (frames.isEmpty()) // most chunks complete nothing; reserving would allocate all the same
        return events;
    events.reserve(frames.size());
    for (DecodedFrame& f : frames) {
        events.append(handle(std::move(f)));
        // The speed is stamped after handle(), so a frame that switches the line speed reports the
        // new speed.
        events.back().lineSpeed = m_state.lineSpeed;
        remember(events.back());
    }
    return events;
}

void VirtualBoard::reset() {
    // A fresh decoder drops any half-received frame.
    m_decoder = FrameDecoder();
    m_state = BoardState();
    m_history.clear();
}

BoardEvent VirtualBoard::lose(qint64 count, const QString& why) {
    // Lost bytes count in both bytes and lostBytes but never reach the decoder. The event is
    // shaped as noise, with the count as its length.
    m_state.counters.bytes += count;
    m_state.counters.lostBytes += count;
    BoardEvent e;
    e.frame.kind = DecodedFrame::Kind::Noise;
    e.frame.length = count;
    e.frame.error = why;
    e.text = QStringLiteral("-- %1 bytes lost: %2").arg(count).arg(why);
    e.lineSpeed = m_state.lineSpeed;
    remember(e);
    return e;
}

BoardEvent VirtualBoard::handle(DecodedFrame frame) {
    BoardEvent e;
    e.frame = std::move(frame);
    const DecodedFrame& f = e.frame;
    Counters& c = m_state.counters;

    // Noise gets no reply and skips settle(), so it is never looked up in a replay.
    if (f.kind == DecodedFrame::Kind::Noise) {
        c.noiseBytes += f.length;
        e.text = QStringLiteral("-- %1 | %2").arg(f.error, SpacedHex(f.raw, RawShown));
        return e;
    }

    // Download frames are numbered before the ok() check, so malformed ones take a number too, and
    // refuseAt and silentAt count them.
    if (f.kind == DecodedFrame::Kind::Download)
        e.downloadNumber = int(++c.downloadFrames);
    const ReplyPolicy::Action forced =
        e.downloadNumber > 0 ? m_policy.forced(e.downloadNumber) : ReplyPolicy::Action::Answer;
    auto answer = [&](bool accept) {
        e.reply = Reply{accept ? m_policy.acceptReply() : m_policy.refuseReply(), m_policy.delayMs,
                        m_policy.replyGapMs};
    };

    if (!f.ok()) {
        ++c.framesMalformed;
        m_state.malformed.append(f.error);
        // Keeps the last ReasonsKept reasons, dropping the oldest.
        while (m_state.malformed.size() > BoardState::ReasonsKept)
            m_state.malformed.removeFirst();
        e.text = QStringLiteral("!! %1 | %2")
                     .arg(protocol::DescribeMalformed(f), SpacedHex(f.raw, RawShown));
        // A malformed download frame is refused unless told to stay silent. A malformed command
        // frame gets no reply and, outside replay, no reply text.
        if (e.downloadNumber > 0 && forced != ReplyPolicy::Action::Silent)
            answer(false);
        settle(e, QString(), e.downloadNumber > 0);
        return e;
    }

    ++c.framesGood;
    if (f.kind == DecodedFrame::Kind::Command) {
        ++c.byCode[f.code];
        const Outcome o = ApplyCommand(m_state, f.code, f.data);
        e.text = HexByte(f.code) + QLatin1Char(' ') + o.text;
        e.problem = o.problem;
        // A command the board did not apply still counts in byCode and still gets the policy's
        // answer below.
        if (!e.problem.isEmpty()) {
            ++c.ignored;
            e.text += QStringLiteral(" [ignored: %1]").arg(e.problem);
        }
        const QByteArray answer = m_policy.commandAnswer(f.code);
        if (!answer.isEmpty())
            e.reply = Reply{answer, m_policy.delayMs};
        settle(e, QString(), !answer.isEmpty());
        return e;
    }

    e.text = HexByte(f.code) + QLatin1Char(' ') + protocol::DescribeDownload(f.code, f.data);
    // Forced silence and forced refusal are decided before ApplyDownload, so such frames leave the
    // state untouched.
    if (forced == ReplyPolicy::Action::Silent) {
        ++c.ignored;
        e.problem = QStringLiteral("silent on download frame %1 as told").arg(e.downloadNumber);
        settle(e, e.problem, true);
        return e;
    }
    if (forced == ReplyPolicy::Action::Refuse) {
        ++c.ignored;
        e.problem = QStringLiteral("refusing download frame %1 as told").arg(e.downloadNumber);
        answer(false);
        settle(e, e.problem, true);
        return e;
    }
    const Outcome o = ApplyDownload(m_state, f.code, f.data);
    e.text += o.text;
    e.problem = o.problem;
    if (e.problem.isEmpty()) {
        answer(true);
    } else {
        ++c.ignored;
        answer(false);
        e.text += QStringLiteral(" [refused: %1]").arg(e.problem);
    }
    settle(e, QString(), true);
    return e;
}

void VirtualBoard::settle(BoardEvent& e, QString why, bool shown) {
    if (m_replay) {
        bool matched = false;
        e.reply = m_replay->answer(e.frame, &matched);
        why = matched ? QStringLiteral("as captured") : QStringLiteral("not in the capture");
        // Outside the capture, a well-formed command still gets the policy's command answer, while
        // download frames and malformed frames get none.
        if (!matched && e.frame.isCommand() && e.frame.ok() &&
            !m_policy.commandAnswer(e.frame.code).isEmpty())
            e.reply = Reply{m_policy.commandAnswer(e.frame.code), m_policy.delayMs};
        // In replay, every line says what was answered, whatever shown was.
        shown = true;
    }
    if (shown)
        e.text += replyText(e.reply, why);
}

void VirtualBoard::remember(const BoardEvent& e) {
    // A limit of 0 or less keeps nothing.
    if (m_historyLimit <= 0)
        return;
    m_history.push_back(e);
    while (qsizetype(m_history.size()) > m_historyLimit)
        m_history.pop_front();
}

void VirtualBoard::setHistoryLimit(qsizetype limit) {
    m_historyLimit = limit;
    // A negative limit trims the history like 0.
    while (qsizetype(m_history.size()) > std::max<qsizetype>(limit, 0))
        m_history.pop_front();
}

} // namespace vboard
