/*
 * Carries the line over TCP, either as raw bytes (socket scheme) or as a Telnet session with the
 * COM Port Control option (rfc2217). open() resolves the host and connects using blocking waits
 * bounded by timeouts. For rfc2217 it then negotiates the option and applies the line settings,
 * waiting for the server's acknowledgements. Each read goes through pump(), which for rfc2217
 * splits Telnet commands into events, answers option talk and records COM-PORT replies in m_ack,
 * leaving plain data in m_pending for deliver() to emit. Socket signals are queued and tagged with
 * m_generation, so callbacks from a socket closed since do nothing.
 */
#include "link/NetworkTransport.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QMetaObject>
#include <QTcpSocket>

#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace telnet;

namespace {

const QString Rfc2217Scheme = QStringLiteral("rfc2217");
const QString SocketScheme = QStringLiteral("socket");

bool isHostNameChar(QChar c) {
    return (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('-') ||
           c == QLatin1Char('.') || c == QLatin1Char('_');
}

// Returns -1 for a deadline that never expires, and clamps a long remaining time to INT_MAX ms.
int remainingMs(QDeadlineTimer deadline) {
    const qint64 left = deadline.remainingTime();
    if (left < 0)
        return -1;
    return int(qMin<qint64>(left, INT_MAX));
}

// The system's resolver cannot be told a timeout: it runs on a thread of its own, and a
// lookup that outlives the bound is left to finish there.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QHostInfo info;
};

std::optional<QHostInfo> lookUp(const QString& host, QDeadlineTimer deadline) {
    // Shared ownership keeps the Lookup alive for a thread that finishes after the caller has
    // given up and returned.
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        QHostInfo info = QHostInfo::fromName(host);
        std::lock_guard lock(lookup->mutex);
        lookup->info = info;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(qMax(0, remainingMs(deadline)));
    // After a timeout nothing from the lookup is used; the detached thread still finishes and
    // writes only into its shared Lookup.
    if (!lookup->done.wait_until(lock, until, [&] { return lookup->finished; }))
        return std::nullopt;
    return lookup->info;
}

// Turns the parity numbers 1 to 5 into the letters of the compact framing text; any other value
// shows '?'.
QString parityLetter(quint8 value) {
    switch (value) {
    case 1:
        return QStringLiteral("N");
    case 2:
        return QStringLiteral("O");
    case 3:
        return QStringLiteral("E");
    case 4:
        return QStringLiteral("M");
    case 5:
        return QStringLiteral("S");
    }
    return QStringLiteral("?");
}

// Value 3 stands for 1.5 stop bits, so the text is not simply the number.
QString stopText(quint8 value) {
    switch (value) {
    case 1:
        return QStringLiteral("1");
    case 2:
        return QStringLiteral("2");
    case 3:
        return QStringLiteral("1.5");
    }
    return QStringLiteral("?");
}

// Unknown values fall back to their number, unlike parityLetter's '?', so an odd server answer
// stays readable in messages.
QString parityName(quint8 value) {
    switch (value) {
    case 1:
        return QStringLiteral("none");
    case 2:
        return QStringLiteral("odd");
    case 3:
        return QStringLiteral("even");
    case 4:
        return QStringLiteral("mark");
    case 5:
        return QStringLiteral("space");
    }
    return QString::number(value);
}

} // namespace

bool IsNetworkPortName(const QString& name) {
    return name.contains(QLatin1String("://"));
}

QString NetworkAddress::hostPort() const {
    const QString h =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return h + QLatin1Char(':') + QString::number(port);
}

QString NetworkAddress::url() const {
    return (scheme == Scheme::Rfc2217 ? Rfc2217Scheme : SocketScheme) + QLatin1String("://") +
           hostPort();
}

