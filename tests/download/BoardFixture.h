#pragma once

#include "support/PtyPair.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaObject>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class CommandSender;

// Plays the board on the master side of a pty, on a thread of its own so that it answers
// while the tool's main thread is inside a download. It splits what the tool writes into
// command frames and download frames, notes the line speed each one arrived at, and answers
// every download frame with 00 unless told otherwise for a frame (counted over all frames,
// command frames included, from 0). Command frames get no answer unless told.
class BoardFixture {
public:
    // HangUpAndReplace: the board goes, and a new pty takes its number as soon as it is free,
    // as another test's or program's may.
    // AcceptAndHangUp: the frame is accepted, and the board goes right after its answer.
    enum class Answer { Accept, Refuse, Silent, HangUp, HangUpAndReplace, AcceptAndHangUp };

    struct Frame {
        QByteArray bytes;
        quint32 baud = 0;
        bool download = false;
    };

    explicit BoardFixture(PtyPair& pty);
    ~BoardFixture();
    BoardFixture(const BoardFixture&) = delete;
    BoardFixture& operator=(const BoardFixture&) = delete;

    // Set before the download starts.
    void answer(int frameIndex, Answer answer) { m_answers[frameIndex] = answer; }

    // Holds the tool after each command frame it logs until this board has read that frame.
    // The tool changes the line's speed once its writes have left the pty, which does not wait
    // for this board to read them: held this way, the board notes every frame at the speed it
    // was written at, however late its thread gets to run.
    void keepUpWith(CommandSender& sender);

    // The frames so far, once none has come for quietMs.
    QList<Frame> framesWhenQuiet(int quietMs = 300);
    // Bytes that belong to no frame.
    int strayBytes();
    // The pty opened after HangUpAndReplace, once that answer has been given.
    PtyPair* replacement();

private:
    void run();
    void takeFrames();
    void respond(const Frame& frame, int index);
    void replace(const QString& slavePath);
    void waitForCommandFrames(int count);

    PtyPair& m_pty;
    QMap<int, Answer> m_answers;
    QByteArray m_pending;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    QList<Frame> m_frames;
    int m_stray = 0;
    int m_commandFrames = 0;
    bool m_stopped = false; // the thread reads no more
    int m_logged = 0;       // command frames the tool logged; main thread only
    QMetaObject::Connection m_following;
    std::unique_ptr<PtyPair> m_replacement;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
