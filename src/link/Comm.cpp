/*
 * Runs a serial or network line on a worker thread and relays its traffic to the main thread.
 * Main-thread calls post lambdas to a CommWorker living on its own QThread, and the worker's
 * queued signals wake the deliver methods, which pull results filtered by m_discardEpoch. Opening
 * is split in two: BeginOpen starts the thread and posts the open, then FinishOpen blocks on the
 * shared OpenOutcome and either adopts the worker or stops it and throws CommError. CheckLine or
 * handleDeviceLost notices a failed line, and handleLoss delivers what was received before
 * stopping the worker.
 */
#include "link/Comm.h"

#include "link/CommWorker.h"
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

// Outside Windows, "COMn" in any letter case maps to /dev/ttyS(n-1), so COM1 gives /dev/ttyS0.
// Absolute paths are kept as they are, and any other name, such as COM0 or ttyUSB0, gets "/dev/"
// in front.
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

// Any value not listed, including _8, maps to Data8; SerialParity and ParityFromSerial likewise
// fall back to no parity.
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

// Builds two lines: the design text chosen by the failure kind, then the path, followed by ": "
// and the system text when there is one.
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

// Names that are not network names open as serial devices. A network name that fails to parse
// returns nullptr, with failure handed to the parser. Any scheme other than Socket gets the RFC
// 2217 transport.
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

// This is the clock that ReplyWait compares chunk arrival times against.
qint64 TComm::SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Registered so these types can travel as arguments of queued signals.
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
    // While an open is pending, m_worker is still null; CancelOpen moves the pending thread and
    // worker into the members so stopWorker tears them down.
    if (m_pending)
        CancelOpen();
    stopWorker(false);
}

LineSettings TComm::settings() const {
    return {m_baudRate, m_byteSize, m_parity, m_stopBits};
}

// Changes the settings without an id and without discarding. The change is recorded only when a
// line is open.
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

// The new speed is stored even when nothing is applied, so a later open uses it. Calling CheckLine
// here can itself stop a failed line and emit OnDeviceLost. The returned id is the one
// OnLineApplied reports for this change, and 0 is returned when nothing was posted.
quint64 TComm::SwitchBaudRate(quint32 baud) {
    const quint32 before = m_baudRate;
    m_baudRate = baud;
    if (CheckLine() || !m_worker)
        return 0;
    const quint64 id = m_nextApplyId++;
    // Raises the epoch that later takeChunk and takeArrival calls are given, and sends it with the
    // apply.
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

// Settings are copied on the main thread when posting, so a change made afterwards needs a post of
// its own. Nothing is posted while closed or after the line has failed.
void TComm::applyLineSettings(quint64 id, bool discardAfter) {
    if (!m_worker || m_worker->failed())
        return;
    CommWorker* w = m_worker;
    const LineSettings s = settings();
    const quint64 epoch = m_discardEpoch;
    w->post([w, id, s, discardAfter, epoch] { w->apply(id, s, discardAfter, epoch); });
}

// Only for local lines, with 0 to ReadIntervalTimeoutMs allowed, where 0 stands for
// ReadIntervalTimeoutMs itself. It returns false when closed, out of range or failed.
bool TComm::setReplySilenceMs(int ms) {
    if (!m_worker || !m_local || ms < 0 || ms > ReadIntervalTimeoutMs || CheckLine())
        return false;
    CommWorker* w = m_worker;
    const int silence = ms == 0 ? ReadIntervalTimeoutMs : ms;
    w->post([w, silence] { w->setChunkSilence(silence); });
    return true;
}

// The epoch rises even while closed. The worker discards against the same value that the deliver
// methods pass to their takes.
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
    // Shared with the lambda running the open, so it outlives whichever side lets go of it first.
    std::shared_ptr<OpenOutcome> outcome = std::make_shared<OpenOutcome>();
};

void TComm::OpenPort() {
    BeginOpen();
    FinishOpen();
}

// Throws if a line is open or an open is pending. If the thread fails to start, both objects are
// deleted before the throw.
void TComm::BeginOpen() {
    if (m_worker || m_pending)
        throw CommError(CommErrorText::AlreadyOpened);

    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("cm1"));
    auto* worker = new CommWorker;
    // Connected before the thread starts, so the connections are in place for both sides.
    connect(worker, &CommWorker::openReady, this, &TComm::openReady, Qt::QueuedConnection);
    connect(worker, &CommWorker::chunkReady, this, &TComm::deliverChunk, Qt::QueuedConnection);
    connect(worker, &CommWorker::arrivalReady, this, &TComm::deliverArrivals, Qt::QueuedConnection);
    worker->setWatchArrivals(m_watchArrivals);
    connect(worker, &CommWorker::appliedReady, this, &TComm::deliverApplied, Qt::QueuedConnection);
    connect(worker, &CommWorker::deviceLost, this, &TComm::handleDeviceLost, Qt::QueuedConnection);
    // Direct, so threadFinished runs on the finishing thread itself, which waitThreadFinished in
    // stopWorker relies on.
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
    // Name and settings are captured by value. FinishOpen applies any settings changed after this
    // point.
    worker->post([worker, name = m_commName, s, outcome = pending->outcome] {
        worker->open(name, s, outcome);
    });
    m_pending = std::move(pending);
}