std::optional<NetworkAddress> ParseNetworkPortName(const QString& name, OpenFailure& failure) {
    failure = OpenFailure{};
    failure.path = name;
    const auto refuse = [&](OpenFailure::Kind kind, const QString& why) {
        failure.kind = kind;
        failure.systemText = why;
        return std::nullopt;
    };
    const QString trimmed = name.trimmed();
    // Only the first "://" separates the scheme; everything after it is host and port.
    const qsizetype sep = trimmed.indexOf(QLatin1String("://"));
    if (sep < 0)
        return refuse(OpenFailure::BadAddress, QStringLiteral("not a network port name"));
    NetworkAddress address;
    const QString scheme = trimmed.left(sep).toLower();
    if (scheme == Rfc2217Scheme)
        address.scheme = NetworkAddress::Scheme::Rfc2217;
    else if (scheme == SocketScheme)
        address.scheme = NetworkAddress::Scheme::Socket;
    else
        return refuse(OpenFailure::UnknownScheme,
                      QStringLiteral("unknown scheme \"%1\"; rfc2217 or socket").arg(scheme));

    const QString rest = trimmed.mid(sep + 3);
    QString portText;
    // A bracketed host must be a real IPv6 address and must be followed directly by ':'.
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0 || rest.mid(close + 1, 1) != QLatin1String(":"))
            return refuse(OpenFailure::BadAddress, QStringLiteral("expected [IPv6 address]:PORT"));
        address.host = rest.mid(1, close - 1);
        portText = rest.mid(close + 2);
        QHostAddress ip;
        if (!ip.setAddress(address.host) || ip.protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(OpenFailure::BadAddress,
                          QStringLiteral("\"%1\" is no IPv6 address").arg(address.host));
    } else {
        // The last colon splits host from port, so an unbracketed IPv6 address fails the host
        // character check.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return refuse(OpenFailure::BadAddress, QStringLiteral("no port: expected HOST:PORT"));
        address.host = rest.left(colon);
        portText = rest.mid(colon + 1);
        if (address.host.isEmpty())
            return refuse(OpenFailure::BadAddress, QStringLiteral("no host: expected HOST:PORT"));
        for (QChar c : address.host)
            if (!isHostNameChar(c))
                return refuse(
                    OpenFailure::BadAddress,
                    QStringLiteral("\"%1\" is no host name or address").arg(address.host));
    }
    if (portText.isEmpty())
        return refuse(OpenFailure::BadAddress, QStringLiteral("no port: expected HOST:PORT"));
    // More than five characters is refused outright, so toUInt never sees an overlong value.
    bool digits = portText.size() <= 5;
    for (QChar c : portText)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const uint port = digits ? portText.toUInt() : 0;
    if (port < 1 || port > 65535)
        return refuse(OpenFailure::BadAddress,
                      QStringLiteral("port \"%1\" is not 1 to 65535").arg(portText));
    address.port = quint16(port);
    // Reset so that a success carries no path or reason.
    failure = OpenFailure{};
    return address;
}

// Parsed here only so that canSetLine() can answer before open(); any failure is ignored, and
// open() parses again.
NetworkTransport::NetworkTransport(const QString& portName, QObject* parent)
    : Transport(parent)
    , m_portName(portName) {
    OpenFailure ignored;
    m_address = ParseNetworkPortName(portName, ignored);
}

NetworkTransport::~NetworkTransport() {
    close();
}

bool NetworkTransport::canSetLine() const {
    // With no parsed address the line counts as settable, until open() refuses the name.
    return !m_address || m_address->scheme == NetworkAddress::Scheme::Rfc2217;
}

