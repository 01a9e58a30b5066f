#pragma once

#include "link/Telnet.h"
#include "link/Transport.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <optional>

class QTcpSocket;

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

// A port behind a serial server: rfc2217:// speaks Telnet with the COM Port Control option and
// sets the line at the far end; socket:// carries bytes only.
//
// Every call blocks the calling thread for a bounded time, so it belongs on the serial
// component's worker thread (or a test's own thread), never the GUI thread. The object must
// live in the thread that calls it: create it there or moveToThread() it before open(). That
// thread's event loop delivers `received` and `lost` between calls; bytes that arrive during
// a call are kept and handed on, in order, once the loop runs again.
class NetworkTransport : public Transport {
    Q_OBJECT

public:
    static constexpr int ConnectTimeoutMs = 5000;     // resolving and connecting
    static constexpr int NegotiationTimeoutMs = 5000; // the server's answer to COM-PORT
    static constexpr int AcknowledgeTimeoutMs = 2000; // the server's answer to the settings

    explicit NetworkTransport(const QString& portName, QObject* parent = nullptr);
    ~NetworkTransport() override;

    // A failed apply() of the first settings fails the open too (Other, with the refusal).
    bool open(const LineSettings& settings, OpenFailure& failure) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    bool write(const QByteArray& bytes) override;
    bool drain(QDeadlineTimer deadline) override;
    void discardInput() override;
    ApplyResult apply(const LineSettings& settings) override;
    bool canSetLine() const override;
    QString describe() const override;

    QString portName() const { return m_portName; }

private:
    // What the server said to the last settings sent.
    struct Acknowledged {
        std::optional<quint32> baud;
        std::optional<quint8> dataSize;
        std::optional<quint8> parity;
        std::optional<quint8> stopSize;
        std::optional<quint8> flow;
        std::optional<quint8> dtr;
        std::optional<quint8> rts;
    };

    bool connectSocket(const NetworkAddress& address, OpenFailure& failure);
    bool negotiate(OpenFailure& failure);
    // Sends the settings and waits for the answers; leaves a lost connection to the caller.
    ApplyResult applyNow(const LineSettings& settings);
    // Reads what the socket holds: data kept for `received`, option talk answered.
    void pump();
    // Waits for more bytes until `deadline`; false when none came or the connection failed.
    bool waitForMore(QDeadlineTimer deadline);
    void deliver();
    // Hands on, from the event loop, what a blocking call kept.
    void scheduleDelivery();
    void onReadable();
    void onSocketTrouble();
    // Closes and emits `lost` once, after handing on what had arrived.
    void reportLoss();
    bool connectionGone() const;
    void sendRaw(const QByteArray& bytes);
    void handleComPort(const telnet::Event& event);

    QString m_portName;
    std::optional<NetworkAddress> m_address;
    QTcpSocket* m_socket = nullptr;
    quint64 m_generation = 0; // tells a closed socket's queued signals from the open one's
    bool m_open = false;
    telnet::Decoder m_decoder;
    telnet::Negotiator m_negotiator;
    QByteArray m_pending; // data bytes not yet handed on
    Acknowledged m_ack;
    bool m_applied = false;
};
