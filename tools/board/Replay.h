#pragma once

#include "VirtualBoard.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace capture {
struct Record;
}

// A board's answers from a capture, given again: each frame received is answered with the
// bytes the captured board sent after the same frame (the first chunk after it), after the
// same delay. A frame is matched byte for byte in order of occurrence (the second identical
// frame gets the second answer), else a well-formed command frame by its code (a clock-set
// carries the time), else a well-formed download frame by order among the download frames.
// Each captured frame answers once.
namespace vboard {

class Replay {
public:
    struct Exchange {
        QByteArray frame;
        protocol::DecodedFrame::Kind kind = protocol::DecodedFrame::Kind::Command;
        quint8 code = 0;
        std::optional<QByteArray> answer; // none when the board said nothing
        int delayMs = 0;
        bool used = false;
    };

    // The records of a capture in order. On the tool's side its sent records hold the frames
    // and its received ones the answers; a capture of the board's own side has them the
    // other way round.
    Replay(const QList<capture::Record>& records, bool boardSide);

    // Reads a capture file; false with *error set (in English) when it cannot be read whole.
    static bool Load(const QString& path, std::optional<Replay>* replay, QString* error);

    // The captured answer for this frame, and whether a captured frame matched it at all.
    std::optional<Reply> answer(const protocol::DecodedFrame& frame, bool* matched = nullptr);

    const QList<Exchange>& exchanges() const { return m_exchanges; }
    qsizetype answered() const;

private:
    int take(int index);

    QList<Exchange> m_exchanges;
    QHash<QByteArray, QList<int>> m_byBytes; // frame bytes -> exchanges, in order
};

} // namespace vboard