bool NetworkTransport::open(const LineSettings& settings, OpenFailure& failure) {
    // Any earlier socket goes first, which bumps the generation.
    close();
    m_address = ParseNetworkPortName(m_portName, failure);
    if (!m_address)
        return false;
    // From here on, failures name HOST:PORT rather than the name as typed.
    failure.path = m_address->hostPort();

    m_socket = new QTcpSocket(this);
    // Every handler below compares this number, so signals queued by a socket replaced since are
    // ignored.
    const quint64 generation = ++m_generation;
    // Queued: the blocking waits below emit these from inside the socket's own calls.
    connect(
        m_socket, &QIODevice::readyRead, this,
        [this, generation] {
            if (generation == m_generation)
                onReadable();
        },
        Qt::QueuedConnection);
    const auto trouble = [this, generation] {
        if (generation == m_generation)
            onSocketTrouble();
    };
    connect(m_socket, &QAbstractSocket::disconnected, this, trouble, Qt::QueuedConnection);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, trouble, Qt::QueuedConnection);

    // close() deletes the half-made socket and resets the Telnet state, so a failed open leaves
    // nothing behind.
    if (!connectSocket(*m_address, failure)) {
        close();
        return false;
    }
    // LowDelayOption turns off Nagle's algorithm, so short frames leave at once rather than being
    // held for more data.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    if (m_address->scheme == NetworkAddress::Scheme::Rfc2217) {
        if (!negotiate(failure)) {
            close();
            return false;
        }
        // The settings are applied and checked before m_open is set; a connection that dropped
        // during the wait counts as ConnectionLost, not as a refused setting.
        const ApplyResult applied = applyNow(settings);
        if (connectionGone()) {
            failure.kind = OpenFailure::ConnectionLost;
            failure.systemText = m_socket->errorString();
            close();
            return false;
        }
        if (!applied.ok) {
            failure.kind = OpenFailure::Other;
            failure.systemText = applied.refused + QLatin1String(": ") + applied.systemText;
            close();
            return false;
        }
    }
    // m_applied lets describe() report acknowledgements; for the socket scheme canSetLine() makes
    // describe() skip them.
    m_applied = true;
    m_open = true;
    // Bytes that came during negotiation wait in m_pending and are emitted from the event loop,
    // after the caller has the open's result.
    scheduleDelivery();
    return true;
}

bool NetworkTransport::connectSocket(const NetworkAddress& address, OpenFailure& failure) {
    // One deadline covers the lookup and every connect attempt together.
    const QDeadlineTimer deadline(ConnectTimeoutMs);
    QList<QHostAddress> candidates;
    QHostAddress literal;
    // A literal address skips the resolver.
    if (literal.setAddress(address.host)) {
        candidates << literal;
    } else {
        const std::optional<QHostInfo> info = lookUp(address.host, deadline);
        if (!info) {
            failure.kind = OpenFailure::TimedOut;
            failure.systemText = QStringLiteral("no answer from the name lookup within %1 s")
                                     .arg(ConnectTimeoutMs / 1000);
            return false;
        }
        if (info->error() != QHostInfo::NoError || info->addresses().isEmpty()) {
            failure.kind = OpenFailure::HostNotFound;
            failure.systemText = info->errorString();
            return false;
        }
        candidates = info->addresses();
    }
    // Addresses are tried in the resolver's order; each failure overwrites the reason, so the last
    // attempt's reason is reported.
    for (const QHostAddress& candidate : candidates) {
        if (deadline.hasExpired())
            break;
        m_socket->connectToHost(candidate, address.port);
        // At least 1 ms, so a nearly spent deadline still gets one short try.
        if (m_socket->waitForConnected(qMax(1, remainingMs(deadline))))
            return true;
        switch (m_socket->error()) {
        case QAbstractSocket::ConnectionRefusedError:
            failure.kind = OpenFailure::Refused;
            break;
        case QAbstractSocket::SocketTimeoutError:
            failure.kind = OpenFailure::TimedOut;
            break;
        case QAbstractSocket::HostNotFoundError:
            failure.kind = OpenFailure::HostNotFound;
            break;
        default:
            failure.kind = OpenFailure::Other;
            break;
        }
        failure.systemText = m_socket->errorString();
        m_socket->abort();
    }
    // Empty when the deadline ran out before the first attempt, which is then reported as a
    // timeout.
    if (failure.systemText.isEmpty()) {
        failure.kind = OpenFailure::TimedOut;
        failure.systemText =
            QStringLiteral("no connection within %1 s").arg(ConnectTimeoutMs / 1000);
    }
    return false;
}

