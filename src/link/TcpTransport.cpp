/*
 * Opens a TCP connection for a subclass and carries bytes both ways. open() resolves the host
 * unless it is a literal address, then tries each address in turn under one timer. On connect it
 * hands over to the subclass's connected(), which ends the open through openDone() or failOpen().
 * Incoming bytes pass through takeIn() into m_pending and reach received() only while open;
 * outgoing data goes through encode(), or waits while held. A generation counter, raised for each
 * new socket and on every close, makes stale signals and queued deliveries do nothing.
 */
#include "link/TcpTransport.h"

#include "link/HostLookup.h"

#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>

#include <climits>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

// A deadline that never expires gives -1 from remainingTime() and stays -1; longer spans are cut
// to INT_MAX.
int remainingMs(QDeadlineTimer deadline) {
    const qint64 left = deadline.remainingTime();
    if (left < 0)
        return -1;
    return int(qMin<qint64>(left, INT_MAX));
}

// The kind reported when no address is left, taken from the last address tried.
OpenFailure::Kind failureKindOf(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return OpenFailure::Refused;
    case QAbstractSocket::SocketTimeoutError:
        return OpenFailure::TimedOut;
    case QAbstractSocket::HostNotFoundError:
        return OpenFailure::HostNotFound;
    default:
        break;
    }
    return OpenFailure::Other;
}

// Without this the system waits two hours before it asks a silent server whether it is there.
void keepAlive(QTcpSocket& socket) {
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
    const int fd = int(socket.socketDescriptor());
    const auto set = [fd](int level, int option, int value) {
        ::setsockopt(fd, level, option, &value, sizeof value);
    };
    set(IPPROTO_TCP, TCP_KEEPIDLE, TcpTransport::KeepIdleS);
    set(IPPROTO_TCP, TCP_KEEPINTVL, TcpTransport::KeepIntervalS);
    set(IPPROTO_TCP, TCP_KEEPCNT, TcpTransport::KeepCount);
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, TcpTransport::UserTimeoutMs);
#endif
}

} // namespace

TcpTransport::TcpTransport(NetworkAddress address, QObject* parent)
    : Transport(parent)
    , m_address(std::move(address))
    , m_lookup(new HostLookup(this))
    , m_openTimer(new QTimer(this)) {
    m_openTimer->setSingleShot(true);
    m_openTimer->setTimerType(Qt::PreciseTimer); // a coarse one gives up 5 % early
    connect(m_openTimer, &QTimer::timeout, this, &TcpTransport::openTimedOut);
    connect(m_lookup, &HostLookup::finished, this, &TcpTransport::lookedUp);
}

TcpTransport::~TcpTransport() {
    closeConnection();
}

// Closing first drops any earlier open. The preset failure is what connectNext() reports if the
// list runs out with no socket error replacing it. One timer bounds the lookup and every connect
// attempt together.
void TcpTransport::open(const LineSettings& settings) {
    close();
    m_settings = settings;
    m_opening = true;
    m_lastFailure =
        OpenFailure{OpenFailure::TimedOut, m_address.hostPort(),
                    QStringLiteral("no connection within %1 s").arg(ConnectTimeoutMs / 1000)};
    m_openTimer->start(ConnectTimeoutMs);
    QHostAddress literal;
    if (literal.setAddress(m_address.host)) {
        m_candidates = {literal};
        connectNext();
    } else if (IsInvalidHostName(m_address.host)) {
        failOpen(OpenFailure::HostNotFound, QStringLiteral("names under .invalid never resolve"));
    } else {
        m_lookup->start(m_address.host);
    }
}

// A result arriving after the open ended is ignored; an empty list carries the lookup's own error
// text.
void TcpTransport::lookedUp(const QList<QHostAddress>& addresses, const QString& error) {
    if (!m_opening)
        return;
    if (addresses.isEmpty()) {
        failOpen(OpenFailure::HostNotFound, error);
        return;
    }
    m_candidates = addresses;
    connectNext();
}

