#pragma once

#include "BoardPort.h"
#include "board/VirtualBoard.h"
#include "link/LineTap.h"

#include <QTimer>

#include <deque>

namespace vboard {

// The virtual board on a port: feeds what arrives to a VirtualBoard, writes its replies after
// their delay, follows its line speed (115200 in download mode, 9600 otherwise) and tells the
// board when the line has gone quiet. Like a real board it answers a download frame no
// sooner than the frame's wire time after it arrived, where the port delivers at once (the
// policy's pace), and it writes one thing at a time: a reply whose bytes come apart holds
// back the next. A test can run one in-process on a PtyPort, point the tool at portName() and
// look at board().state().
class BoardSession : public QObject {
    Q_OBJECT
public:
    BoardSession(BoardPort* port, ReplyPolicy policy, QObject* parent = nullptr);

    VirtualBoard& board() { return m_board; }
    const BoardState& state() const { return m_board.state(); }
    BoardPort* port() const { return m_port; }

    // Silence after which a frame still held counts as cut short (100 ms by default).
    void setQuietMs(int ms) { m_quiet.setInterval(ms); }
    // Bytes sent while the tool's end of a pty runs at another speed than the board are
    // dropped, as a real line would garble them; otherwise they are only reported.
    void setStrictSpeed(bool strict) { m_strictSpeed = strict; }
    // Told of every chunk the board reads, every answer it writes and each change of its line
    // speed (a capture of the board's side); none by default.
    void setTap(LineTap* tap) { m_tap = tap; }

Q_SIGNALS:
    void frameReceived(const vboard::BoardEvent& e);
    void status(const QString& line); // speed changes and other notes, one line each
    void changed();                   // the state may have changed

private:
    void onReceived(const QByteArray& chunk);
    void dispatch(const QList<BoardEvent>& events);
    // Writes `bytes` at `dueNs` on the steady clock, its bytes `gapMs` apart, after
    // everything scheduled before.
    void schedule(const QByteArray& bytes, qint64 dueNs, int gapMs);
    void writeDue();
    void write(const QByteArray& bytes);
    bool peerSpeedMismatch(); // reports a change of the mismatch as a status line

    BoardPort* m_port;
    VirtualBoard m_board;
    QTimer m_quiet;
    QTimer m_due;
    struct Pending {
        qint64 dueNs;
        QByteArray bytes;
    };
    std::deque<Pending> m_pending; // by time
    qint64 m_lastDueNs = 0;
    bool m_strictSpeed = false;
    LineTap* m_tap = nullptr;
    int m_reportedPeer = 0;
};

} // namespace vboard