bool NetworkTransport::negotiate(OpenFailure& failure) {
    // The negotiator's opening offers go out before anything is read; pump() then takes whatever
    // the server sent meanwhile.
    sendRaw(m_negotiator.start());
    QDeadlineTimer deadline(NegotiationTimeoutMs);
    bool shortened = false;
    pump();
    // Loops until COM-PORT is accepted and the negotiator reports every other option settled.
    while (!(m_negotiator.comPortAccepted() && m_negotiator.settled())) {
        if (m_negotiator.comPortRefused()) {
            failure.kind = OpenFailure::OptionRefused;
            failure.systemText =
                QStringLiteral("the server does not take the COM Port Control option");
            return false;
        }
        // Once COM-PORT is agreed, the rest of the talk only gets a short while.
        if (m_negotiator.comPortAccepted() && !shortened) {
            shortened = true;
            // qMin keeps the earlier deadline: with 3 s left it becomes 0.5 s, and with 0.2 s left
            // it stays 0.2 s.
            deadline = qMin(deadline, QDeadlineTimer(500));
        }
        // A false return with the connection up and time left only means no data yet, so the loop
        // checks again.
        if (!waitForMore(deadline)) {
            if (connectionGone()) {
                failure.kind = OpenFailure::ConnectionLost;
                failure.systemText = m_socket->errorString();
                return false;
            }
            if (deadline.hasExpired()) {
                // A server that accepted COM-PORT but left other options unsettled is still taken.
                if (m_negotiator.comPortAccepted())
                    return true;
                failure.kind = OpenFailure::TimedOut;
                failure.systemText =
                    QStringLiteral("no answer to the COM Port Control option within %1 s")
                        .arg(NegotiationTimeoutMs / 1000);
                return false;
            }
        }
    }
    return true;
}

void NetworkTransport::close() {
    // Bumped first, so queued readyRead, trouble and delivery callbacks of this socket find a
    // newer generation and return.
    ++m_generation;
    if (m_socket) {
        // abort() drops unsent bytes and closes without waiting.
        m_socket->abort();
        delete m_socket;
        m_socket = nullptr;
    }
    m_open = false;
    m_pending.clear();
    m_decoder.reset();
    // A fresh negotiator and fresh acknowledgements, so the next open starts the Telnet talk from
    // the beginning.
    m_negotiator = Negotiator();
    m_ack = Acknowledged();
    m_applied = false;
}

bool NetworkTransport::connectionGone() const {
    return !m_socket || m_socket->state() != QAbstractSocket::ConnectedState;
}

void NetworkTransport::sendRaw(const QByteArray& bytes) {
    if (bytes.isEmpty() || connectionGone())
        return;
    // flush() hands the bytes to the socket at once, so they leave during the blocking waits that
    // follow, not only on a later event loop pass.
    m_socket->write(bytes);
    m_socket->flush();
}

void NetworkTransport::pump() {
    // isReadable tests the device's open mode, not whether bytes are waiting.
    if (!m_socket || !m_socket->isReadable())
        return;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    // The socket scheme keeps the bytes as they are; only rfc2217 has Telnet commands to split
    // out.
    if (m_address->scheme == NetworkAddress::Scheme::Socket) {
        m_pending += bytes;
        return;
    }
    QList<Event> events;
    // Data bytes go into m_pending, and commands come out as events in the order they arrived.
    m_decoder.feed(bytes, m_pending, events);
    QByteArray answer;
    for (const Event& e : events) {
        switch (e.kind) {
        case Event::Kind::Will:
        case Event::Kind::Wont:
        case Event::Kind::Do:
        case Event::Kind::Dont:
            answer += m_negotiator.handle(e);
            break;
        case Event::Kind::ComPort:
            handleComPort(e);
            break;
        default:
            break;
        }
    }
    // All option answers from one read go out as a single write; sendRaw skips an empty one.
    sendRaw(answer);
}

