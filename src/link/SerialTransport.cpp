#include "link/SerialTransport.h"

#include "link/Comm.h"

#include <QFile>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

constexpr int WatchIntervalMs = 250;

QSerialPort::StopBits SerialStopBits(TStopBits s) {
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

QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why an open failed, decided from what the failed open reported and from the file system,
// without opening the device again: a second open of a real UART would toggle its modem lines.
OpenFailure ClassifyOpenFailure(const QString& path, QSerialPort::SerialPortError error,
                                const QString& systemText) {
    OpenFailure f;
    f.path = path;
    f.systemText = systemText;
#ifndef Q_OS_WIN
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        f.kind = OpenFailure::Missing;
        f.systemText = SystemText(errno);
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
    return f;
}

} // namespace

SerialTransport::SerialTransport(QString path, QObject* parent)
    : Transport(parent)
    , m_path(std::move(path)) {}

SerialTransport::~SerialTransport() {
    close();
}

void SerialTransport::open(const LineSettings& settings) {
    OpenFailure failure;
    if (openNow(settings, failure))
        Q_EMIT opened();
    else
        Q_EMIT openFailed(failure);
}

bool SerialTransport::openNow(const LineSettings& settings, OpenFailure& failure) {
    m_port = new QSerialPort(this);
    m_port->setPortName(m_path);
    if (!m_port->open(QIODevice::ReadWrite)) {
        failure = ClassifyOpenFailure(m_path, m_port->error(), m_port->errorString());
        delete m_port;
        m_port = nullptr;
        return false;
    }
#ifndef Q_OS_WIN
    // Before anything reaches the device: another user of it under another name keeps it.
    if (::flock(int(m_port->handle()), LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        failure = {OpenFailure::Held, m_path,
                   e == EWOULDBLOCK ? QStringLiteral("the device is in use under another name")
                                    : SystemText(e)};
        m_port->close();
        delete m_port;
        m_port = nullptr;
        return false;
    }
#endif
    m_port->setReadBufferSize(ReadBufferSize);
    m_port->clear(QSerialPort::AllDirections);
    const ApplyResult applied = applyNow(settings);
    if (!applied.ok) {
        failure = {OpenFailure::LineRefused, m_path,
                   applied.refused + QStringLiteral(": ") + applied.systemText};
        close();
        return false;
    }
#ifndef Q_OS_WIN
    // Output another program left suspended by an XOFF would hold our frames; a fresh open
    // sends. The system resumes only output that was suspended here, so suspend it first.
    ::tcflow(int(m_port->handle()), TCOOFF);
    ::tcflow(int(m_port->handle()), TCOON);
#endif
    m_port->setDataTerminalReady(true);
    m_port->setRequestToSend(true);
    m_port->clearError();

    connect(m_port, &QSerialPort::readyRead, this, &SerialTransport::readAvailable);
    connect(m_port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { portError(int(e)); });
    // A device that goes while nothing is read or written must still be noticed.
    m_watch = new QTimer(this);
    m_watch->setInterval(WatchIntervalMs);
    connect(m_watch, &QTimer::timeout, this, &SerialTransport::checkDevice);
    m_watch->start();
    m_lost = false;
    return true;
}

// May run inside a signal of the port or the watch (a loss found there): both go later.
void SerialTransport::close() {
    if (m_watch) {
        m_watch->stop();
        m_watch->disconnect(this);
        m_watch->deleteLater();
        m_watch = nullptr;
    }
    if (m_port) {
        m_port->disconnect(this);
        if (m_port->isOpen()) {
            m_port->clear(QSerialPort::AllDirections);
            m_port->close();
        }
        m_port->deleteLater();
        m_port = nullptr;
    }
}

bool SerialTransport::isOpen() const {
    return m_port && m_port->isOpen();
}

bool SerialTransport::write(const QByteArray& bytes) {
    if (!isOpen() || m_lost)
        return false;
    const qint64 written = m_port->write(bytes);
    const int e = errno;
    if (!m_port) // the write found the device gone, and said so
        return false;
    if (written == bytes.size())
        return true;
    lose(diagnose(e, m_port->errorString()));
    return false;
}

bool SerialTransport::drain(QDeadlineTimer deadline) {
    if (!isOpen())
        return true;
    while (m_port->bytesToWrite() > 0) {
        if (deadline.hasExpired())
            return false;
        const bool wrote = m_port->waitForBytesWritten(int(deadline.remainingTime()));
        if (!isOpen())
            return false; // lost meanwhile
        if (!wrote)
            return m_port->bytesToWrite() == 0;
    }
#ifndef Q_OS_WIN
    // Qt has handed everything to the system: wait until the system has put it on the wire.
    for (;;) {
        if (!isOpen())
            return false;
        int queued = 0;
        if (::ioctl(int(m_port->handle()), TIOCOUTQ, &queued) != 0 || queued <= 0)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::usleep(500);
    }
#else
    return true;
#endif
}

void SerialTransport::discardInput() {
    if (!isOpen())
        return;
    m_port->clear(QSerialPort::Input);
    m_port->readAll(); // what Qt had read already
}

void SerialTransport::apply(const LineSettings& settings) {
    const ApplyResult result = applyNow(settings);
    if (isOpen())
        Q_EMIT applied(result);
}

ApplyResult SerialTransport::applyNow(const LineSettings& s) {
    ApplyResult r;
    if (!isOpen())
        return r;
    const auto refuse = [&](const QString& what) {
        r.ok = false;
        r.refused = what;
        if (m_port) {
            r.systemText = m_port->errorString();
            m_port->clearError();
        }
    };
    if (!m_port->setBaudRate(qint32(s.baud))) {
        refuse(QStringLiteral("speed %1").arg(s.baud));
        r.refusedBaud = s.baud;
    }
    // The framing a device cannot take (a pty refuses parity, a UART some data sizes) stays
    // as it was, as it always has: only the speed decides whether the line works.
    const auto note = [&](bool ok, const QString& what) {
        if (!m_port)
            return;
        if (!ok)
            r.notes << what + QStringLiteral(": ") + m_port->errorString();
        m_port->clearError();
    };
    if (m_port)
        note(m_port->setDataBits(SerialDataBits(s.byteSize)), QStringLiteral("data bits"));
    if (m_port)
        note(m_port->setParity(SerialParity(s.parity)), QStringLiteral("parity"));
    if (m_port)
        note(m_port->setStopBits(SerialStopBits(s.stopBits)), QStringLiteral("stop bits"));
    if (!m_port)
        return r; // lost meanwhile: its loss says so
    // Frames and replies carry every byte value: 0x11 and 0x13 are data here, never flow
    // control, in either direction.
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
    return r;
}

QString SerialTransport::describe() const {
    return m_path;
}

LineSettings SerialTransport::deviceLine() const {
    LineSettings l{0, TByteSize::_8, TParity::None, TStopBits::_1};
    if (!isOpen())
        return l;
    l.baud = quint32(m_port->baudRate());
    switch (m_port->dataBits()) {
    case QSerialPort::Data5:
        l.byteSize = TByteSize::_5;
        break;
    case QSerialPort::Data6:
        l.byteSize = TByteSize::_6;
        break;
    case QSerialPort::Data7:
        l.byteSize = TByteSize::_7;
        break;
    default:
        break;
    }
    l.parity = ParityFromSerial(m_port->parity());
    return l;
}

void SerialTransport::readAvailable() {
    if (!isOpen() || m_lost)
        return;
    const QByteArray bytes = m_port->readAll();
    if (!bytes.isEmpty())
        Q_EMIT received(bytes);
}

void SerialTransport::portError(int error) {
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError &&
        error != QSerialPort::WriteError)
        return;
    if (!m_port)
        return;
    // Qt calls a read that found nothing a read error, or for EAGAIN a resource error that
    // stops its reading, worded with whatever errno an earlier call left. That happens when the
    // input was dropped between the system saying "readable" and the read: only a device that
    // is really in trouble is lost. Reading again starts Qt's reading again.
    if (error != QSerialPort::WriteError && deviceAnswers()) {
        m_port->clearError();
        readAvailable();
        return;
    }
    lose(diagnose(0, m_port->errorString()));
}

