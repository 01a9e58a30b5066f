#include "link/Comm.h"

#include "link/NetworkAddress.h"
#include "link/Rfc2217Transport.h"
#include "link/SerialTransport.h"
#include "link/SocketTransport.h"

#include <QRegularExpression>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

QString DevicePathForPortName(const QString& name) {
#ifdef Q_OS_WIN
    return name;
#else
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]*)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(name);
    bool fits = false;
    const qlonglong n = m.hasMatch() ? m.captured(1).toLongLong(&fits) : 0;
    if (fits) // a number too long for that is looked up as a name, like COM0
        return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    if (name.startsWith(QLatin1Char('/')))
        return name;
    return QStringLiteral("/dev/") + name;
#endif
}

QSerialPort::DataBits SerialDataBits(TByteSize size) {
    switch (size) {
    case TByteSize::_5:
        return QSerialPort::Data5;
    case TByteSize::_6:
        return QSerialPort::Data6;
    case TByteSize::_7:
        return QSerialPort::Data7;
    case TByteSize::_8:
        break;
    }
    return QSerialPort::Data8;
}

QSerialPort::Parity SerialParity(TParity parity) {
    switch (parity) {
    case TParity::Odd:
        return QSerialPort::OddParity;
    case TParity::Even:
        return QSerialPort::EvenParity;
    case TParity::Mark:
        return QSerialPort::MarkParity;
    case TParity::Space:
        return QSerialPort::SpaceParity;
    case TParity::None:
        break;
    }
    return QSerialPort::NoParity;
}

TParity ParityFromSerial(QSerialPort::Parity parity) {
    switch (parity) {
    case QSerialPort::OddParity:
        return TParity::Odd;
    case QSerialPort::EvenParity:
        return TParity::Even;
    case QSerialPort::MarkParity:
        return TParity::Mark;
    case QSerialPort::SpaceParity:
        return TParity::Space;
    case QSerialPort::NoParity:
        break;
    }
    return TParity::None;
}

QString OpenFailureLines(const OpenFailure& f) {
    const char* designText = f.kind == OpenFailure::NotASerialDevice ? CommErrorText::NotAComm
                                                                     : CommErrorText::OpenFailed;
    QString text = QString::fromLatin1(designText) + QLatin1Char('\n') + f.path;
    if (!f.systemText.isEmpty())
        text += QStringLiteral(": ") + f.systemText;
    return text;
}

QString LineLossText(const LineLoss& loss) {
    switch (loss.kind) {
    case LineLoss::Kind::HungUp:
        return QStringLiteral("hung up");
    case LineLoss::Kind::Removed:
        return QStringLiteral("removed (%1)").arg(loss.systemText);
    case LineLoss::Kind::ConnectionClosed:
        return QStringLiteral("connection closed by the server");
    case LineLoss::Kind::ConnectionReset:
        return QStringLiteral("connection reset (%1)").arg(loss.systemText);
    case LineLoss::Kind::NoAnswer:
        return QStringLiteral("no answer from the server (%1)").arg(loss.systemText);
    case LineLoss::Kind::Error:
        break;
    }
    return loss.systemText.isEmpty() ? QStringLiteral("error") : loss.systemText;
}

std::unique_ptr<Transport> MakeTransport(const QString& name, OpenFailure& failure) {
    if (!IsNetworkPortName(name))
        return std::make_unique<SerialTransport>(DevicePathForPortName(name));
    const std::optional<NetworkAddress> address = ParseNetworkPortName(name, failure);
    if (!address)
        return nullptr;
    switch (address->scheme) {
    case NetworkAddress::Scheme::Socket:
        return std::make_unique<SocketTransport>(*address);
    case NetworkAddress::Scheme::Rfc2217:
        break;
    }
    return std::make_unique<Rfc2217Transport>(*address);
}

qint64 TComm::SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

qint64 WireTimeNs(qint64 bytes, quint32 baud) {
    // Start, eight data, parity and stop bits at most: eleven bits a byte.
    return baud == 0 ? 0 : bytes * 11 * 1'000'000'000LL / baud;
}