// The sender check drops a signal from a worker whose open was cancelled or already finished.
void TComm::openReady() {
    if (!m_pending || sender() != m_pending->worker)
        return; // an open given up, or taken already
    Q_EMIT OnOpenReady();
}

// Blocks the calling thread until the worker marks the outcome done. Results are copied under the
// lock.
void TComm::FinishOpen() {
    if (!m_pending)
        throw CommError(CommErrorText::AlreadyOpened);
    // Cleared first, so nothing is left pending even when this call throws.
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
    // The worker opened with the settings captured in BeginOpen, so later changes were never
    // posted to it.
    if (now.baud != asked.baud || now.byteSize != asked.byteSize || now.parity != asked.parity)
        applyLineSettings(0, false); // changed while the open ran: the line takes them now
    const bool network = IsNetworkPortName(name);
    m_local = !network;
    m_openPath = network ? name : described;
    // Epochs raised for an earlier line are not carried into this one.
    m_discardEpoch = 0;
    if (m_tap && network) {
        // The server's own account: which settings it acknowledged, or that it takes bytes only.
        tapText(LineTap::Kind::Opened, described);
    } else if (m_tap) {
        static const char* const parities[] = {"none", "odd", "even", "mark", "space"};
        // The name is shown with the opened path in brackets when they differ, for example "COM1
        // (/dev/ttyS0), 9600 baud, 8 data bits, ...".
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

// Does not wait for the outcome. The open is torn down like a failed line, dropping work posted
// but not yet started.
void TComm::CancelOpen() {
    if (!m_pending)
        return;
    const std::shared_ptr<PendingOpen> p = std::exchange(m_pending, nullptr);
    m_thread = p->thread;
    m_worker = p->worker;
    stopWorker(false);
    tapText(LineTap::Kind::Closed, p->name + QStringLiteral(": open cancelled"));
}

// Writes already queued go out before the close. A close of nothing records nothing.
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

// Reading failed() after close lets a failure during draining be reported. The worker is deleted
// only after its thread has finished, so none of its code still runs. Returns whether the line had
// failed.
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

// Returns false when closed, for an empty or null buffer, or when the line has failed, in which
// case CheckLine has also stopped it. The bytes are copied, so the caller may reuse its buffer at
// once, and the write is only queued. The tap records them as sent at that point.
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

// run completes before l is read, so capturing by reference holds. A closed line gives a default
// DeviceLine.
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
        m_tap->recordReceived(chunk.bytes, chunk.arrivalNs, chunk.shortSilence);
    // Set before the emit so that OnReceiveData's slots can read this chunk's arrival time and
    // silence kind.
    m_chunkArrivalNs = chunk.arrivalNs;
    m_chunkShortSilence = chunk.shortSilence;
    Q_EMIT OnReceiveData(chunk.bytes);
}

// Remembered for later opens and passed to both the open worker and a pending one.
void TComm::setWatchArrivals(bool watch) {
    m_watchArrivals = watch;
    if (m_worker)
        m_worker->setWatchArrivals(watch);
    if (m_pending)
        m_pending->worker->setWatchArrivals(watch);
}

// Drains every arrival per wake-up, and stops if a slot closed or replaced the line.
void TComm::deliverArrivals() {
    Chunk arrival;
    for (CommWorker* w = m_worker; w && w == m_worker && w->takeArrival(arrival, m_discardEpoch);)
        Q_EMIT OnBytesArrived(arrival.bytes, arrival.arrivalNs);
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
    deliverArrivals();
    Chunk chunk;
    // Stops if a slot of OnReceiveData closed the line or took its loss itself.
    while (w == m_worker && w->takeChunk(chunk, m_discardEpoch)) {
        if (m_tap)
            m_tap->recordReceived(chunk.bytes, chunk.arrivalNs, chunk.shortSilence);
        m_chunkArrivalNs = chunk.arrivalNs;
        m_chunkShortSilence = chunk.shortSilence;
        Q_EMIT OnReceiveData(chunk.bytes);
    }
    if (w != m_worker)
        return; // whoever took a chunk closed or lost it meanwhile
    // The line has failed already, so nothing is drained.
    stopWorker(false);
    tapText(LineTap::Kind::DeviceLost, LineLossText(loss));
    Q_EMIT OnDeviceLost(loss);
}
