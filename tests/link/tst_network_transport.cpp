#include "link/NetworkTransport.h"
#include "support/Hex.h"
#include "support/PtyPair.h"
#include "support/Ser2net.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

Q_DECLARE_METATYPE(OpenFailure::Kind)
Q_DECLARE_METATYPE(Ser2net::Mode)

namespace {

QByteArray allBytes() {
    QByteArray b(256, '\0');
    for (int i = 0; i < 256; ++i)
        b[i] = char(i);
    return b;
}

QByteArray pattern(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(i * 37 + i / 256);
    return b;
}

// What `received` hands on until `count` bytes have come or `timeoutMs` has passed.
QByteArray receive(QSignalSpy& spy, qsizetype count, int timeoutMs = 5000) {
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        while (!spy.isEmpty())
            out += spy.takeFirst().at(0).toByteArray();
        if (out.size() >= count || clock.elapsed() >= timeoutMs)
            return out;
        spy.wait(int(qMax<qint64>(1, timeoutMs - clock.elapsed())));
    }
}

QString failureText(const OpenFailure& f) {
    return QStringLiteral("kind %1, %2: %3").arg(int(f.kind)).arg(f.path, f.systemText);
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A peer on a thread of its own that agrees to COM-PORT and answers the first settings it is
// sent with `answer`: the one server the tests script, for what no real server in front of a
// pty does (answer a setting with another value, or not answer the speed at all).
class ScriptedPeer {
public:
    explicit ScriptedPeer(const QByteArray& answer) {
        std::promise<quint16> port;
        auto listening = port.get_future();
        m_thread.reset(QThread::create([answer, &port] {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost, 0);
            port.set_value(server.serverPort());
            if (!server.waitForNewConnection(10000))
                return;
            QTcpSocket* socket = server.nextPendingConnection();
            socket->write(QByteArray::fromHex("FFFD2CFFFB00FFFD00FFFB03FFFD03"));
            socket->waitForBytesWritten(1000);
            QByteArray heard;
            QDeadlineTimer deadline(10000);
            while (!heard.contains(QByteArray::fromHex("FFFA2C01")) && !deadline.hasExpired() &&
                   socket->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                heard += socket->readAll();
            socket->write(answer);
            socket->waitForBytesWritten(1000);
            while (socket->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
                socket->waitForReadyRead(100);
        }));
        m_thread->start();
        m_port = listening.get();
    }
    ~ScriptedPeer() { m_thread->wait(); }
    QString url() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_port); }

private:
    std::unique_ptr<QThread> m_thread;
    quint16 m_port = 0;
};

// Runs calls on a worker thread and waits for them. The call crosses under a mutex of our own
// and a queued signal without arguments only wakes the worker: ThreadSanitizer cannot see
// Qt's event queue hand anything over.
class WorkerCalls : public QObject {
    Q_OBJECT

public:
    WorkerCalls() {
        connect(this, &WorkerCalls::posted, this, &WorkerCalls::runPosted, Qt::QueuedConnection);
    }
    void run(std::function<void()> call) {
        {
            std::lock_guard lock(m_mutex);
            m_call = std::move(call);
            m_done = false;
        }
        Q_EMIT posted();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done; });
    }

    // Worker thread, directly from QThread::finished: the last of its use of this object.
    void threadFinished() {
        std::lock_guard lock(m_mutex);
        m_threadFinished = true;
        m_changed.notify_all();
    }
    // Main thread, after QThread::quit(): once this returns, the object may go.
    void waitThreadFinished() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_threadFinished; });
    }

Q_SIGNALS:
    void posted();

private:
    void runPosted() {
        std::function<void()> call;
        {
            std::lock_guard lock(m_mutex);
            call = std::move(m_call);
        }
        if (call)
            call();
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_call;
    bool m_done = false;
    bool m_threadFinished = false;
};