bool SerialTransport::deviceAnswers() const {
    if (!isOpen())
        return false;
#ifndef Q_OS_WIN
    const int fd = int(m_port->handle());
    pollfd p{fd, 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return false;
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    struct stat st {};
    return ::stat(QFile::encodeName(m_path).constData(), &st) == 0;
#else
    return false;
#endif
}

void SerialTransport::checkDevice() {
    if (!isOpen() || m_lost)
        return;
#ifndef Q_OS_WIN
    pollfd p{int(m_port->handle()), 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        lose(diagnose(0, QString()));
        return;
    }
    termios t{};
    if (::tcgetattr(int(m_port->handle()), &t) != 0) {
        const int e = errno;
        lose(diagnose(e, SystemText(e)));
    }
#endif
}

// A failure is judged by what the device is now: a far end that hung up shows POLLHUP; a
// device that went away is gone from the file system or answers ENODEV/EIO/ENXIO. Only when
// neither holds is it the failing call's own error: `failedErrno` when the caller had one
// straight from that call, else the text Qt gave for it.
LineLoss SerialTransport::diagnose(int failedErrno, const QString& failedText) const {
    LineLoss loss;
#ifndef Q_OS_WIN
    if (m_port && m_port->isOpen()) {
        const int fd = int(m_port->handle());
        pollfd p{fd, 0, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) {
            loss.kind = LineLoss::Kind::HungUp;
            return loss;
        }
        termios t{};
        if (::tcgetattr(fd, &t) != 0) {
            const int e = errno;
            if (e == ENODEV || e == EIO || e == ENXIO) {
                loss.kind = LineLoss::Kind::Removed;
                loss.errorCode = e;
                loss.systemText = SystemText(e);
                return loss;
            }
            if (failedErrno == 0) {
                failedErrno = e;
            }
        }
    }
    struct stat st {};
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0) {
        loss.kind = LineLoss::Kind::Removed;
        loss.errorCode = ENODEV;
        loss.systemText = SystemText(ENODEV);
        return loss;
    }
    if (failedErrno == ENODEV || failedErrno == EIO || failedErrno == ENXIO) {
        loss.kind = LineLoss::Kind::Removed;
        loss.errorCode = failedErrno;
        loss.systemText = SystemText(failedErrno);
        return loss;
    }
#endif
    loss.kind = LineLoss::Kind::Error;
    loss.errorCode = failedErrno;
    loss.systemText = failedErrno != 0 ? SystemText(failedErrno) : failedText;
    return loss;
}

void SerialTransport::lose(const LineLoss& loss) {
    if (m_lost)
        return;
    m_lost = true;
    close();
    Q_EMIT lost(loss);
}
