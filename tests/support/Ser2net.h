#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// A real ser2net (Debian's package) serving one device on a free loopback port: Telnet with
// COM Port Control, Telnet without it, or raw TCP. The fixture writes the configuration,
// starts `ser2net -n -d -c FILE`, waits until the port listens, and stops the server by its
// process id (SIGTERM, then SIGKILL) in stop() and the destructor.
class Ser2net {
public:
    enum class Mode { Rfc2217, Telnet, Raw };

    // `device` is the slave path of a pty (or any serial device); `line` ser2net's own
    // settings for it.
    Ser2net(const QString& device, Mode mode,
            const QString& line = QStringLiteral("9600n81,local"));
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // False when ser2net is missing or did not listen; why() says which.
    bool isRunning() const;
    QString why() const { return m_why; }
    quint16 port() const { return m_port; }
    // socket://127.0.0.1:PORT for Raw, else rfc2217://127.0.0.1:PORT.
    QString url() const;
    // Everything ser2net printed so far.
    QByteArray output();

    // The server goes away, and every connection with it.
    void stop();

private:
    bool listening() const;
    bool running() const;

    Mode m_mode;
    QTemporaryDir m_dir;
    QString m_log;
    mutable int m_pid = -1; // -1 once it has ended and was reaped
    quint16 m_port = 0;
    QString m_why;
};

// The client end of a TCP connection on loopback to `serverPort`, as the kernel sees it: what a
// test waits for instead of a fixed time (bytes arrived and not yet read, the server's FIN).
struct LoopbackClient {
    int state = 0;           // as /proc/net/tcp numbers it: 1 established, 8 close-wait
    qint64 receiveQueue = 0; // bytes received and not yet read by the client
};
std::optional<LoopbackClient> LoopbackClientOf(quint16 serverPort);
