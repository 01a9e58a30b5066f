/*
 * Raw TCP with nothing added: incoming bytes go to data unchanged, the open completes on connect,
 * and a line change is only reported, refused when the port is not open.
 */
#include "link/SocketTransport.h"

void SocketTransport::apply(const LineSettings& settings) {
    ApplyResult result;
    if (!isOpen()) {
        result.ok = false;
        result.refused = QStringLiteral("speed %1").arg(settings.baud);
        result.systemText = QStringLiteral("the port is not open");
    }
    Q_EMIT applied(result);
}

QString SocketTransport::describe() const {
    return address().url() + QStringLiteral(": bytes only, line settings cannot be sent");
}

void SocketTransport::connected(const LineSettings& /*settings*/) {
    openDone();
}

void SocketTransport::takeIn(const QByteArray& bytes, QByteArray& data) {
    data += bytes;
}
