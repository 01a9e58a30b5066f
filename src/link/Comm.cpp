#include "link/Comm.h"

#include <QFile>
#include <QRegularExpression>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <atomic>
#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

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

QString DescribeOpenFailure(const OpenFailure& f) {
    const char* designText = f.kind == OpenFailure::NotASerialDevice ? CommErrorText::NotAComm
                                                                     : CommErrorText::OpenFailed;
    QString hint;
    switch (f.kind) {
    case OpenFailure::Missing:
        hint = QStringLiteral("没有这个串口设备：请检查串口名，以及串口线或USB转串口是否插好。");
        break;
    case OpenFailure::NotASerialDevice:
        hint = QStringLiteral("这不是串口设备：请选择或输入一个串口。");
        break;
    case OpenFailure::NoPermission:
#ifdef Q_OS_WIN
        hint = QStringLiteral("没有权限打开这个串口。");
#else
        hint = QStringLiteral("没有权限打开这个串口：请把当前用户加入 dialout 组，"
                              "然后注销并重新登录：\nsudo usermod -aG dialout $USER");
#endif
        break;
    case OpenFailure::Held:
        hint = QStringLiteral("串口正被其他程序占用：请先关闭占用它的程序，再打开串口。");
        break;
    default:
        break;
    }
    QString text = QString::fromLatin1(designText) + QLatin1Char('\n') + f.path;
    if (!f.systemText.isEmpty())
        text += QStringLiteral(": ") + f.systemText;
    if (!hint.isEmpty())
        text += QLatin1Char('\n') + hint;
    return text;
}

namespace {

QSerialPort::StopBits stopBits(TStopBits s) {
    switch (s) {
    case TStopBits::_1_5:
        return QSerialPort::OneAndHalfStop;
    case TStopBits::_2:
        return QSerialPort::TwoStop;
    case TStopBits::_1:
        break;
    }
    return QSerialPort::OneStop;
}

// Why an open failed, in the component's own words, then the device and the system's reason.
// Decided from what the failed open reported and from the file system, without opening the
// device again: a second open of a real UART would toggle its modem lines.
QString openFailureText(const QString& path, QSerialPort::SerialPortError error,
                        const QString& systemText) {
    OpenFailure f;
    f.path = path;
    f.systemText = systemText;
#ifndef Q_OS_WIN
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        f.kind = OpenFailure::Missing;
        f.systemText = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISCHR(st.st_mode)) {
        f.kind = OpenFailure::NotASerialDevice;
    } else if (error == QSerialPort::UnsupportedOperationError) {
        // A character device that opened but refused the terminal calls.
        f.kind = OpenFailure::NotASerialDevice;
    } else if (error == QSerialPort::PermissionError) {
        f.kind = ::access(native.constData(), R_OK | W_OK) != 0 ? OpenFailure::NoPermission
                                                                : OpenFailure::Held;
    } else if (error == QSerialPort::DeviceNotFoundError) {
        f.kind = OpenFailure::Missing;
    }
#else
    if (error == QSerialPort::DeviceNotFoundError)
        f.kind = OpenFailure::Missing;
    else if (error == QSerialPort::PermissionError)
        f.kind = OpenFailure::Held; // Windows says "access denied" for a port in use
#endif
    return DescribeOpenFailure(f);
}

} // namespace

