/*
 * Runs the serial line on the worker's thread and passes work to and from the main thread through
 * queues under m_mutex, each hand-over only waking the other side with a signal. Posted calls run
 * in order in runPosted(), which stops while an open or a line change awaits its transport signal;
 * openEnded() and applied() then resume it. Received bytes gather in m_chunk and leave as Chunk
 * entries at ChunkLimit, when the silence timer fires, or on a loss. Each entry carries the epoch
 * current when it was handed over, so the main thread can skip entries from before a discard.
 * m_wireFreeAtNs estimates when written bytes have left the wire and bounds drain().
 */
#include "link/CommWorker.h"

#include "link/SerialTransport.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

// Worked number: 100 bytes at 9600 baud give 100*11*1e9/9600, about 114.6 ms. Multiplying before
// dividing keeps the nanoseconds exact enough; baud 0 gives 0, so a drain then waits only its
// margin.
qint64 WireTimeNs(qint64 bytes, quint32 baud) {
    // Start, eight data, parity and stop bits at most: eleven bits a byte.
    return baud == 0 ? 0 : bytes * 11 * 1'000'000'000LL / baud;
}

} // namespace

CommWorker::CommWorker() {
    // Queued, so runPosted runs from the event loop of this object's thread, never inside post()
    // itself.
    connect(this, &CommWorker::callsPosted, this, &CommWorker::runPosted, Qt::QueuedConnection);
}

void CommWorker::post(std::function<void()> call) {
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // The lock is released before the signal, so the woken thread can take the call at once.
    Q_EMIT callsPosted();
}

// done lives on this stack and is captured by reference; the wait below keeps it alive until the
// lambda has set it under the mutex. Called from the worker's own thread this would wait forever,
// since the posted call needs that thread's event loop.
void CommWorker::run(const std::function<void()>& call) {
    bool done = false;
    post([&] {
        call();
        std::lock_guard lock(m_mutex);
        done = true;
        m_changed.notify_all();
    });
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return done; });
}

void CommWorker::discardPosted() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

// Entries older than epoch are popped and dropped on the way. On false, chunk may still hold such
// a dropped entry, so only the return value tells whether it is valid.
bool CommWorker::takeChunk(Chunk& chunk, quint64 epoch) {
    std::lock_guard lock(m_mutex);
    while (!m_received.empty()) {
        chunk = std::move(m_received.front());
        m_received.pop_front();
        if (chunk.epoch >= epoch)
            return true;
    }
    return false;
}

bool CommWorker::takeArrival(Chunk& arrival, quint64 epoch) {
    std::lock_guard lock(m_mutex);
    while (!m_arrivals.empty()) {
        arrival = std::move(m_arrivals.front());
        m_arrivals.pop_front();
        if (arrival.epoch >= epoch)
            return true;
    }
    return false;
}

bool CommWorker::takeApplied(std::pair<quint64, ApplyResult>& applied) {
    std::lock_guard lock(m_mutex);
    if (m_applied.empty())
        return false;
    applied = std::move(m_applied.front());
    m_applied.pop_front();
    return true;
}

LineLoss CommWorker::lostReason() {
    std::lock_guard lock(m_mutex);
    return m_loss;
}

void CommWorker::waitThreadFinished() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_threadFinished; });
}

void CommWorker::threadFinished() {
    // The transport is destroyed here on the worker's thread before the flag lets
    // waitThreadFinished() return on the main thread.
    m_transport.reset();
    std::lock_guard lock(m_mutex);
    m_threadFinished = true;
    m_changed.notify_all();
}

void CommWorker::open(const QString& name, const LineSettings& settings,
                      std::shared_ptr<OpenOutcome> outcome) {
    m_outcome = std::move(outcome);
    m_settings = settings;
    OpenFailure failure;
    m_transport = MakeTransport(name, failure);
    // A name that yields no transport ends the open at once; openEnded() still fills the outcome
    // and resumes queued calls.
    if (!m_transport) {
        openEnded(false, failure);
        return;
    }
    connect(m_transport.get(), &Transport::received, this, &CommWorker::receive);
    connect(m_transport.get(), &Transport::lost, this, &CommWorker::lose);
    connect(m_transport.get(), &Transport::applied, this, &CommWorker::applied);
    connect(m_transport.get(), &Transport::opened, this, [this] {
        // The chunk timer exists only once the transport has opened; receive() uses it unchecked.
        m_chunkEnd = new QTimer(this);
        m_chunkEnd->setSingleShot(true);
        m_chunkEnd->setTimerType(Qt::PreciseTimer); // a coarse one may end a chunk 5 ms early
        m_chunkEnd->setInterval(m_chunkSilenceMs);
        connect(m_chunkEnd, &QTimer::timeout, this, &CommWorker::endChunk);
        openEnded(true, {});
    });
    connect(m_transport.get(), &Transport::openFailed, this,
            [this](const OpenFailure& f) { openEnded(false, f); });
    // Set before open() so runPosted() holds the calls behind the open; openEnded() clears it,
    // also when the transport signals from inside open().
    m_opening = true;
    m_transport->open(settings);
}