void NetworkTransport::handleComPort(const Event& event) {
    // Only server replies, with a command at or above ServerOffset, are recorded; an empty payload
    // carries no value.
    if (event.command < comport::ServerOffset || event.payload.isEmpty())
        return;
    const quint8 first = quint8(event.payload[0]);
    switch (event.command - comport::ServerOffset) {
    case comport::SetBaudRate:
        // A speed reply needs at least four payload bytes; a shorter one leaves the speed
        // unacknowledged.
        if (event.payload.size() >= 4)
            m_ack.baud = ComPortNumber(event.payload);
        break;
    case comport::SetDataSize:
        m_ack.dataSize = first;
        break;
    case comport::SetParity:
        m_ack.parity = first;
        break;
    case comport::SetStopSize:
        m_ack.stopSize = first;
        break;
    case comport::SetControl:
        // A SET-CONTROL reply sets flow, DTR or RTS depending on its value; other values are
        // ignored.
        if (first >= comport::NoFlowControl && first <= comport::HardwareFlowControl)
            m_ack.flow = first;
        else if (first == comport::DtrOn || first == comport::DtrOff)
            m_ack.dtr = first;
        else if (first == comport::RtsOn || first == comport::RtsOff)
            m_ack.rts = first;
        break;
    default:
        break;
    }
}

bool NetworkTransport::waitForMore(QDeadlineTimer deadline) {
    if (connectionGone() || deadline.hasExpired())
        return false;
    // pump() runs even after the wait timed out, so bytes already buffered are not missed.
    const bool more = m_socket->waitForReadyRead(qMax(1, remainingMs(deadline)));
    pump();
    return more;
}

void NetworkTransport::deliver() {
    if (m_pending.isEmpty())
        return;
    QByteArray bytes;
    // swap empties m_pending before the signal, so a receiver that reads again or closes starts
    // from an empty buffer.
    bytes.swap(m_pending);
    Q_EMIT received(bytes);
}

void NetworkTransport::scheduleDelivery() {
    if (m_pending.isEmpty())
        return;
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // Checked when the call runs: a close or reopen in between cancels this delivery.
            if (generation == m_generation && m_open)
                deliver();
        },
        Qt::QueuedConnection);
}

void NetworkTransport::onReadable() {
    if (!m_open)
        return;
    pump();
    deliver();
    // The read may be the last one before the peer closed; a receiver of deliver() may already
    // have closed, hence the m_open check.
    if (m_open && connectionGone())
        reportLoss();
}

void NetworkTransport::onSocketTrouble() {
    if (m_open && connectionGone())
        reportLoss();
}

void NetworkTransport::reportLoss() {
    if (!m_open)
        return;
    LineLoss loss;
    // The error is read before pump() and deliver(), because a receiver of the data may close and
    // delete the socket.
    switch (m_socket->error()) {
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::UnknownSocketError: // a close with no error at all
        loss.kind = LineLoss::Kind::ConnectionClosed;
        break;
    case QAbstractSocket::NetworkError:
        loss.kind = LineLoss::Kind::ConnectionReset;
        break;
    default:
        loss.kind = LineLoss::Kind::Error;
        break;
    }
    loss.systemText = m_socket->errorString();
    // What arrived before the end is data like any other.
    pump();
    deliver();
    if (!m_open)
        return; // whoever took the bytes closed the port
    // Closed before the signal, so a handler of lost() finds the transport closed and may open it
    // again.
    close();
    Q_EMIT lost(loss);
}

bool NetworkTransport::write(const QByteArray& bytes) {
    if (!m_open)
        return false;
    if (connectionGone()) {
        reportLoss();
        return false;
    }
    // For rfc2217 the data passes through EscapeData for the Telnet stream; the socket scheme
    // sends it unchanged.
    sendRaw(m_address->scheme == NetworkAddress::Scheme::Rfc2217 ? EscapeData(bytes) : bytes);
    // A write can itself find the connection gone, and that is reported now rather than on the
    // next call.
    if (connectionGone()) {
        reportLoss();
        return false;
    }
    return true;
}

bool NetworkTransport::drain(QDeadlineTimer deadline) {
    if (!m_open)
        return false;
    // Waits only until Qt's write buffer is empty; nothing here tells what the system still holds.
    while (m_socket->bytesToWrite() > 0) {
        if (connectionGone()) {
            reportLoss();
            return false;
        }
        if (deadline.hasExpired())
            return false;
        const int left = remainingMs(deadline);
        // -1 from a never-expiring deadline waits without limit; otherwise the wait is at least 1
        // ms.
        m_socket->waitForBytesWritten(left < 0 ? -1 : qMax(1, left));
    }
    if (connectionGone()) {
        reportLoss();
        return false;
    }
    return true;
}