// Owns the device on the component's thread: the write queue, the chunking of received
// bytes, and the line settings.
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

    // Main thread: the oldest chunk not yet taken; false when there is none.
    bool takeChunk(QByteArray& chunk) {
        std::lock_guard lock(m_mutex);
        if (m_received.empty())
            return false;
        chunk = std::move(m_received.front());
        m_received.pop_front();
        return true;
    }

    // Any thread: true once the device failed; the port is closed then or about to be.
    bool failed() const { return m_failed.load(std::memory_order_acquire); }

    // Main thread: why the device was lost; empty while it works.
    QString lostReason() {
        std::lock_guard lock(m_mutex);
        return m_lostReason;
    }

    // Main thread: waits until the worker's thread has finished, after QThread::quit(), so that
    // deleting what the worker used is ordered after its last use where ThreadSanitizer sees it.
    void waitThreadFinished() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_threadFinished; });
    }

    // Worker thread, directly from QThread::finished: the last of our code run there.
    void threadFinished() {
        std::lock_guard lock(m_mutex);
        m_threadFinished = true;
        m_changed.notify_all();
    }

    // Empty text on success.
    QString open(const QString& path, const LineSettings& settings) {
        m_port = new QSerialPort(this);
        m_port->setPortName(path);
        if (!m_port->open(QIODevice::ReadWrite)) {
            const QSerialPort::SerialPortError error = m_port->error();
            const QString systemText = m_port->errorString();
            delete m_port;
            m_port = nullptr;
            return openFailureText(path, error, systemText);
        }
        m_port->setReadBufferSize(TComm::BufferSize);
        m_port->clear(QSerialPort::AllDirections);
        apply(settings);
#ifndef Q_OS_WIN
        // Output another program left suspended by an XOFF would hold our frames; a fresh open
        // sends. The system resumes only output that was suspended here, so suspend it first.
        ::tcflow(int(m_port->handle()), TCOOFF);
        ::tcflow(int(m_port->handle()), TCOON);
#endif
        m_port->setDataTerminalReady(true);
        m_port->setRequestToSend(true);

        m_chunkEnd = new QTimer(this);
        m_chunkEnd->setSingleShot(true);
        m_chunkEnd->setTimerType(Qt::PreciseTimer); // a coarse one may end a chunk 5 ms early
        m_chunkEnd->setInterval(TComm::ReadIntervalTimeoutMs);
        connect(m_chunkEnd, &QTimer::timeout, this, &CommWorker::endChunk);
        connect(m_port, &QSerialPort::readyRead, this, &CommWorker::readAvailable);
        connect(m_port, &QSerialPort::errorOccurred, this, &CommWorker::portError);

        // A device that goes while nothing is read or written must still be noticed.
        m_watch = new QTimer(this);
        m_watch->setInterval(WatchIntervalMs);
        connect(m_watch, &QTimer::timeout, this, &CommWorker::checkDevice);
        m_watch->start();
        return {};
    }

    // Refusals by the device are not reported; the port keeps what it had.
    void apply(const LineSettings& s) {
        if (!m_port || !m_port->isOpen())
            return;
        m_port->setBaudRate(qint32(s.baud));
        m_port->setDataBits(SerialDataBits(s.byteSize));
        m_port->setParity(SerialParity(s.parity));
        m_port->setStopBits(stopBits(s.stopBits));
        // Frames and replies carry every byte value: 0x11 and 0x13 are data here, never
        // flow control, in either direction.
        m_port->setFlowControl(QSerialPort::NoFlowControl);
#ifndef Q_OS_WIN
        termios tio{};
        const int fd = int(m_port->handle());
        if (::tcgetattr(fd, &tio) == 0 && (tio.c_iflag & (IXON | IXOFF | IXANY))) {
            tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
#endif
        m_port->clearError();
    }

    void write(const QByteArray& bytes) {
        if (!m_port || !m_port->isOpen())
            return;
        if (m_port->write(bytes) != bytes.size())
            lose(m_port->errorString());
    }

    void close() {
        m_chunk.clear();
        if (m_chunkEnd)
            m_chunkEnd->stop();
        if (m_watch)
            m_watch->stop();
        if (m_port && m_port->isOpen()) {
            m_port->clear(QSerialPort::AllDirections);
            m_port->close();
        }
    }

    TComm::DeviceLine line() const {
        if (!m_port || !m_port->isOpen())
            return {};
        return {quint32(m_port->baudRate()), int(m_port->dataBits()),
                ParityFromSerial(m_port->parity())};
    }

Q_SIGNALS:
    void callsPosted(); // to the worker's own thread
    void chunkReady();  // to the main thread
    void deviceLost();  // to the main thread, once

private:
    void runPosted() {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard lock(m_mutex);
                if (m_calls.empty())
                    return;
                call = std::move(m_calls.front());
                m_calls.pop_front();
            }
            call();
        }
    }

    // The worker keeps no share of a chunk it hands over: were it to drop the last share, it
    // would do so inside libQt6Core, where ThreadSanitizer cannot see the count of owners that
    // orders the free after the main thread's reads.
    void deliver(QByteArray chunk) {
        {
            std::lock_guard lock(m_mutex);
            m_received.push_back(std::move(chunk));
        }
        Q_EMIT chunkReady();
    }

    void readAvailable() {
        m_chunk.append(m_port->readAll());
        while (m_chunk.size() >= TComm::ChunkLimit) {
            deliver(m_chunk.first(TComm::ChunkLimit));
            m_chunk.remove(0, TComm::ChunkLimit);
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

    // A device that fails after the open (pulled out, hung up, the far end gone) is closed
    // here and reported once; chunks completed before it still reach the main thread first.
    void portError(QSerialPort::SerialPortError error) {
        if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError &&
            error != QSerialPort::WriteError)
            return;
        lose(m_port ? m_port->errorString() : QString());
    }

    void checkDevice() {
        if (!m_port || !m_port->isOpen() || failed())
            return;
#ifndef Q_OS_WIN
        pollfd p{int(m_port->handle()), 0, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            lose(p.revents & POLLHUP ? QStringLiteral("设备已挂断（hang-up）")
                                     : QStringLiteral("设备出错"));
            return;
        }
        termios t{};
        if (::tcgetattr(int(m_port->handle()), &t) != 0)
            lose(QString::fromLocal8Bit(std::strerror(errno)));
#endif
    }

    void lose(const QString& reason) {
        if (m_failed.exchange(true, std::memory_order_acq_rel))
            return;
        endChunk();
        close();
        {
            std::lock_guard lock(m_mutex);
            m_lostReason = reason.isEmpty() ? QStringLiteral("设备出错") : reason;
        }
        Q_EMIT deviceLost();
    }

    static constexpr int WatchIntervalMs = 250;

    QSerialPort* m_port = nullptr;
    QTimer* m_chunkEnd = nullptr;
    QTimer* m_watch = nullptr;
    QByteArray m_chunk;
    std::atomic<bool> m_failed{false};

    std::mutex m_mutex; // guards what follows
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_calls;
    std::deque<QByteArray> m_received;
    QString m_lostReason;
    bool m_threadFinished = false;
};