void CommWorker::apply(quint64 id, const LineSettings& s, bool discardAfter, quint64 epoch) {
    if (closing() || !m_transport || !m_transport->isOpen())
        return; // closing: nobody waits for it; lost: the loss tells it
    // Bytes written at the old speed leave before the speed changes.
    drain();
    if (!m_transport->isOpen())
        return; // lost while draining
    // Holds the queue until applied() or lose(); m_apply keeps what applied() needs.
    m_applying = true;
    m_apply = {id, s, discardAfter, epoch};
    m_transport->apply(s);
}

void CommWorker::write(const QByteArray& bytes) {
    if (!m_transport || !m_transport->isOpen())
        return;
    const qint64 now = TComm::SteadyNowNs();
    // Back-to-back writes stack: at 9600 baud, 22 bytes add about 25.2 ms to the later of now and
    // the previous free time. The speed used is the last one applied successfully.
    m_wireFreeAtNs = std::max(m_wireFreeAtNs, now) + WireTimeNs(bytes.size(), m_settings.baud);
    m_transport->write(bytes);
}

void CommWorker::setChunkSilence(int ms) {
    m_chunkSilenceMs = ms;
    if (m_chunkEnd)
        m_chunkEnd->setInterval(ms); // a chunk under way waits this long from now
}

void CommWorker::discard(quint64 epoch) {
    if (m_transport)
        m_transport->discardInput();
    // The partial chunk goes too and its timer stops, so no byte from before the discard lands in
    // a chunk of the new epoch.
    m_chunk.clear();
    if (m_chunkEnd)
        m_chunkEnd->stop();
    m_epoch = epoch;
}

void CommWorker::drain() {
    if (!m_transport || !m_transport->isOpen())
        return;
    const qint64 now = TComm::SteadyNowNs();
    // With 50 ms of wire time left, the deadline is 250 ms from now.
    const qint64 wireLeftNs = std::max<qint64>(0, m_wireFreeAtNs - now);
    const QDeadlineTimer deadline(std::chrono::nanoseconds(wireLeftNs) +
                                      std::chrono::milliseconds(TComm::DrainMarginMs),
                                  Qt::PreciseTimer);
    m_transport->drain(deadline);
    // If the estimate outlasts the transport's own drain, the rest is slept, converted from ns to
    // µs, so a drain never ends before the wire time.
    const qint64 left = m_wireFreeAtNs - TComm::SteadyNowNs();
    if (left > 0 && m_transport && m_transport->isOpen())
        QThread::usleep(ulong(left / 1000));
}

void CommWorker::close(bool drainFirst) {
    if (drainFirst && !failed() && !m_opening)
        drain();
    // Clearing these lets runPosted() go on past a given-up open or change; the partial chunk is
    // dropped, not delivered.
    m_opening = false;
    m_applying = false;
    m_chunk.clear();
    if (m_chunkEnd)
        m_chunkEnd->stop();
    if (m_transport)
        m_transport->close();
}

TComm::DeviceLine CommWorker::line() const {
    // Only an open SerialTransport reports its settings; anything else gives all zeros.
    const auto* serial = dynamic_cast<const SerialTransport*>(m_transport.get());
    if (!serial || !serial->isOpen())
        return {};
    const LineSettings l = serial->deviceLine();
    return {l.baud, int(SerialDataBits(l.byteSize)), l.parity};
}

void CommWorker::runPosted() {
    // Reached again through openEnded() or applied() from inside a call: the outer loop continues
    // instead of nesting.
    if (m_running)
        return; // an open or a change that ended inside a call: the loop below goes on
    m_running = true;
    for (;;) {
        if (closing())
            m_applying = false; // given up: nobody waits for it any more
        // While closing, neither an open nor a change holds the queue, so the posted close can run
        // and give up the open.
        if ((m_opening || m_applying) && !closing())
            break;
        std::function<void()> call;
        {
            // Only the pop is locked; the call runs unlocked, so it may post or take the mutex
            // itself.
            std::lock_guard lock(m_mutex);
            if (m_calls.empty())
                break;
            call = std::move(m_calls.front());
            m_calls.pop_front();
        }
        call();
    }
    m_running = false;
}

