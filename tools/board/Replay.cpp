/*
 * Builds a list of captured exchanges from a capture's records, then hands out their answers one
 * per incoming frame. The constructor feeds the frame side's bytes through a FrameDecoder. It
 * records each decoded non-noise frame with the time of the record that completed it, and attaches
 * the next non-empty record from the answer side to the latest frame. answer() looks a frame up by
 * its bytes through m_byBytes, else by kind and code. take() marks the exchange found as used, so
 * it never answers twice.
 */
#include "Replay.h"

#include "VirtualBoard.h"

#include "capture/Capture.h"

namespace vboard {

using protocol::DecodedFrame;

Replay::Replay(const QList<capture::Record>& records, bool boardSide) {
    const LineTap::Kind frames = boardSide ? LineTap::Kind::Received : LineTap::Kind::Sent;
    const LineTap::Kind answers = boardSide ? LineTap::Kind::Sent : LineTap::Kind::Received;
    protocol::FrameDecoder decoder;
    QList<qint64> sentUs; // each exchange's frame: the time of the record that completed it
    int waiting = -1;     // the last frame, until an answer or another frame comes
    const auto add = [&](const QList<DecodedFrame>& decoded, qint64 us) {
        for (const DecodedFrame& f : decoded) {
            if (f.kind == DecodedFrame::Kind::Noise)
                continue;
            m_byBytes[f.raw].append(int(m_exchanges.size()));
            m_exchanges.append(Exchange{f.raw, f.kind, f.code, std::nullopt, 0, false});
            sentUs.append(us);
            // Only the latest frame can collect an answer, so when one chunk completes two frames,
            // the first of them stays unanswered.
            waiting = int(m_exchanges.size()) - 1;
        }
    };
    qint64 lastUs = 0;
    for (const capture::Record& r : records) {
        if (r.kind == frames) {
            add(decoder.feed(r.bytes), r.wallUs);
            lastUs = r.wallUs;
        } else if (r.kind == answers && waiting >= 0 && !r.bytes.isEmpty()) {
            Exchange& x = m_exchanges[waiting];
            x.answer = r.bytes;
            // For example, a frame completed at 1000000 us and an answer at 1045500 us give 45 ms.
            // Negative gaps become 0, and gaps over a minute become 60000.
            x.delayMs = int(std::clamp<qint64>((r.wallUs - sentUs[waiting]) / 1000, 0, 60000));
            waiting = -1;
        }
    }
    // A frame still held when the records end is flushed with the time of the last frame-side
    // record.
    add(decoder.flush(), lastUs);
}

bool Replay::Load(const QString& path, std::optional<Replay>* replay, QString* error) {
    capture::Reader reader;
    if (!reader.open(path, error))
        return false;
    QList<capture::Record> records;
    capture::Record r;
    while (reader.next(&r))
        records.append(r);
    if (reader.error() != pcapng::Reader::Error::None) {
        *error = reader.errorText();
        return false;
    }
    replay->emplace(records, reader.boardSide());
    return true;
}

qsizetype Replay::answered() const {
    qsizetype n = 0;
    for (const Exchange& x : m_exchanges)
        n += x.answer ? 1 : 0;
    return n;
}

int Replay::take(int index) {
    m_exchanges[index].used = true;
    return index;
}

std::optional<Reply> Replay::answer(const DecodedFrame& frame, bool* matched) {
    int found = -1;
    // Bytes are matched first, in capture order: the first unused exchange with exactly these
    // bytes is taken, so the second identical frame takes the second answer.
    for (int i : m_byBytes.value(frame.raw))
        if (!m_exchanges[i].used) {
            found = take(i);
            break;
        }
    // A malformed frame is matched by its bytes only: its code is not to be trusted.
    for (int i = 0; found < 0 && frame.ok() && i < m_exchanges.size(); ++i) {
        const Exchange& x = m_exchanges[i];
        if (x.used || x.kind != frame.kind)
            continue;
        if (frame.kind == DecodedFrame::Kind::Command && x.code == frame.code)
            found = take(i);
        else if (frame.kind == DecodedFrame::Kind::Download)
            found = take(i);
    }
    if (matched)
        *matched = found >= 0;
    // matched is true even when the exchange found has no answer, and the reply is then none.
    if (found < 0 || !m_exchanges[found].answer)
        return std::nullopt;
    return Reply{*m_exchanges[found].answer, m_exchanges[found].delayMs};
}

} // namespace vboard