struct Chunk {
    QByteArray bytes;
    qint64 arrivalNs = 0;
    quint64 epoch = 0;
};

} // namespace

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
    CommWorker() {
        connect(this, &CommWorker::callsPosted, this, &CommWorker::runPosted, Qt::QueuedConnection);
    }

    // Main thread: queues a call for the worker's thread, behind the ones queued before.
    void post(std::function<void()> call) {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(std::move(call));
        }
        Q_EMIT callsPosted();
    }

    // Main thread: runs a call on the worker's thread and waits for it.
    void run(const std::function<void()>& call) {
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

    // Main thread: drops the calls not yet started.
    void discardPosted() {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

    // Main thread, before the close is posted: from now on nothing waits for a setting.
    void setClosing() { m_closing.store(true, std::memory_order_release); }

    // Main thread: the oldest chunk not yet taken of epoch `epoch` or later; false when
    // there is none. Older ones were received before a discard and are dropped.
    bool takeChunk(Chunk& chunk, quint64 epoch) {
        std::lock_guard lock(m_mutex);
        while (!m_received.empty()) {
            chunk = std::move(m_received.front());
            m_received.pop_front();
            if (chunk.epoch >= epoch)
                return true;
        }
        return false;
    }

    // Main thread: the oldest outcome of a change of the line not yet taken.
    bool takeApplied(std::pair<quint64, ApplyResult>& applied) {
        std::lock_guard lock(m_mutex);
        if (m_applied.empty())
            return false;
        applied = std::move(m_applied.front());
        m_applied.pop_front();
        return true;
    }

    // Any thread: true once the line failed; the port is closed then or about to be.
    bool failed() const { return m_failed.load(std::memory_order_acquire); }

    // Main thread: why the line was lost.
    LineLoss lostReason() {
        std::lock_guard lock(m_mutex);
        return m_loss;
    }

    // Main thread: waits until the worker's thread has finished, after QThread::quit(), so that
    // deleting what the worker used is ordered after its last use where ThreadSanitizer sees it.
    void waitThreadFinished() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_threadFinished; });
    }

    // Worker thread, directly from QThread::finished: the last of our code run there.
    void threadFinished() {
        m_transport.reset();
        std::lock_guard lock(m_mutex);
        m_threadFinished = true;
        m_changed.notify_all();
    }

    // Worker thread: starts the open; `outcome` is filled in once it has ended.
    void open(const QString& name, const LineSettings& settings,
              std::shared_ptr<OpenOutcome> outcome) {
        m_outcome = std::move(outcome);
        m_settings = settings;
        OpenFailure failure;
        m_transport = MakeTransport(name, failure);
        if (!m_transport) {
            openEnded(false, failure);
            return;
        }
        connect(m_transport.get(), &Transport::received, this, &CommWorker::receive);
        connect(m_transport.get(), &Transport::lost, this, &CommWorker::lose);
        connect(m_transport.get(), &Transport::applied, this, &CommWorker::applied);
        connect(m_transport.get(), &Transport::opened, this, [this] {
            m_chunkEnd = new QTimer(this);
            m_chunkEnd->setSingleShot(true);
            m_chunkEnd->setTimerType(Qt::PreciseTimer); // a coarse one may end a chunk 5 ms early
            m_chunkEnd->setInterval(TComm::ReadIntervalTimeoutMs);
            connect(m_chunkEnd, &QTimer::timeout, this, &CommWorker::endChunk);
            openEnded(true, {});
        });
        connect(m_transport.get(), &Transport::openFailed, this,
                [this](const OpenFailure& f) { openEnded(false, f); });
        m_opening = true;
        m_transport->open(settings);
    }

    // Worker thread: what was written leaves first, then the new settings; with
    // `discardAfter`, whatever the far end sent before is dropped once they are in place.
    void apply(quint64 id, const LineSettings& s, bool discardAfter, quint64 epoch) {
        if (closing() || !m_transport || !m_transport->isOpen())
            return; // closing: nobody waits for it; lost: the loss tells it
        drain();
        if (!m_transport->isOpen())
            return; // lost while draining
        m_applying = true;
        m_apply = {id, s, discardAfter, epoch};
        m_transport->apply(s);
    }

    void write(const QByteArray& bytes) {
        if (!m_transport || !m_transport->isOpen())
            return;
        const qint64 now = TComm::SteadyNowNs();
        m_wireFreeAtNs = std::max(m_wireFreeAtNs, now) + WireTimeNs(bytes.size(), m_settings.baud);
        m_transport->write(bytes);
    }

    // Worker thread: drops the bytes received so far, also those of a chunk not yet ended;
    // chunks gathered from now on belong to `epoch`.
    void discard(quint64 epoch) {
        if (m_transport)
            m_transport->discardInput();
        m_chunk.clear();
        if (m_chunkEnd)
            m_chunkEnd->stop();
        m_epoch = epoch;
    }

    // Worker thread: waits until what was written has left the line: the system's own queue
    // empty, and no sooner than the wire time of the bytes written at the current speed. The
    // wait ends at that wire time plus a margin whatever the device says.
    void drain() {
        if (!m_transport || !m_transport->isOpen())
            return;
        const qint64 now = TComm::SteadyNowNs();
        const qint64 wireLeftNs = std::max<qint64>(0, m_wireFreeAtNs - now);
        const QDeadlineTimer deadline(std::chrono::nanoseconds(wireLeftNs) +
                                          std::chrono::milliseconds(TComm::DrainMarginMs),
                                      Qt::PreciseTimer);
        m_transport->drain(deadline);
        const qint64 left = m_wireFreeAtNs - TComm::SteadyNowNs();
        if (left > 0 && m_transport && m_transport->isOpen())
            QThread::usleep(ulong(left / 1000));
    }

    // Also gives up an open under way.
    void close(bool drainFirst) {
        if (drainFirst && !failed() && !m_opening)
            drain();
        m_opening = false;
        m_applying = false;
        m_chunk.clear();
        if (m_chunkEnd)
            m_chunkEnd->stop();
        if (m_transport)
            m_transport->close();
    }

    TComm::DeviceLine line() const {
        const auto* serial = dynamic_cast<const SerialTransport*>(m_transport.get());
        if (!serial || !serial->isOpen())
            return {};
        const LineSettings l = serial->deviceLine();
        return {l.baud, int(SerialDataBits(l.byteSize)), l.parity};
    }

