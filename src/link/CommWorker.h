#pragma once

#include "link/Comm.h"
#include "link/Transport.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class QTimer;

// The serial component's own insides, shared by Comm.cpp and CommWorker.cpp only.

// A chunk of received bytes on its way to the main thread.
struct Chunk {
    QByteArray bytes;
    qint64 arrivalNs = 0;
    quint64 epoch = 0;
    bool shortSilence = false; // ended by a silence shorter than the line's own
};

// An open's outcome, as the component's thread fills it in.
struct OpenOutcome {
    std::mutex mutex; // guards what follows
    std::condition_variable finished;
    bool done = false;
    bool opened = false;
    OpenFailure failure;
    bool canSetLine = true;
    QString described;
};

// Owns the line on the component's thread: the transport, the write queue, the chunking of
// received bytes, and the line settings. Calls run in the order posted; an open or a change of
// the line under way holds the ones behind it until it has ended, except when the line is
// closing: then nothing waits for a setting any more, and changes not yet started are dropped.
//
// Calls from the main thread and chunks back to it pass through a mailbox under a mutex of our
// own; a queued signal without arguments only wakes the other side. Qt's event queue and
// QThread::wait() synchronise through futexes inside libQt6Core, which ThreadSanitizer cannot
// see, so whatever crossed the threads inside a queued event would look like a race there.
class CommWorker : public QObject {
    Q_OBJECT

public:
    CommWorker();

    // Main thread: queues a call for the worker's thread, behind the ones queued before.
    void post(std::function<void()> call);

    // Main thread: runs a call on the worker's thread and waits for it.
    void run(const std::function<void()>& call);

    // Main thread: drops the calls not yet started.
    void discardPosted();

    // Main thread, before the close is posted: from now on nothing waits for a setting.
    void setClosing() { m_closing.store(true, std::memory_order_release); }

    // Main thread: the oldest chunk not yet taken of epoch `epoch` or later; false when
    // there is none. Older ones were received before a discard and are dropped.
    bool takeChunk(Chunk& chunk, quint64 epoch);

    // Main thread: the oldest outcome of a change of the line not yet taken.
    bool takeApplied(std::pair<quint64, ApplyResult>& applied);

    // Any thread: from now on (or no longer) every read is also handed on as it came, with
    // its arrival time, beside the chunks.
    void setWatchArrivals(bool watch) { m_watchArrivals.store(watch, std::memory_order_release); }
    // Main thread: the oldest read not yet taken of epoch `epoch` or later, as takeChunk.
    bool takeArrival(Chunk& arrival, quint64 epoch);

    // Any thread: true once the line failed; the port is closed then or about to be.
    bool failed() const { return m_failed.load(std::memory_order_acquire); }

    // Main thread: why the line was lost.
    LineLoss lostReason();

    // Main thread: waits until the worker's thread has finished, after QThread::quit(), so that
    // deleting what the worker used is ordered after its last use where ThreadSanitizer sees it.
    void waitThreadFinished();

    // Worker thread, directly from QThread::finished: the last of our code run there.
    void threadFinished();

    // Worker thread: starts the open; `outcome` is filled in once it has ended.
    void open(const QString& name, const LineSettings& settings,
              std::shared_ptr<OpenOutcome> outcome);

    // Worker thread: what was written leaves first, then the new settings; with
    // `discardAfter`, whatever the far end sent before is dropped once they are in place.
    void apply(quint64 id, const LineSettings& s, bool discardAfter, quint64 epoch);

    void write(const QByteArray& bytes);

    // Worker thread: the silence that ends a chunk from now on, in ms.
    void setChunkSilence(int ms);

    // Worker thread: drops the bytes received so far, also those of a chunk not yet ended;
    // chunks gathered from now on belong to `epoch`.
    void discard(quint64 epoch);

    // Worker thread: waits until what was written has left the line: the system's own queue
    // empty, and no sooner than the wire time of the bytes written at the current speed. The
    // wait ends at that wire time plus a margin whatever the device says.
    void drain();

    // Also gives up an open under way.
    void close(bool drainFirst);

    TComm::DeviceLine line() const;

Q_SIGNALS:
    void callsPosted();  // to the worker's own thread
    void openReady();    // to the main thread
    void chunkReady();   // to the main thread
    void arrivalReady(); // to the main thread, when the first of the reads not yet taken came
    void appliedReady(); // to the main thread
    void deviceLost();   // to the main thread, once

private:
    struct Apply {
        quint64 id = 0;
        LineSettings settings;
        bool discardAfter = false;
        quint64 epoch = 0;
    };

    bool closing() const { return m_closing.load(std::memory_order_acquire); }

    void runPosted();

    void openEnded(bool opened, const OpenFailure& failure);

    void applied(const ApplyResult& result);

    // The worker keeps no share of a chunk it hands over: were it to drop the last share, it
    // would do so inside libQt6Core, where ThreadSanitizer cannot see the count of owners that
    // orders the free after the main thread's reads.
    void deliver(QByteArray bytes, bool shortSilence = false);

    void receive(const QByteArray& bytes);

    void noteArrival(const QByteArray& bytes);

    void endChunk();

    // The transport has closed itself; chunks completed before still reach the main thread
    // first.
    void lose(const LineLoss& loss);

    std::unique_ptr<Transport> m_transport;
    std::shared_ptr<OpenOutcome> m_outcome;
    LineSettings m_settings;
    QTimer* m_chunkEnd = nullptr;
    int m_chunkSilenceMs = TComm::ReadIntervalTimeoutMs;
    QByteArray m_chunk;
    qint64 m_chunkArrivalNs = 0;
    quint64 m_epoch = 0;
    qint64 m_wireFreeAtNs = 0;
    bool m_opening = false;
    bool m_applying = false;
    bool m_running = false;
    Apply m_apply;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_watchArrivals{false};

    std::mutex m_mutex; // guards what follows
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_calls;
    std::deque<Chunk> m_received;
    std::deque<Chunk> m_arrivals; // each read as it came, while watched
    std::deque<std::pair<quint64, ApplyResult>> m_applied;
    LineLoss m_loss;
    bool m_threadFinished = false;
};