TComm::TComm(QObject* parent)
    : QObject(parent) {}

TComm::~TComm() {
    // Never leave the worker running behind a destroyed component.
    stopWorker();
}

void TComm::setBaudRate(quint32 baud) {
    if (baud == m_baudRate)
        return;
    const quint32 before = m_baudRate;
    m_baudRate = baud;
    applyLineSettings();
    if (m_worker)
        tapText(LineTap::Kind::SpeedChanged,
                QStringLiteral("%1 -> %2 baud").arg(before).arg(m_baudRate));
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
    applyLineSettings();
}

void TComm::applyLineSettings() {
    if (!m_worker)
        return;
    const LineSettings s{m_baudRate, m_byteSize, m_parity, m_stopBits};
    CommWorker* w = m_worker;
    w->run([w, s] { w->apply(s); });
}

void TComm::OpenPort() {
    if (m_worker)
        throw CommError(CommErrorText::AlreadyOpened);

    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("cm1"));
    auto* worker = new CommWorker;
    // Connected before the thread starts, so the connections are in place for both sides.
    connect(worker, &CommWorker::chunkReady, this, &TComm::deliverChunk, Qt::QueuedConnection);
    connect(worker, &CommWorker::deviceLost, this, &TComm::handleDeviceLost, Qt::QueuedConnection);
    connect(thread, &QThread::finished, worker, &CommWorker::threadFinished, Qt::DirectConnection);
    worker->moveToThread(thread);
    thread->start();
    if (!thread->isRunning()) {
        delete worker;
        delete thread;
        throw CommError(CommErrorText::NoReadThread);
    }

    const QString path = DevicePathForPortName(m_commName);
    const LineSettings s{m_baudRate, m_byteSize, m_parity, m_stopBits};
    QString failure;
    worker->run([&] { failure = worker->open(path, s); });

    m_thread = thread;
    m_worker = worker;
    if (!failure.isEmpty()) {
        stopWorker();
        throw CommError(failure.toStdString());
    }
    m_openPath = path;
    if (m_tap) {
        static const char* const parities[] = {"none", "odd", "even", "mark", "space"};
        const QString port =
            path == m_commName ? path : m_commName + QStringLiteral(" (") + path + QLatin1Char(')');
        tapText(LineTap::Kind::Opened, QStringLiteral("%1, %2 baud, %3 data bits, parity %4")
                                           .arg(port)
                                           .arg(m_baudRate)
                                           .arg(int(SerialDataBits(m_byteSize)))
                                           .arg(QLatin1StringView(parities[int(m_parity)])));
    }
}

void TComm::ClosePort() {
    const bool wasOpen = m_worker != nullptr;
    stopWorker();
    if (wasOpen)
        tapText(LineTap::Kind::Closed, m_commName);
}

void TComm::stopWorker() {
    if (!m_worker)
        return;
    CommWorker* w = m_worker;
    w->discardPosted(); // writes not yet started are dropped
    w->run([w] { w->close(); });
    m_thread->quit();
    w->waitThreadFinished();
    m_thread->wait();
    // Chunks not yet taken go with the worker.
    delete m_worker;
    delete m_thread;
    m_worker = nullptr;
    m_thread = nullptr;
}

bool TComm::WriteBytes(const quint8* bytes, quint16 count) {
    if (!m_worker || count == 0 || bytes == nullptr || m_worker->failed())
        return false;
    const QByteArray copy(reinterpret_cast<const char*>(bytes), count);
    CommWorker* w = m_worker;
    w->post([w, copy] { w->write(copy); });
    if (m_tap)
        m_tap->record(LineTap::Kind::Sent, copy);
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
    QByteArray chunk;
    if (!m_worker || !m_worker->takeChunk(chunk))
        return;
    if (m_tap)
        m_tap->record(LineTap::Kind::Received, chunk);
    Q_EMIT OnReceiveData(chunk);
}

// The worker has closed the device already; what it received before is delivered first, then
// the component lets go of it and says why. A port closed or reopened since is not touched.
void TComm::handleDeviceLost() {
    CommWorker* w = m_worker;
    if (!w || !w->failed() || sender() != w)
        return;
    const QString reason = w->lostReason();
    QByteArray chunk;
    while (w == m_worker && w->takeChunk(chunk)) {
        if (m_tap)
            m_tap->record(LineTap::Kind::Received, chunk);
        Q_EMIT OnReceiveData(chunk);
    }
    if (w != m_worker)
        return;
    stopWorker();
    tapText(LineTap::Kind::DeviceLost, reason);
    Q_EMIT OnDeviceLost(reason);
}

#include "Comm.moc"