void NetworkTransport::discardInput() {
    if (!m_open)
        return;
    // What the system holds for the socket too, not only what Qt has read; bounded, as the
    // server may keep sending.
    pump();
    // waitForReadyRead(0) only picks up bytes already there, and at most 64 rounds run, so a
    // server that keeps sending cannot hold the call.
    for (int round = 0; round < 64 && !connectionGone() && m_socket->waitForReadyRead(0); ++round)
        pump();
    // Cleared after pumping, so option answers among the discarded bytes are still sent.
    m_pending.clear();
}

ApplyResult NetworkTransport::apply(const LineSettings& settings) {
    if (!m_open) {
        ApplyResult result;
        result.ok = false;
        result.refused = QStringLiteral("speed %1").arg(settings.baud);
        result.systemText = QStringLiteral("the port is not open");
        return result;
    }
    // A socket-scheme port has nothing to send, so a default result returns without contacting the
    // server.
    if (!canSetLine())
        return {};
    ApplyResult result = applyNow(settings);
    if (connectionGone()) {
        const QString why = m_socket->errorString();
        reportLoss();
        result.ok = false;
        result.refused = QStringLiteral("speed %1").arg(settings.baud);
        result.systemText = why;
        return result;
    }
    // Data that came in while waiting for acknowledgements is handed on from the event loop.
    scheduleDelivery();
    return result;
}

ApplyResult NetworkTransport::applyNow(const LineSettings& settings) {
    // Cleared so that only answers to this batch count.
    m_ack = Acknowledged();
    // The modem lines and flow control go first: when the framing is acknowledged, every
    // answer the server was going to give to those has come before it.
    sendRaw(SetControl(comport::NoFlowControl) + SetControl(comport::DtrOn) +
            SetControl(comport::RtsOn) + SetBaudRate(settings.baud) +
            SetDataSize(settings.byteSize) + SetParity(settings.parity) +
            SetStopSize(settings.stopBits));
    const QDeadlineTimer deadline(AcknowledgeTimeoutMs);
    pump();
    // Flow, DTR and RTS are not waited for; the four framing values are.
    while (!(m_ack.baud && m_ack.dataSize && m_ack.parity && m_ack.stopSize)) {
        // Leaves on timeout or a dropped connection; a wait that only returned without data tries
        // again.
        if (!waitForMore(deadline) && (deadline.hasExpired() || connectionGone()))
            break;
    }

    ApplyResult result;
    QStringList refused;
    QStringList why;
    const auto refuse = [&](const QString& setting, const QString& reason) {
        refused << setting;
        why << reason;
    };
    const QString speed = QStringLiteral("speed %1").arg(settings.baud);
    // Speed is the one setting refused when it goes unanswered; missing framing answers only
    // become notes.
    if (!m_ack.baud)
        refuse(speed, QStringLiteral("the server did not acknowledge it within %1 s")
                          .arg(AcknowledgeTimeoutMs / 1000));
    else if (*m_ack.baud != settings.baud)
        refuse(speed, QStringLiteral("the server answered speed %1").arg(*m_ack.baud));

    // An unanswered setting becomes a note, and a different answer becomes a refusal. For example,
    // asking for 8 data bits and getting 7 refuses "data bits 8" with "the server answered 7".
    const auto framing = [&](const std::optional<quint8>& ack, quint8 wanted, const QString& name,
                             const QString& wantedText, const QString& answeredText) {
        if (!ack)
            result.notes << name;
        else if (*ack != wanted)
            refuse(name + QLatin1Char(' ') + wantedText,
                   QStringLiteral("the server answered %1").arg(answeredText));
    };
    const quint8 dataSize = DataSizeValue(settings.byteSize);
    const quint8 parity = ParityValue(settings.parity);
    const quint8 stop = StopSizeValue(settings.stopBits);
    framing(m_ack.dataSize, dataSize, QStringLiteral("data bits"), QString::number(dataSize),
            m_ack.dataSize ? QString::number(*m_ack.dataSize) : QString());
    framing(m_ack.parity, parity, QStringLiteral("parity"), parityName(parity),
            m_ack.parity ? parityName(*m_ack.parity) : QString());
    framing(m_ack.stopSize, stop, QStringLiteral("stop bits"), stopText(stop),
            m_ack.stopSize ? stopText(*m_ack.stopSize) : QString());

    // Flow control left on would swallow the bytes 0x11 and 0x13 of our frames.
    if (!m_ack.flow)
        result.notes << QStringLiteral("flow control off");
    else if (*m_ack.flow != comport::NoFlowControl)
        refuse(QStringLiteral("flow control off"),
               QStringLiteral("the server answered SET-CONTROL %1").arg(*m_ack.flow));
    // DTR or RTS not confirmed on is only noted, never refused.
    if (m_ack.dtr != comport::DtrOn)
        result.notes << QStringLiteral("DTR");
    if (m_ack.rts != comport::RtsOn)
        result.notes << QStringLiteral("RTS");

    // Two refusals read as "speed 9600, parity even", with their reasons joined by "; ".
    if (!refused.isEmpty()) {
        result.ok = false;
        result.refused = refused.join(QStringLiteral(", "));
        result.systemText = why.join(QStringLiteral("; "));
    }
    return result;
}