void CommWorker::openEnded(bool opened, const OpenFailure& failure) {
    m_opening = false;
    {
        // Filled under the outcome's own mutex and notified, so a main thread waiting in
        // FinishOpen wakes with all fields set.
        std::lock_guard lock(m_outcome->mutex);
        m_outcome->opened = opened;
        m_outcome->failure = failure;
        if (opened) {
            m_outcome->canSetLine = m_transport->canSetLine();
            m_outcome->described = m_transport->describe();
        }
        m_outcome->done = true;
        m_outcome->finished.notify_all();
    }
    Q_EMIT openReady();
    runPosted();
}

void CommWorker::applied(const ApplyResult& result) {
    // A result nobody awaits, given up by a close or a loss, is ignored.
    if (!m_applying)
        return;
    m_applying = false;
    // Only a successful change replaces m_settings, so wire-time estimates use the speed actually
    // in effect.
    if (result.ok)
        m_settings = m_apply.settings;
    if (m_apply.discardAfter)
        discard(m_apply.epoch);
    {
        std::lock_guard lock(m_mutex);
        m_applied.emplace_back(m_apply.id, result);
    }
    Q_EMIT appliedReady();
    runPosted();
}

void CommWorker::deliver(QByteArray bytes, bool shortSilence) {
    {
        std::lock_guard lock(m_mutex);
        m_received.push_back({std::move(bytes), m_chunkArrivalNs, m_epoch, shortSilence});
    }
    Q_EMIT chunkReady();
}

// One wake-up for a run of reads: the main thread takes every read waiting when it wakes. A
// copy of its own, shared with nothing on this thread (see deliver()).
void CommWorker::noteArrival(const QByteArray& bytes) {
    // A fresh copy from raw data, sharing no buffer with bytes, which also goes into m_chunk. Only
    // the first read into an empty queue wakes the main thread: three reads before it wakes give
    // one arrivalReady, and it takes all three.
    Chunk arrival{QByteArray(bytes.constData(), bytes.size()), TComm::SteadyNowNs(), m_epoch};
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        wake = m_arrivals.empty();
        m_arrivals.push_back(std::move(arrival));
    }
    if (wake)
        Q_EMIT arrivalReady();
}

void CommWorker::receive(const QByteArray& bytes) {
    if (m_watchArrivals.load(std::memory_order_acquire))
        noteArrival(bytes);
    if (m_chunk.isEmpty())
        m_chunkArrivalNs = TComm::SteadyNowNs();
    m_chunk.append(bytes);
    // Worked number: 2000 bytes held plus 100 received make 2100; 2048 go out with shortSilence
    // false, 52 stay with a new arrival time.
    while (m_chunk.size() >= TComm::ChunkLimit) {
        deliver(m_chunk.first(TComm::ChunkLimit));
        m_chunk.remove(0, TComm::ChunkLimit);
        m_chunkArrivalNs = TComm::SteadyNowNs();
    }
    // Each read restarts the timer, so a chunk ends after m_chunkSilenceMs without reads.
    if (m_chunk.isEmpty())
        m_chunkEnd->stop();
    else
        m_chunkEnd->start();
}

void CommWorker::endChunk() {
    if (m_chunk.isEmpty())
        return;
    // Short only while setChunkSilence has set less than ReadIntervalTimeoutMs.
    deliver(std::exchange(m_chunk, QByteArray()), m_chunkSilenceMs < TComm::ReadIntervalTimeoutMs);
}

void CommWorker::lose(const LineLoss& loss) {
    // Only the first loss counts, so deviceLost is raised once.
    if (failed())
        return;
    if (!m_chunk.isEmpty()) // ended by the loss, not by a silence
        deliver(std::exchange(m_chunk, QByteArray()));
    if (m_chunkEnd)
        m_chunkEnd->stop();
    {
        std::lock_guard lock(m_mutex);
        m_loss = loss;
    }
    // Only now: whoever sees the line failed finds its reason there.
    m_failed.store(true, std::memory_order_release);
    Q_EMIT deviceLost();
    // A change awaiting its outcome is given up, and the calls held behind it run against the
    // closed line.
    if (std::exchange(m_applying, false))
        runPosted(); // what waited behind the change finds the line closed
}