Q_SIGNALS:
    void callsPosted();  // to the worker's own thread
    void openReady();    // to the main thread
    void chunkReady();   // to the main thread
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

    void runPosted() {
        if (m_running)
            return; // an open or a change that ended inside a call: the loop below goes on
        m_running = true;
        for (;;) {
            if (closing())
                m_applying = false; // given up: nobody waits for it any more
            if ((m_opening || m_applying) && !closing())
                break;
            std::function<void()> call;
            {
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

    void openEnded(bool opened, const OpenFailure& failure) {
        m_opening = false;
        {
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

    void applied(const ApplyResult& result) {
        if (!m_applying)
            return;
        m_applying = false;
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

    // The worker keeps no share of a chunk it hands over: were it to drop the last share, it
    // would do so inside libQt6Core, where ThreadSanitizer cannot see the count of owners that
    // orders the free after the main thread's reads.
    void deliver(QByteArray bytes) {
        {
            std::lock_guard lock(m_mutex);
            m_received.push_back({std::move(bytes), m_chunkArrivalNs, m_epoch});
        }
        Q_EMIT chunkReady();
    }

    void receive(const QByteArray& bytes) {
        if (m_chunk.isEmpty())
            m_chunkArrivalNs = TComm::SteadyNowNs();
        m_chunk.append(bytes);
        while (m_chunk.size() >= TComm::ChunkLimit) {
            deliver(m_chunk.first(TComm::ChunkLimit));
            m_chunk.remove(0, TComm::ChunkLimit);
            m_chunkArrivalNs = TComm::SteadyNowNs();
        }
        if (m_chunk.isEmpty())
            m_chunkEnd->stop();
        else
            m_chunkEnd->start();
    }

    void endChunk() {
        if (m_chunk.isEmpty())
            return;
        deliver(std::exchange(m_chunk, QByteArray()));
    }

    // The transport has closed itself; chunks completed before still reach the main thread
    // first.
    void lose(const LineLoss& loss) {
        if (failed())
            return;
        endChunk();
        if (m_chunkEnd)
            m_chunkEnd->stop();
        {
            std::lock_guard lock(m_mutex);
            m_loss = loss;
        }
        // Only now: whoever sees the line failed finds its reason there.
        m_failed.store(true, std::memory_order_release);
        Q_EMIT deviceLost();
        if (std::exchange(m_applying, false))
            runPosted(); // what waited behind the change finds the line closed
    }

    std::unique_ptr<Transport> m_transport;
    std::shared_ptr<OpenOutcome> m_outcome;
    LineSettings m_settings;
    QTimer* m_chunkEnd = nullptr;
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

    std::mutex m_mutex; // guards what follows
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_calls;
    std::deque<Chunk> m_received;
    std::deque<std::pair<quint64, ApplyResult>> m_applied;
    LineLoss m_loss;
    bool m_threadFinished = false;
};

TComm::TComm(QObject* parent)
    : QObject(parent) {
    qRegisterMetaType<LineLoss>();
    qRegisterMetaType<ApplyResult>();
    qRegisterMetaType<OpenFailure>();
}

TComm::~TComm() {
    // Never leave the worker running behind a destroyed component, nor an open half done;
    // nothing is told from here on.
    m_tap = nullptr;
    if (m_pending)
        CancelOpen();
    stopWorker(false);
}

LineSettings TComm::settings() const {
    return {m_baudRate, m_byteSize, m_parity, m_stopBits};
}

void TComm::setBaudRate(quint32 baud) {
    if (baud == m_baudRate)
        return;
    const quint32 before = m_baudRate;
    m_baudRate = baud;
    applyLineSettings(0, false);
    if (m_worker)
        tapText(LineTap::Kind::SpeedChanged,
                QStringLiteral("%1 -> %2 baud").arg(before).arg(m_baudRate));
}

quint64 TComm::SwitchBaudRate(quint32 baud) {
    const quint32 before = m_baudRate;
    m_baudRate = baud;
    if (CheckLine() || !m_worker)
        return 0;
    const quint64 id = m_nextApplyId++;
    ++m_discardEpoch;
    applyLineSettings(id, true);
    tapText(LineTap::Kind::SpeedChanged, QStringLiteral("%1 -> %2 baud").arg(before).arg(baud));
    return id;
}

void TComm::tapEvent(LineTap::Kind kind, const QString& text) {
    tapText(kind, text);
}

void TComm::tapText(LineTap::Kind kind, const QString& text) {
    if (m_tap)
        m_tap->record(kind, text.toUtf8());
}

void TComm::setByteSize(TByteSize size) {
    if (size == m_byteSize)
        return;
    m_byteSize = size;
    applyLineSettings(0, false);
}

void TComm::applyLineSettings(quint64 id, bool discardAfter) {
    if (!m_worker || m_worker->failed())
        return;
    CommWorker* w = m_worker;
    const LineSettings s = settings();
    const quint64 epoch = m_discardEpoch;
    w->post([w, id, s, discardAfter, epoch] { w->apply(id, s, discardAfter, epoch); });
}

void TComm::discardReceived() {
    ++m_discardEpoch;
    if (!m_worker)
        return;
    CommWorker* w = m_worker;
    const quint64 epoch = m_discardEpoch;
    w->post([w, epoch] { w->discard(epoch); });
}

struct TComm::PendingOpen {
    QThread* thread = nullptr;
    CommWorker* worker = nullptr;
    QString name;
    LineSettings settings; // what the open applies
    std::shared_ptr<OpenOutcome> outcome = std::make_shared<OpenOutcome>();
};

void TComm::OpenPort() {
    BeginOpen();
    FinishOpen();
}

void TComm::BeginOpen() {
    if (m_worker || m_pending)
        throw CommError(CommErrorText::AlreadyOpened);

    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("cm1"));
    auto* worker = new CommWorker;
    // Connected before the thread starts, so the connections are in place for both sides.
    connect(worker, &CommWorker::openReady, this, &TComm::openReady, Qt::QueuedConnection);
    connect(worker, &CommWorker::chunkReady, this, &TComm::deliverChunk, Qt::QueuedConnection);
    connect(worker, &CommWorker::appliedReady, this, &TComm::deliverApplied, Qt::QueuedConnection);
    connect(worker, &CommWorker::deviceLost, this, &TComm::handleDeviceLost, Qt::QueuedConnection);
    connect(thread, &QThread::finished, worker, &CommWorker::threadFinished, Qt::DirectConnection);
    worker->moveToThread(thread);
    thread->start();
    if (!thread->isRunning()) {
        delete worker;
        delete thread;
        throw CommError(CommErrorText::NoReadThread);
    }

    auto pending = std::make_shared<PendingOpen>();
    pending->thread = thread;
    pending->worker = worker;
    pending->name = m_commName;
    pending->settings = settings();
    const LineSettings s = pending->settings;
    worker->post([worker, name = m_commName, s, outcome = pending->outcome] {
        worker->open(name, s, outcome);
    });
    m_pending = std::move(pending);
}

void TComm::openReady() {
    if (!m_pending || sender() != m_pending->worker)
        return; // an open given up, or taken already
    Q_EMIT OnOpenReady();
}

void TComm::FinishOpen() {
    if (!m_pending)
        throw CommError(CommErrorText::AlreadyOpened);
    const std::shared_ptr<PendingOpen> p = std::exchange(m_pending, nullptr);
    bool opened = false;
    bool canSetLine = true;
    OpenFailure failure;
    QString described;
    {
        OpenOutcome& o = *p->outcome;
        std::unique_lock lock(o.mutex);
        o.finished.wait(lock, [&] { return o.done; });
        opened = o.opened;
        canSetLine = o.canSetLine;
        failure = o.failure;
        described = o.described;
    }
    const QString name = p->name;
    m_thread = p->thread;
    m_worker = p->worker;
    if (!opened) {
        stopWorker(false);
        // The monitor shows the attempt too: what was asked for and why it did not open.
        tapText(LineTap::Kind::Opened,
                QStringLiteral("%1: not opened: %2")
                    .arg(name, failure.systemText.isEmpty() ? failure.path : failure.systemText));
        throw CommError(OpenFailureLines(failure).toStdString(), failure);
    }
    m_canSetLine = canSetLine;
    const LineSettings now = settings();
    const LineSettings& asked = p->settings;
    if (now.baud != asked.baud || now.byteSize != asked.byteSize || now.parity != asked.parity)
        applyLineSettings(0, false); // changed while the open ran: the line takes them now
    const bool network = IsNetworkPortName(name);
    m_openPath = network ? name : described;
    m_discardEpoch = 0;
    if (m_tap && network) {
        // The server's own account: which settings it acknowledged, or that it takes bytes only.
        tapText(LineTap::Kind::Opened, described);
    } else if (m_tap) {
        static const char* const parities[] = {"none", "odd", "even", "mark", "space"};
        const QString port = m_openPath == m_commName ? m_openPath
                                                      : m_commName + QStringLiteral(" (") +
                                                            m_openPath + QLatin1Char(')');
        tapText(LineTap::Kind::Opened, QStringLiteral("%1, %2 baud, %3 data bits, parity %4")
                                           .arg(port)
                                           .arg(m_baudRate)
                                           .arg(int(SerialDataBits(m_byteSize)))
                                           .arg(QLatin1StringView(parities[int(m_parity)])));
    }
}

void TComm::CancelOpen() {
    if (!m_pending)
        return;
    const std::shared_ptr<PendingOpen> p = std::exchange(m_pending, nullptr);
    m_thread = p->thread;
    m_worker = p->worker;
    stopWorker(false);
    tapText(LineTap::Kind::Closed, p->name + QStringLiteral(": open cancelled"));
}

void TComm::ClosePort() {
    if (m_pending) {
        CancelOpen();
        return;
    }
    const bool wasOpen = m_worker != nullptr;
    LineLoss loss;
    const bool lost = stopWorker(true, &loss);
    if (!wasOpen)
        return;
    if (!lost) {
        tapText(LineTap::Kind::Closed, m_commName);
        return;
    }
    // The line failed before the close was through: what was written may not have left.
    tapText(LineTap::Kind::DeviceLost, LineLossText(loss));
    Q_EMIT OnDeviceLost(loss);
}

bool TComm::stopWorker(bool drainFirst, LineLoss* loss) {
    if (!m_worker)
        return false;
    CommWorker* w = m_worker;
    w->setClosing();
    if (!drainFirst)
        w->discardPosted(); // writes not yet started are dropped
    // Otherwise the writes queued before go out first, then the line drains.
    w->run([w, drainFirst] { w->close(drainFirst); });
    const bool failed = w->failed();
    if (failed && loss)
        *loss = w->lostReason();
    m_thread->quit();
    w->waitThreadFinished();
    m_thread->wait();
    // Chunks not yet taken go with the worker.
    delete m_worker;
    delete m_thread;
    m_worker = nullptr;
    m_thread = nullptr;
    return failed;
}

bool TComm::WriteBytes(const quint8* bytes, quint16 count) {
    if (!m_worker || count == 0 || bytes == nullptr || CheckLine())
        return false;
    const QByteArray copy(reinterpret_cast<const char*>(bytes), count);
    CommWorker* w = m_worker;
    w->post([w, copy] { w->write(copy); });
    if (m_tap)
        m_tap->record(LineTap::Kind::Sent, copy);
    return true;
}

bool TComm::lineFailed() const {
    return m_worker && m_worker->failed();
}

bool TComm::CheckLine() {
    CommWorker* w = m_worker;
    if (!w || !w->failed())
        return false;
    handleLoss(w);
    return true;
}

TComm::DeviceLine TComm::deviceLine() const {
    DeviceLine l;
    if (CommWorker* w = m_worker)
        w->run([&] { l = w->line(); });
    return l;
}

// A wake-up left from a closed port may take a chunk of the port opened since: it is that
// port's next chunk all the same, only taken a little early.
void TComm::deliverChunk() {
    Chunk chunk;
    if (!m_worker || !m_worker->takeChunk(chunk, m_discardEpoch))
        return;
    if (m_tap)
        m_tap->record(LineTap::Kind::Received, chunk.bytes);
    m_chunkArrivalNs = chunk.arrivalNs;
    Q_EMIT OnReceiveData(chunk.bytes);
}

void TComm::deliverApplied() {
    std::pair<quint64, ApplyResult> applied;
    if (!m_worker || !m_worker->takeApplied(applied))
        return;
    Q_EMIT OnLineApplied(applied.first, applied.second);
}

// The worker's word that the line failed, unless the main thread has heard of it since. A
// port closed or reopened since is not touched.
void TComm::handleDeviceLost() {
    CommWorker* w = m_worker;
    if (!w || !w->failed() || sender() != w)
        return;
    handleLoss(w);
}

// The worker has closed the line already; what it received before is delivered first, then
// the component lets go of it and says why.
void TComm::handleLoss(CommWorker* w) {
    const LineLoss loss = w->lostReason();
    Chunk chunk;
    while (w == m_worker && w->takeChunk(chunk, m_discardEpoch)) {
        if (m_tap)
            m_tap->record(LineTap::Kind::Received, chunk.bytes);
        m_chunkArrivalNs = chunk.arrivalNs;
        Q_EMIT OnReceiveData(chunk.bytes);
    }
    if (w != m_worker)
        return; // whoever took a chunk closed or lost it meanwhile
    stopWorker(false);
    tapText(LineTap::Kind::DeviceLost, LineLossText(loss));
    Q_EMIT OnDeviceLost(loss);
}

#include "Comm.moc"