QString NetworkTransport::describe() const {
    // The address is shown as given until a successful parse.
    const QString url = m_address ? m_address->url() : m_portName;
    if (!canSetLine())
        return url + QStringLiteral(": bytes only, line settings cannot be sent");
    if (!m_applied)
        return url;
    QStringList acknowledged;
    QStringList missing;
    const bool framing = m_ack.dataSize && m_ack.parity && m_ack.stopSize;
    if (m_ack.baud) {
        QString text = QStringLiteral("%1 baud").arg(*m_ack.baud);
        // With all three framing answers this gives a compact form such as "115200 baud 8N1".
        if (framing)
            text += QLatin1Char(' ') + QString::number(*m_ack.dataSize) +
                    parityLetter(*m_ack.parity) + stopText(*m_ack.stopSize);
        acknowledged << text;
    } else {
        missing << QStringLiteral("speed");
    }
    // Without the compact form, each framing value is listed as acknowledged or missing on its
    // own.
    if (!framing || !m_ack.baud) {
        if (m_ack.dataSize)
            acknowledged << QStringLiteral("%1 data bits").arg(*m_ack.dataSize);
        else
            missing << QStringLiteral("data bits");
        if (m_ack.parity)
            acknowledged << QStringLiteral("parity %1").arg(parityName(*m_ack.parity));
        else
            missing << QStringLiteral("parity");
        if (m_ack.stopSize)
            acknowledged << QStringLiteral("%1 stop bits").arg(stopText(*m_ack.stopSize));
        else
            missing << QStringLiteral("stop bits");
    }
    // An unanswered flow setting also counts as missing, since an empty optional differs from
    // NoFlowControl.
    if (m_ack.flow != comport::NoFlowControl)
        missing << QStringLiteral("flow control off");
    if (m_ack.dtr != comport::DtrOn)
        missing << QStringLiteral("DTR");
    if (m_ack.rts != comport::RtsOn)
        missing << QStringLiteral("RTS");

    QString text = url;
    if (!acknowledged.isEmpty())
        text += QStringLiteral(", ") + acknowledged.join(QStringLiteral(", ")) +
                QStringLiteral(" acknowledged");
    // Gives "url, speed not acknowledged" when nothing was acknowledged, and "url, 9600 baud
    // acknowledged; DTR not acknowledged" otherwise.
    if (!missing.isEmpty())
        text += (acknowledged.isEmpty() ? QStringLiteral(", ") : QStringLiteral("; ")) +
                missing.join(QStringLiteral(", ")) + QStringLiteral(" not acknowledged");
    return text;
}