// A pty with a ser2net in front of it and the transport open on it.
struct Bench {
    explicit Bench(Ser2net::Mode mode)
        : server(pty.slavePath(), mode)
        , transport(server.url()) {}
    bool open(const LineSettings& settings = LineSettings()) {
        if (!server.isRunning()) {
            qWarning("%s", qPrintable(server.why()));
            return false;
        }
        OpenFailure failure;
        if (transport.open(settings, failure))
            return true;
        qWarning("open failed: %s\n%s", qPrintable(failureText(failure)),
                 server.output().constData());
        return false;
    }
    PtyPair pty;
    Ser2net server;
    NetworkTransport transport;
};

} // namespace

class TestNetworkTransport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void portNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("rfc2217");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("hostPort");
        QTest::newRow("rfc2217, IPv4")
            << "rfc2217://127.0.0.1:4001" << true << "127.0.0.1" << 4001 << "127.0.0.1:4001";
        QTest::newRow("socket, name") << "socket://gate-7.example:2000" << false << "gate-7.example"
                                      << 2000 << "gate-7.example:2000";
        QTest::newRow("IPv6 in brackets")
            << "rfc2217://[::1]:65535" << true << "::1" << 65535 << "[::1]:65535";
        QTest::newRow("scheme in capitals, blanks around")
            << " RFC2217://host:1 " << true << "host" << 1 << "host:1";
    }
    void portNames() {
        QFETCH(QString, name);
        QFETCH(bool, rfc2217);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, hostPort);
        QVERIFY(IsNetworkPortName(name));
        OpenFailure failure;
        const auto address = ParseNetworkPortName(name, failure);
        QVERIFY2(address, qPrintable(failureText(failure)));
        QCOMPARE(address->scheme == NetworkAddress::Scheme::Rfc2217, rfc2217);
        QCOMPARE(address->host, host);
        QCOMPARE(int(address->port), port);
        QCOMPARE(address->hostPort(), hostPort);
        QVERIFY(!IsNetworkPortName(QStringLiteral("/dev/ttyUSB0")));
        QVERIFY(!IsNetworkPortName(QStringLiteral("COM1")));
    }

    // Every way an open can fail, each with its kind; FREE stands for a loopback port nobody
    // listens on.
    void openFailures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<OpenFailure::Kind>("kind");
        QTest::addColumn<QString>("path");
        QTest::newRow("no port") << "rfc2217://127.0.0.1" << OpenFailure::BadAddress
                                 << "rfc2217://127.0.0.1";
        QTest::newRow("empty port")
            << "rfc2217://127.0.0.1:" << OpenFailure::BadAddress << "rfc2217://127.0.0.1:";
        QTest::newRow("port 0") << "rfc2217://127.0.0.1:0" << OpenFailure::BadAddress
                                << "rfc2217://127.0.0.1:0";
        QTest::newRow("port 70000")
            << "socket://127.0.0.1:70000" << OpenFailure::BadAddress << "socket://127.0.0.1:70000";
        QTest::newRow("port not a number")
            << "rfc2217://127.0.0.1:40a" << OpenFailure::BadAddress << "rfc2217://127.0.0.1:40a";
        QTest::newRow("empty host")
            << "rfc2217://:4000" << OpenFailure::BadAddress << "rfc2217://:4000";
        QTest::newRow("IPv6 without brackets")
            << "rfc2217://::1:4000" << OpenFailure::BadAddress << "rfc2217://::1:4000";
        QTest::newRow("junk in the host")
            << "socket://a b/c:4000" << OpenFailure::BadAddress << "socket://a b/c:4000";
        QTest::newRow("unknown scheme") << "foo://x:1" << OpenFailure::UnknownScheme << "foo://x:1";
        QTest::newRow("host does not resolve")
            << "rfc2217://no-such-board.invalid:4000" << OpenFailure::HostNotFound
            << "no-such-board.invalid:4000";
        QTest::newRow("nothing listens, rfc2217")
            << "rfc2217://127.0.0.1:FREE" << OpenFailure::Refused << "127.0.0.1:FREE";
        QTest::newRow("nothing listens, socket")
            << "socket://127.0.0.1:FREE" << OpenFailure::Refused << "127.0.0.1:FREE";
    }
    void openFailures() {
        QFETCH(QString, name);
        QFETCH(OpenFailure::Kind, kind);
        QFETCH(QString, path);
        const QString port = QString::number(freePort());
        name.replace(QLatin1String("FREE"), port);
        path.replace(QLatin1String("FREE"), port);
        NetworkTransport transport(name);
        QSignalSpy lost(&transport, &Transport::lost);
        OpenFailure failure;
        QVERIFY(!transport.open(LineSettings(), failure));
        QCOMPARE(failure.kind, kind);
        QCOMPARE(failure.path, path);
        QVERIFY(!failure.systemText.isEmpty());
        QVERIFY(!transport.isOpen());
        QVERIFY(!transport.write("x"));
        QCOMPARE(lost.count(), 0);
    }

    // A peer that takes the connection and never says a word: the open gives up at its bound.
    void silentPeerTimesOut() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        NetworkTransport transport(
            QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort()));
        OpenFailure failure;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!transport.open(LineSettings(), failure));
        QCOMPARE(failure.kind, OpenFailure::TimedOut);
        QVERIFY2(clock.elapsed() >= NetworkTransport::NegotiationTimeoutMs - 500 &&
                     clock.elapsed() < NetworkTransport::NegotiationTimeoutMs + 3000,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!transport.isOpen());
    }

    // A Telnet server without COM Port Control refuses the option: no line could be set.
    void telnetWithoutComPortIsRefused() {
        Bench bench(Ser2net::Mode::Telnet);
        QVERIFY2(bench.server.isRunning(), qPrintable(bench.server.why()));
        OpenFailure failure;
        QVERIFY(!bench.transport.open(LineSettings(), failure));
        QCOMPARE(failure.kind, OpenFailure::OptionRefused);
        QCOMPARE(failure.path, QStringLiteral("127.0.0.1:%1").arg(bench.server.port()));
    }

    // A speed the server does not take fails the open, naming it; so does no answer to it.
    void speedNotTakenFailsTheOpen_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("systemText");
        QTest::newRow("answered with another speed")
            << QByteArray::fromHex("FFFA2C6500009600FFF0FFFA2C6608FFF0FFFA2C6701FFF0FFFA2C6801FFF0")
            << "speed 9600: the server answered speed 38400";
        QTest::newRow("answered with other framing")
            << QByteArray::fromHex("FFFA2C6500002580FFF0FFFA2C6607FFF0FFFA2C6701FFF0FFFA2C6801FFF0")
            << "data bits 8: the server answered 7";
        QTest::newRow("flow control left on")
            << QByteArray::fromHex("FFFA2C6902FFF0FFFA2C6500002580FFF0FFFA2C6608FFF0FFFA2C6701FFF0"
                                   "FFFA2C6801FFF0")
            << "flow control off: the server answered SET-CONTROL 2";
        QTest::newRow("framing only, the speed never answered")
            << QByteArray::fromHex("FFFA2C6608FFF0FFFA2C6701FFF0FFFA2C6801FFF0")
            << "speed 9600: the server did not acknowledge it within 2 s";
    }
    void speedNotTakenFailsTheOpen() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, systemText);
        ScriptedPeer peer(answer);
        NetworkTransport transport(peer.url());
        OpenFailure failure;
        QVERIFY(!transport.open(LineSettings(), failure));
        QCOMPARE(failure.kind, OpenFailure::Other);
        QCOMPARE(failure.systemText, systemText);
        QVERIFY(!transport.isOpen());
    }

    // As the serial component uses it: created here, moved to a worker thread and called there
    // only, its signals taken on that thread.
    void worksOnAWorkerThread() {
        PtyPair pty;
        Ser2net server(pty.slavePath(), Ser2net::Mode::Rfc2217);
        QVERIFY2(server.isRunning(), qPrintable(server.why()));
        QThread worker;
        auto* transport = new NetworkTransport(server.url());
        WorkerCalls calls;
        transport->moveToThread(&worker);
        calls.moveToThread(&worker);
        connect(&worker, &QThread::finished, &calls, &WorkerCalls::threadFinished,
                Qt::DirectConnection);
        std::mutex mutex;
        QByteArray received;
        int lost = 0;
        connect(
            transport, &Transport::received, transport,
            [&](const QByteArray& bytes) {
                std::lock_guard lock(mutex);
                received += bytes;
            },
            Qt::DirectConnection);
        connect(
            transport, &Transport::lost, transport,
            [&] {
                std::lock_guard lock(mutex);
                ++lost;
            },
            Qt::DirectConnection);
        const auto until = [&](const std::function<bool()>& done) {
            const QDeadlineTimer deadline(5000);
            for (;;) {
                {
                    std::lock_guard lock(mutex);
                    if (done())
                        return true;
                }
                if (deadline.hasExpired())
                    return false;
                QThread::msleep(10);
            }
        };
        worker.start();

        bool opened = false;
        calls.run([&] {
            OpenFailure failure;
            opened =
                transport->open(LineSettings(), failure) && transport->write(hexBytes("FF 01 FF"));
        });
        QVERIFY(opened);
        QCOMPARE(spacedHex(pty.read(3)), QByteArray("FF 01 FF"));
        pty.write(hexBytes("02 FF 03"));
        QVERIFY(until([&] { return received.size() >= 3; }));
        QCOMPARE(spacedHex(received), QByteArray("02 FF 03"));
        server.stop();
        QVERIFY(until([&] { return lost > 0; }));
        bool closed = false;
        calls.run([&] {
            closed = !transport->isOpen() && !transport->write("x");
            delete transport;
        });
        QVERIFY(closed);
        worker.quit();
        calls.waitThreadFinished();
        worker.wait();
        QCOMPARE(lost, 1);
    }

    // Byte-exact both ways, 0xFF included, whatever the server's Telnet layer does with it.
    void bytesPassBothWays_data() {
        QTest::addColumn<Ser2net::Mode>("mode");
        QTest::addColumn<QByteArray>("bytes");
        for (const auto& [mode, name] : {std::pair{Ser2net::Mode::Rfc2217, "rfc2217"},
                                         std::pair{Ser2net::Mode::Raw, "socket"}}) {
            QTest::addRow("%s, FF00FF", name) << mode << hexBytes("FF 00 FF");
            QTest::addRow("%s, 0..255", name) << mode << allBytes();
            QTest::addRow("%s, a run of FF", name) << mode << QByteArray(300, '\xFF');
            QTest::addRow("%s, Telnet commands as data", name)
                << mode << hexBytes("FF FA 2C 01 00 00 25 80 FF F0 FF FB 2C 0D 00 0D 0A 11 13");
            QTest::addRow("%s, 8 KiB", name) << mode << pattern(8192);
        }
    }
    void bytesPassBothWays() {
        QFETCH(Ser2net::Mode, mode);
        QFETCH(QByteArray, bytes);
        Bench bench(mode);
        QVERIFY(bench.open());
        QSignalSpy received(&bench.transport, &Transport::received);
        QVERIFY(bench.transport.write(bytes));
        QVERIFY(bench.transport.drain(QDeadlineTimer(5000)));
        QCOMPARE(spacedHex(bench.pty.read(int(bytes.size()))), spacedHex(bytes));
        bench.pty.write(bytes);
        QCOMPARE(spacedHex(receive(received, bytes.size())), spacedHex(bytes));
        QVERIFY(bench.pty.readUntilQuiet(200).isEmpty()); // no option talk reached the line
    }

    // The speed goes to the device behind the server, and back.
    void speedReachesTheDevice() {
        Bench bench(Ser2net::Mode::Rfc2217);
        QVERIFY(bench.open());
        QVERIFY(bench.transport.canSetLine());
        QCOMPARE(bench.pty.slaveBaud(), 9600u);
        QCOMPARE(bench.transport.describe(),
                 bench.server.url() + QStringLiteral(", 9600 baud 8N1 acknowledged; DTR, RTS not "
                                                     "acknowledged"));
        for (quint32 baud : {115200u, 9600u}) {
            LineSettings settings;
            settings.baud = baud;
            const ApplyResult result = bench.transport.apply(settings);
            QVERIFY2(result.ok,
                     qPrintable(result.refused + QLatin1String(": ") + result.systemText));
            // A pty has no modem lines: the server leaves them unanswered.
            QCOMPARE(result.notes, QStringList({QStringLiteral("DTR"), QStringLiteral("RTS")}));
            QCOMPARE(bench.pty.slaveBaud(), baud);
            QVERIFY(bench.transport.describe().contains(
                QStringLiteral(", %1 baud 8N1 acknowledged").arg(baud)));
        }
    }

    // Speed and stop bits reach the pty; data size and parity are acknowledged by the server,
    // but a Linux pty keeps CS8 without parity whatever it is told.
    void framingIsAcknowledged() {
        Bench bench(Ser2net::Mode::Rfc2217);
        QVERIFY(bench.open());
        LineSettings settings;
        settings.baud = 19200;
        settings.byteSize = TByteSize::_7;
        settings.parity = TParity::Odd;
        settings.stopBits = TStopBits::_2;
        const ApplyResult result = bench.transport.apply(settings);
        QVERIFY2(result.ok, qPrintable(result.refused + QLatin1String(": ") + result.systemText));
        const termios t = bench.pty.slaveSettings();
        QVERIFY(t.c_cflag & CSTOPB);
        QVERIFY(!(t.c_iflag & (IXON | IXOFF))); // 0x11 and 0x13 stay data
        QVERIFY(!(t.c_cflag & CRTSCTS));
        QCOMPARE(bench.pty.slaveBaud(), 19200u);
        QVERIFY(bench.transport.describe().contains(QLatin1String("19200 baud 7O2 acknowledged")));
    }

    // Bytes the board sends while the settings are being acknowledged are handed on, in order.
    void dataDuringApplyIsKept() {
        Bench bench(Ser2net::Mode::Rfc2217);
        QVERIFY(bench.open());
        QSignalSpy received(&bench.transport, &Transport::received);
        const QByteArray bytes = pattern(3000);
        bench.pty.write(bytes.left(1000));
        LineSettings fast;
        fast.baud = 115200;
        QVERIFY(bench.transport.apply(fast).ok);
        bench.pty.write(bytes.mid(1000, 1000));
        QVERIFY(bench.transport.apply(LineSettings()).ok);
        bench.pty.write(bytes.mid(2000));
        QCOMPARE(spacedHex(receive(received, bytes.size())), spacedHex(bytes));
    }

    void discardDropsWhatWasNotHandedOn_data() {
        QTest::addColumn<Ser2net::Mode>("mode");
        QTest::newRow("rfc2217") << Ser2net::Mode::Rfc2217;
        QTest::newRow("socket") << Ser2net::Mode::Raw;
    }
    void discardDropsWhatWasNotHandedOn() {
        QFETCH(Ser2net::Mode, mode);
        Bench bench(mode);
        QVERIFY(bench.open());
        QSignalSpy received(&bench.transport, &Transport::received);
        bench.pty.write(hexBytes("01 02 FF 03"));
        QThread::msleep(300); // on its way to us, not handed on: no event loop ran
        bench.transport.discardInput();
        bench.pty.write(hexBytes("AA FF 55"));
        QCOMPARE(spacedHex(receive(received, 3)), QByteArray("AA FF 55"));
        // The Telnet layer kept its footing: the speed is still acknowledged.
        if (mode == Ser2net::Mode::Rfc2217)
            QVERIFY(bench.transport.apply(LineSettings()).ok);
    }

    // A raw TCP port carries bytes and nothing else: no setting reaches the device.
    void socketCarriesBytesOnly() {
        Bench bench(Ser2net::Mode::Raw);
        QVERIFY(bench.open());
        QVERIFY(!bench.transport.canSetLine());
        QCOMPARE(bench.transport.describe(),
                 bench.server.url() + QStringLiteral(": bytes only, line settings cannot be sent"));
        QTRY_COMPARE(bench.pty.slaveBaud(), 9600u); // ser2net's own setting, once it opened
        LineSettings fast;
        fast.baud = 115200;
        QVERIFY(bench.transport.apply(fast).ok);
        QTest::qWait(300);
        QCOMPARE(bench.pty.slaveBaud(), 9600u);
    }

    // The server goes away: one `lost`, the port closed, nothing more after it.
    void serverGoneIsLostOnce_data() {
        QTest::addColumn<Ser2net::Mode>("mode");
        QTest::newRow("rfc2217") << Ser2net::Mode::Rfc2217;
        QTest::newRow("socket") << Ser2net::Mode::Raw;
    }
    void serverGoneIsLostOnce() {
        QFETCH(Ser2net::Mode, mode);
        Bench bench(mode);
        QVERIFY(bench.open());
        QSignalSpy lost(&bench.transport, &Transport::lost);
        bench.server.stop();
        QVERIFY(lost.wait(5000));
        const auto loss = lost.at(0).at(0).value<LineLoss>();
        QVERIFY2(loss.kind == LineLoss::Kind::ConnectionClosed ||
                     loss.kind == LineLoss::Kind::ConnectionReset,
                 qPrintable(loss.systemText));
        QVERIFY(!loss.systemText.isEmpty());
        QVERIFY(!bench.transport.isOpen());
        QVERIFY(!bench.transport.write("x"));
        QVERIFY(!bench.transport.drain(QDeadlineTimer(100)));
        QVERIFY(!bench.transport.apply(LineSettings()).ok);
        QTest::qWait(300);
        QCOMPARE(lost.count(), 1);
    }

    // A write into a connection the server has dropped reports the loss itself.
    void writeAfterServerGoneReportsLoss() {
        Bench bench(Ser2net::Mode::Raw);
        QVERIFY(bench.open());
        QSignalSpy lost(&bench.transport, &Transport::lost);
        bench.server.stop();
        QThread::msleep(300); // no event loop: nothing has told the transport yet
        bool written = true;
        for (int i = 0; i < 50 && written; ++i) {
            written = bench.transport.write(QByteArray(1024, 'x')) &&
                      bench.transport.drain(QDeadlineTimer(1000));
            QThread::msleep(10);
        }
        QVERIFY(!written);
        QCOMPARE(lost.count(), 1);
        QTest::qWait(200);
        QCOMPARE(lost.count(), 1);
    }

    // Closing and opening again gives a fresh connection on which everything works.
    void reopens() {
        Bench bench(Ser2net::Mode::Rfc2217);
        QVERIFY(bench.open());
        bench.transport.close();
        bench.transport.close();
        QVERIFY(!bench.transport.isOpen());
        QVERIFY(bench.open());
        QSignalSpy received(&bench.transport, &Transport::received);
        QVERIFY(bench.transport.write(hexBytes("FF 10")));
        QCOMPARE(spacedHex(bench.pty.read(2)), QByteArray("FF 10"));
        bench.pty.write(hexBytes("20 FF"));
        QCOMPARE(spacedHex(receive(received, 2)), QByteArray("20 FF"));
    }
};

QTEST_MAIN(TestNetworkTransport)
#include "tst_network_transport.moc"
