#include "link/Comm.h"

#include <QFile>
#include <QRegularExpression>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <atomic>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <termios.h>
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

namespace {

struct LineSettings {
    quint32 baud;
    TByteSize byteSize;
    TParity parity;
    TStopBits stopBits;
};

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

// Why an open failed, in the component's own words. Decided from what the failed open
// reported and from the file system, without opening the device again: a second open of a
// real UART would toggle its modem lines.
const char* openFailureText(const QString& path, QSerialPort::SerialPortError error) {
#ifndef Q_OS_WIN
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return CommErrorText::OpenFailed; // missing
    if (!S_ISCHR(st.st_mode))
        return CommErrorText::NotAComm; // a plain file, a folder
    // A character device that opened but refused the terminal calls is no serial device;
    // one that is held or may not be opened fails as a busy port.
    if (error == QSerialPort::UnsupportedOperationError)
        return CommErrorText::NotAComm;
#else
    Q_UNUSED(path);
    Q_UNUSED(error);
#endif
    return CommErrorText::OpenFailed;
}

} // namespace

// Owns the device on the component's thread: the write queue, the chunking of received
// bytes, and the line settings.
class CommWorker : public QObject {
    Q_OBJECT

public:
    explicit CommWorker(quint64 session)
        : m_session(session) {}

    // Empty text on success.
    QString open(const QString& path, const LineSettings& settings) {
        m_port = new QSerialPort(this);
        m_port->setPortName(path);
        if (!m_port->open(QIODevice::ReadWrite)) {
            const QSerialPort::SerialPortError error = m_port->error();
            delete m_port;
            m_port = nullptr;
            return QString::fromLatin1(openFailureText(path, error));
        }
        m_port->setReadBufferSize(TComm::BufferSize);
        m_port->clear(QSerialPort::AllDirections);
        apply(settings);
#ifndef Q_OS_WIN
        // An XOFF received before the last close may still hold output; a fresh open sends.
        // The system resumes only output that was suspended here, so suspend it first.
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
        m_port->setFlowControl(QSerialPort::SoftwareControl);
#ifndef Q_OS_WIN
        // Output resumes on XON only, not on any received byte.
        termios tio{};
        const int fd = int(m_port->handle());
        if (::tcgetattr(fd, &tio) == 0) {
            tio.c_iflag &= ~tcflag_t(IXANY);
            tio.c_iflag |= IXON | IXOFF;
            tio.c_cc[VSTART] = 0x11;
            tio.c_cc[VSTOP] = 0x13;
            ::tcsetattr(fd, TCSANOW, &tio);
        }
#endif
        m_port->clearError();
    }

    void write(const QByteArray& bytes) {
        if (m_closing.load() || !m_port || !m_port->isOpen())
            return;
        m_port->write(bytes);
    }

    void close() {
        m_chunk.clear();
        if (m_chunkEnd)
            m_chunkEnd->stop();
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

    std::atomic<bool> m_closing{false};

Q_SIGNALS:
    void chunkReceived(quint64 session, const QByteArray& chunk);

private:
    void readAvailable() {
        m_chunk.append(m_port->readAll());
        while (m_chunk.size() >= TComm::ChunkLimit) {
            Q_EMIT chunkReceived(m_session, m_chunk.left(TComm::ChunkLimit));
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
        Q_EMIT chunkReceived(m_session, m_chunk);
        m_chunk.clear();
    }

    // A device that fails after the open (pulled out, hung up) goes quiet: nothing more is
    // received, writes go nowhere, and nothing is reported. Close and open start afresh.
    void portError(QSerialPort::SerialPortError error) {
        if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError &&
            error != QSerialPort::WriteError)
            return;
        QMetaObject::invokeMethod(this, &CommWorker::close, Qt::QueuedConnection);
    }

    const quint64 m_session;
    QSerialPort* m_port = nullptr;
    QTimer* m_chunkEnd = nullptr;
    QByteArray m_chunk;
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
    m_baudRate = baud;
    applyLineSettings();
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
    QMetaObject::invokeMethod(
        w, [w, s] { w->apply(s); }, Qt::BlockingQueuedConnection);
}

void TComm::OpenPort() {
    if (m_worker)
        throw CommError(CommErrorText::AlreadyOpened);

    const quint64 session = ++m_session;
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("cm1"));
    auto* worker = new CommWorker(session);
    worker->moveToThread(thread);
    connect(worker, &CommWorker::chunkReceived, this, &TComm::deliverChunk, Qt::QueuedConnection);
    thread->start();
    if (!thread->isRunning()) {
        delete worker;
        delete thread;
        throw CommError(CommErrorText::NoReadThread);
    }

    const QString path = DevicePathForPortName(m_commName);
    const LineSettings s{m_baudRate, m_byteSize, m_parity, m_stopBits};
    QString failure;
    QMetaObject::invokeMethod(
        worker, [&] { failure = worker->open(path, s); }, Qt::BlockingQueuedConnection);

    m_thread = thread;
    m_worker = worker;
    if (!failure.isEmpty()) {
        stopWorker();
        throw CommError(failure.toStdString());
    }
}

void TComm::ClosePort() {
    stopWorker();
}

void TComm::stopWorker() {
    if (!m_worker)
        return;
    ++m_session; // chunks already on their way to the main thread are dropped
    CommWorker* w = m_worker;
    w->m_closing.store(true);
    QMetaObject::invokeMethod(w, &CommWorker::close, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    delete m_thread;
    m_worker = nullptr;
    m_thread = nullptr;
}

bool TComm::WriteBytes(const quint8* bytes, quint16 count) {
    if (!m_worker || count == 0 || bytes == nullptr)
        return false;
    const QByteArray copy(reinterpret_cast<const char*>(bytes), count);
    CommWorker* w = m_worker;
    return QMetaObject::invokeMethod(
        w, [w, copy] { w->write(copy); }, Qt::QueuedConnection);
}

TComm::DeviceLine TComm::deviceLine() const {
    DeviceLine l;
    if (CommWorker* w = m_worker)
        QMetaObject::invokeMethod(
            w, [&] { l = w->line(); }, Qt::BlockingQueuedConnection);
    return l;
}

void TComm::deliverChunk(quint64 session, const QByteArray& chunk) {
    if (session != m_session || !m_worker)
        return;
    Q_EMIT OnReceiveData(chunk);
}

#include "Comm.moc"
