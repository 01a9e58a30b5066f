#pragma once

#include "link/TcpTransport.h"

// socket://HOST:PORT: raw TCP, bytes only. The server's line stays at whatever it was set up
// with; the open is complete once connected.
class SocketTransport : public TcpTransport {
    Q_OBJECT

public:
    using TcpTransport::TcpTransport;

    // Nothing reaches the far end: a result with nothing refused, at once.
    void apply(const LineSettings& settings) override;
    bool canSetLine() const override { return false; }
    QString describe() const override;

protected:
    void connected(const LineSettings& settings) override;
    void takeIn(const QByteArray& bytes, QByteArray& data) override;
    QByteArray encode(const QByteArray& data) const override { return data; }
    void reset() override {}
};
