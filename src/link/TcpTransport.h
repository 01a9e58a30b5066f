#pragma once

#include "link/NetworkAddress.h"
#include "link/Transport.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

class HostLookup;
class QTcpSocket;
class QTimer;

// What every port behind a serial server shares, whatever the connection carries: the name
// lookup, the connection, the keep-alive that finds a server gone silent, the loss, and the
// bytes both ways. Each kind (socket://, rfc2217://) says what it sends and takes, and when
// its open is complete. Everything runs from the event loop of the thread the object lives in
// (the serial component's worker thread); only drain() waits, and not longer than told.
class TcpTransport : public Transport {
    Q_OBJECT

public:
    // The name lookup and the connection together.
    static constexpr int ConnectTimeoutMs = 5000;
    // A server that stops answering is a loss within 15 s, idle or sending: keep-alive probes
    // after 5 s of silence, 2 s apart, the third unanswered ends it; data unacknowledged for
    // 10 s ends it too.
    static constexpr int KeepIdleS = 5;
    static constexpr int KeepIntervalS = 2;
    static constexpr int KeepCount = 3;
    static constexpr int UserTimeoutMs = 10000;

    explicit TcpTransport(NetworkAddress address, QObject* parent = nullptr);
    ~TcpTransport() override;

    void open(const LineSettings& settings) final;
    void close() final;
    bool isOpen() const final { return m_open; }
    bool write(const QByteArray& bytes) final;
    bool drain(QDeadlineTimer deadline) final;
    void discardInput() final;

    const NetworkAddress& address() const { return m_address; }

protected:
    // The connection is up: the kind goes on with its open and ends it with openDone() or
    // failOpen().
    virtual void connected(const LineSettings& settings) = 0;
    // Bytes from the server: the data among them appended to `data`, the kind's own talk
    // answered. May fail the line or the open.
    virtual void takeIn(const QByteArray& bytes, QByteArray& data) = 0;
    // What the server is sent for data bytes.
    virtual QByteArray encode(const QByteArray& data) const = 0;
    // The connection is gone or about to be: the kind forgets what it held of it.
    virtual void reset() = 0;

    void openDone();
    void failOpen(OpenFailure::Kind kind, const QString& why);
    bool opening() const { return m_opening; }
    // The kind's own talk: goes at once, also while data is held.
    void sendRaw(const QByteArray& bytes);
    // While held, data bytes are kept in order and go once released.
    void holdOutput(bool hold);
    bool outputHeld() const { return m_held; }
    // The open line failed: hands on what had arrived, closes, and says so once.
    void fail(const LineLoss& loss);

private:
    void lookedUp(const QList<QHostAddress>& addresses, const QString& error);
    void connectNext();
    void socketConnected();
    void socketTrouble();
    void readable();
    void openTimedOut();
    // Reads what the socket holds into the kind; false when the transport closed meanwhile.
    bool pump();
    void deliver();
    void scheduleDelivery();
    void sendData(const QByteArray& data);
    bool connectionGone() const;
    LineLoss lossOfSocket() const;
    void closeConnection();

    NetworkAddress m_address;
    LineSettings m_settings;
    HostLookup* m_lookup;
    QTimer* m_openTimer;
    QTcpSocket* m_socket = nullptr;
    QList<QHostAddress> m_candidates;
    OpenFailure m_lastFailure; // why the last address tried did not connect
    quint64 m_generation = 0;  // tells a closed socket's queued signals from the open one's
    bool m_opening = false;
    bool m_connected = false;
    bool m_open = false;
    bool m_held = false;
    QByteArray m_heldData; // data bytes held back, not yet encoded
    QByteArray m_pending;  // data bytes not yet handed on
};