// Each address the name has, in turn, until one connects or the bound passes.
void TcpTransport::connectNext() {
    if (m_candidates.isEmpty()) {
        failOpen(m_lastFailure.kind, m_lastFailure.systemText);
        return;
    }
    // The previous socket is detached before its abort, so the abort signals nothing back here. It
    // is deleted later, as this may run from its own queued signal.
    const QHostAddress address = m_candidates.takeFirst();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_socket = new QTcpSocket(this);
    // A signal queued by an earlier socket, or arriving after a close, finds the generation
    // changed and does nothing.
    const quint64 generation = ++m_generation;
    const auto ifCurrent = [this, generation](void (TcpTransport::*handler)()) {
        return [this, generation, handler] {
            if (generation == m_generation)
                (this->*handler)();
        };
    };
    connect(m_socket, &QAbstractSocket::connected, this, ifCurrent(&TcpTransport::socketConnected));
    // Queued: drain() waits inside the socket's own calls, which emit these.
    connect(m_socket, &QIODevice::readyRead, this, ifCurrent(&TcpTransport::readable),
            Qt::QueuedConnection);
    connect(m_socket, &QAbstractSocket::disconnected, this, ifCurrent(&TcpTransport::socketTrouble),
            Qt::QueuedConnection);
    connect(m_socket, &QAbstractSocket::errorOccurred, this,
            ifCurrent(&TcpTransport::socketTrouble), Qt::QueuedConnection);
    m_socket->connectToHost(address, m_address.port);
}

// From here the open timer is stopped; the subclass's connected() decides when the open is done.
void TcpTransport::socketConnected() {
    if (!m_opening || m_connected)
        return;
    m_connected = true;
    m_openTimer->stop();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    keepAlive(*m_socket);
    connected(m_settings);
}

void TcpTransport::openTimedOut() {
    if (!m_opening || m_connected)
        return;
    if (m_lookup->isRunning())
        failOpen(OpenFailure::TimedOut, QStringLiteral("no answer from the name lookup within %1 s")
                                            .arg(ConnectTimeoutMs / 1000));
    else
        failOpen(OpenFailure::TimedOut,
                 QStringLiteral("no connection within %1 s").arg(ConnectTimeoutMs / 1000));
}

void TcpTransport::socketTrouble() {
    // While addresses are tried, an error moves on to the next one, unless the socket has
    // connected meanwhile and the queued error is stale.
    if (m_opening && !m_connected) {
        if (m_socket->state() == QAbstractSocket::ConnectedState)
            return;
        m_lastFailure.kind = failureKindOf(m_socket->error());
        m_lastFailure.systemText = m_socket->errorString();
        connectNext();
        return;
    }
    if (!connectionGone())
        return;
    // What came before the end is taken first: it may complete the open, which makes the end
    // a loss rather than a failed open.
    if (!pump())
        return;
    // pump() may have ended the open through takeIn(), so m_opening and m_open are read only now.
    if (m_opening)
        failOpen(OpenFailure::ConnectionLost, m_socket->errorString());
    else if (m_open)
        fail(lossOfSocket());
}

// Before the open completes, bytes stay in m_pending; an end found while reading is handled here
// too.
void TcpTransport::readable() {
    if (!m_opening && !m_open)
        return;
    if (!pump())
        return;
    if (m_open)
        deliver();
    if ((m_open || m_opening) && connectionGone())
        socketTrouble();
}

// takeIn() may close or fail the transport: false then tells the caller its socket is gone,
// because the generation moved or the socket is null. Before connect nothing is read and the
// result is true.
bool TcpTransport::pump() {
    const quint64 generation = m_generation;
    if (!m_socket)
        return false;
    if (!m_connected || !m_socket->isReadable())
        return true;
    const QByteArray bytes = m_socket->readAll();
    if (!bytes.isEmpty())
        takeIn(bytes, m_pending);
    return generation == m_generation && m_socket;
}

// Swapped out before the signal, so a receiver that reads again or closes finds m_pending empty
// and nothing goes out twice.
void TcpTransport::deliver() {
    if (m_pending.isEmpty())
        return;
    QByteArray bytes;
    bytes.swap(m_pending);
    Q_EMIT received(bytes);
}

// Queued so bytes taken in during an open or inside drain() reach received() after the caller
// returns; a close in between drops them.
void TcpTransport::scheduleDelivery() {
    if (m_pending.isEmpty())
        return;
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == m_generation && m_open)
                deliver();
        },
        Qt::QueuedConnection);
}

// opened() goes out before any bytes that came during negotiation, which follow through the queue.
void TcpTransport::openDone() {
    if (!m_opening)
        return;
    m_opening = false;
    m_open = true;
    Q_EMIT opened();
    scheduleDelivery();
}

// close() runs before the signal, so a handler finds the transport closed and may open again at
// once.
void TcpTransport::failOpen(OpenFailure::Kind kind, const QString& why) {
    if (!m_opening)
        return;
    const OpenFailure failure{kind, m_address.hostPort(), why};
    close();
    Q_EMIT openFailed(failure);
}

