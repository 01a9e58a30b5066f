#include "BoardSession.h"

namespace vboard {

BoardSession::BoardSession(BoardPort* port, ReplyPolicy policy, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_board(std::move(policy)) {
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(100);
    connect(m_port, &BoardPort::received, this, &BoardSession::onReceived);
    connect(m_port, &BoardPort::failed, this, [this](const QString& error) {
        Q_EMIT status(QStringLiteral("port error: ") + error);
    });
    connect(&m_quiet, &QTimer::timeout, this, [this] { dispatch(m_board.lineQuiet()); });
}

void BoardSession::onReceived(const QByteArray& chunk) {
    if (m_tap)
        m_tap->record(LineTap::Kind::Received, chunk);
    if (peerSpeedMismatch() && m_strictSpeed) {
        Q_EMIT frameReceived(m_board.lose(
            chunk.size(), QStringLiteral("sent at %1 baud while the board listens at %2")
                              .arg(m_port->peerSpeed())
                              .arg(m_board.state().lineSpeed)));
        Q_EMIT changed();
        return;
    }
    m_quiet.start();
    dispatch(m_board.receive(chunk));
}

bool BoardSession::peerSpeedMismatch() {
    const int peer = m_port->peerSpeed();
    const int own = m_board.state().lineSpeed;
    if (peer <= 0 || peer == own) {
        m_reportedPeer = 0;
        return false;
    }
    if (peer != m_reportedPeer) // once per change, not per chunk
        Q_EMIT status(QStringLiteral("the tool's end runs at %1 baud, the board at %2: on a "
                                     "real line these bytes would be garbled")
                          .arg(peer)
                          .arg(own));
    m_reportedPeer = peer;
    return true;
}

void BoardSession::write(const QByteArray& bytes) {
    if (m_tap)
        m_tap->record(LineTap::Kind::Sent, bytes);
    m_port->write(bytes);
}

void BoardSession::dispatch(const QList<BoardEvent>& events) {
    for (const BoardEvent& e : events) {
        if (e.reply) {
            const QByteArray bytes = e.reply->bytes;
            if (e.reply->delayMs > 0)
                QTimer::singleShot(e.reply->delayMs, this, [this, bytes] { write(bytes); });
            else
                write(bytes);
        }
        Q_EMIT frameReceived(e);
        if (e.lineSpeed != m_port->speed()) {
            if (m_tap)
                m_tap->record(
                    LineTap::Kind::SpeedChanged,
                    QStringLiteral("%1 -> %2 baud").arg(m_port->speed()).arg(e.lineSpeed).toUtf8());
            m_port->setSpeed(e.lineSpeed);
            Q_EMIT status(QStringLiteral("line speed %1 baud").arg(e.lineSpeed));
        }
    }
    if (!events.isEmpty())
        Q_EMIT changed();
}

} // namespace vboard
