#pragma once

#include "link/Transport.h"

#include <QString>

#include <optional>

// True for a port name that names a port behind a serial server (anything with "://").
bool IsNetworkPortName(const QString& name);

// A network port name taken apart: rfc2217://HOST:PORT or socket://HOST:PORT, HOST a name,
// an IPv4 address or a bracketed IPv6 address.
struct NetworkAddress {
    enum class Scheme { Rfc2217, Socket };
    Scheme scheme = Scheme::Rfc2217;
    QString host; // without brackets
    quint16 port = 0;

    QString hostPort() const; // HOST:PORT, an IPv6 address in brackets
    QString url() const;
};

// Nothing on failure, with `failure` filled (BadAddress or UnknownScheme, path the name).
std::optional<NetworkAddress> ParseNetworkPortName(const QString& name, OpenFailure& failure);

// A name under .invalid, which never resolves (RFC 6761): refused without asking anyone.
bool IsInvalidHostName(const QString& host);