void TcpTransport::fail(const LineLoss& loss) {
    if (!m_open)
        return;
    // What arrived before the end is data like any other.
    if (pump())
        deliver();
    if (!m_open)
        return; // whoever took the bytes closed the port
    close();
    Q_EMIT lost(loss);
}

LineLoss TcpTransport::lossOfSocket() const {
    LineLoss loss;
    if (!m_socket)
        return loss;
    switch (m_socket->error()) {
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::UnknownSocketError: // a close with no error at all
        loss.kind = LineLoss::Kind::ConnectionClosed;
        break;
    case QAbstractSocket::SocketTimeoutError: // the keep-alive or the user timeout ran out
        loss.kind = LineLoss::Kind::NoAnswer;
        break;
    case QAbstractSocket::NetworkError:
        loss.kind = LineLoss::Kind::ConnectionReset;
        break;
    default:
        loss.kind = LineLoss::Kind::Error;
        break;
    }
    loss.systemText = m_socket->errorString();
    return loss;
}

bool TcpTransport::connectionGone() const {
    return !m_socket || m_socket->state() != QAbstractSocket::ConnectedState;
}

// Flushed at once rather than left for the event loop; nothing is sent on a connection that is
// gone.
void TcpTransport::sendRaw(const QByteArray& bytes) {
    if (bytes.isEmpty() || connectionGone())
        return;
    m_socket->write(bytes);
    m_socket->flush();
}

// Held data is kept as given and encoded only when holdOutput(false) releases it all as one block.
void TcpTransport::sendData(const QByteArray& data) {
    if (m_held)
        m_heldData += data;
    else
        sendRaw(encode(data));
}

void TcpTransport::holdOutput(bool hold) {
    m_held = hold;
    if (!hold && !m_heldData.isEmpty())
        sendRaw(encode(std::exchange(m_heldData, QByteArray())));
}

// Checked before and after the send, since the write may reveal that the connection has gone;
// fail() then closes and emits lost().
bool TcpTransport::write(const QByteArray& bytes) {
    if (!m_open)
        return false;
    if (connectionGone()) {
        fail(lossOfSocket());
        return false;
    }
    sendData(bytes);
    if (m_open && connectionGone()) {
        fail(lossOfSocket());
        return false;
    }
    return m_open;
}

// Everything handed to the system, nothing held back; then whatever the server sent last is
// read, so that a server that has gone is found here and not after the close.
bool TcpTransport::drain(QDeadlineTimer deadline) {
    // While output is held, each round reads in steps of at most 50 ms so takeIn() can release the
    // hold; otherwise it waits for the socket to hand its buffer to the system.
    while (m_open) {
        if (connectionGone()) {
            fail(lossOfSocket());
            return false;
        }
        const bool held = !m_heldData.isEmpty();
        if (!held && m_socket->bytesToWrite() == 0)
            break;
        if (deadline.hasExpired())
            return false;
        const int left = qMax(1, remainingMs(deadline));
        if (held) {
            // Only the server's word releases it: read, in short steps, until it comes.
            m_socket->waitForReadyRead(qMin(left, 50));
            pump();
        } else {
            m_socket->waitForBytesWritten(left);
        }
    }
    if (!m_open)
        return false;
    // At most 64 reads of what is already waiting, without waiting, so a server that keeps sending
    // cannot hold the caller.
    for (int round = 0; round < 64 && !connectionGone() && m_socket->waitForReadyRead(0); ++round)
        if (!pump())
            return false;
    if (connectionGone()) {
        fail(lossOfSocket());
        return false;
    }
    scheduleDelivery();
    return true;
}

void TcpTransport::discardInput() {
    if (!m_open)
        return;
    // What the system holds for the socket too, not only what Qt has read; bounded, as the
    // server may keep sending.
    if (!pump())
        return;
    for (int round = 0; round < 64 && !connectionGone() && m_socket->waitForReadyRead(0); ++round)
        if (!pump())
            return;
    // Bytes still pass through takeIn() before they are dropped, so the subclass keeps up with
    // what the server sent.
    m_pending.clear();
}

void TcpTransport::close() {
    closeConnection();
    reset();
}

// Not virtual: the destructor runs it too, after the kind is gone.
void TcpTransport::closeConnection() {
    // Raising the generation first voids every queued handler and delivery tied to the socket
    // being dropped.
    ++m_generation;
    m_lookup->abandon();
    m_openTimer->stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        // Maybe inside one of its own calls (a loss found in drain()): it goes later.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_candidates.clear();
    m_opening = false;
    m_connected = false;
    m_open = false;
    m_held = false;
    m_heldData.clear();
    m_pending.clear();
}
