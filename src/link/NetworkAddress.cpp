#include "link/NetworkAddress.h"

#include <QHostAddress>

namespace {

const QString Rfc2217Scheme = QStringLiteral("rfc2217");
const QString SocketScheme = QStringLiteral("socket");

// Only ASCII letters, digits, '-', '.' and '_' pass; isLetterOrNumber alone would also pass
// non-ASCII letters.
bool isHostNameChar(QChar c) {
    return (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('-') ||
           c == QLatin1Char('.') || c == QLatin1Char('_');
}

} // namespace

// Only the separator is looked at; the scheme is checked later by ParseNetworkPortName.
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
    // Returns nullopt, so each refusal is a single return statement.
    const auto refuse = [&](OpenFailure::Kind kind, const QString& why) {
        failure.kind = kind;
        failure.systemText = why;
        return std::nullopt;
    };
    const QString trimmed = name.trimmed();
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
    // For "[::1]:23" the host is "::1" and portText is "23"; anything other than ':' right after
    // ']' is refused.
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
        // The last colon splits, so "::1:23" gives host "::1", which fails the host character
        // check.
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
    // More than five characters counts as not digits, so toUInt never sees an overlong value,
    // while "00023" still reads as 23.
    bool digits = portText.size() <= 5;
    for (QChar c : portText)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const uint port = digits ? portText.toUInt() : 0;
    if (port < 1 || port > 65535)
        return refuse(OpenFailure::BadAddress,
                      QStringLiteral("port \"%1\" is not 1 to 65535").arg(portText));
    address.port = quint16(port);
    // Reset again so that a success leaves no path or reason behind.
    failure = OpenFailure{};
    return address;
}

// Case is ignored and one trailing dot is allowed: "Foo.INVALID." matches, while "invalid.example"
// does not.
bool IsInvalidHostName(const QString& host) {
    QString h = host.toLower();
    if (h.endsWith(QLatin1Char('.')))
        h.chop(1);
    return h == QLatin1String("invalid") || h.endsWith(QLatin1String(".invalid"));
}
