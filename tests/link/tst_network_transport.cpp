#include "link/Comm.h"
#include "link/NetworkAddress.h"
#include "link/Rfc2217Transport.h"
#include "link/SocketTransport.h"
#include "support/Hex.h"
#include "support/PtyPair.h"
#include "support/ScriptedServer.h"
#include "support/Ser2net.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

Q_DECLARE_METATYPE(OpenFailure::Kind)
Q_DECLARE_METATYPE(Ser2net::Mode)
Q_DECLARE_METATYPE(ScriptedServer::Binary)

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

// Opens and turns the event loop until the open has ended: nothing when it opened.
std::optional<OpenFailure> openNow(Transport& transport, const LineSettings& settings = {}) {
    QSignalSpy opened(&transport, &Transport::opened);
    QSignalSpy failed(&transport, &Transport::openFailed);
    transport.open(settings);
    if (opened.isEmpty() && failed.isEmpty())
        (void)QTest::qWaitFor([&] { return !opened.isEmpty() || !failed.isEmpty(); }, 20000);
    if (!failed.isEmpty())
        return failed.at(0).at(0).value<OpenFailure>();
    if (opened.isEmpty())
        return OpenFailure{OpenFailure::Other, {}, QStringLiteral("the open never ended")};
    return std::nullopt;
}

// Changes the line and turns the event loop until the outcome has come.
ApplyResult applyNow(Transport& transport, const LineSettings& settings) {
    QSignalSpy applied(&transport, &Transport::applied);
    transport.apply(settings);
    if (applied.isEmpty())
        applied.wait(20000);
    if (applied.isEmpty())
        return {false, QStringLiteral("no outcome"), 0, {}, {}};
    return applied.at(0).at(0).value<ApplyResult>();
}

LineSettings at(quint32 baud) {
    LineSettings s;
    s.baud = baud;
    return s;
}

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

// A pty with a ser2net in front of it and the transport for its URL.
struct Bench {
    explicit Bench(Ser2net::Mode mode)
        : server(pty.slavePath(), mode) {
        OpenFailure ignored;
        transport = MakeTransport(server.url(), ignored);
    }
    bool open(const LineSettings& settings = LineSettings()) {
        if (!server.isRunning()) {
            qWarning("%s", qPrintable(server.why()));
            return false;
        }
        const std::optional<OpenFailure> failure = openNow(*transport, settings);
        if (!failure)
            return true;
        qWarning("open failed: %s\n%s", qPrintable(failureText(*failure)),
                 server.output().constData());
        return false;
    }
    // The client end of the connection as the kernel sees it.
    std::optional<LoopbackClient> client() const { return LoopbackClientOf(server.port()); }

    PtyPair pty;
    Ser2net server;
    std::unique_ptr<Transport> transport;
};

// The scripted server with the transport for its URL.
struct Scripted {
    explicit Scripted(ScriptedServer::Script script)
        : server(std::move(script)) {
        OpenFailure ignored;
        transport = MakeTransport(server.url(), ignored);
    }
    ScriptedServer server;
    std::unique_ptr<Transport> transport;
};

const QByteArray Frame = hexBytes("AA 55 03 64 00 12 00 01 01 95 4A AF");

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
        // One class per kind: what the scheme asks for, and what it can do.
        const std::unique_ptr<Transport> t = MakeTransport(name, failure);
        QVERIFY(t);
        QCOMPARE(t->canSetLine(), rfc2217);
        QCOMPARE(qobject_cast<Rfc2217Transport*>(t.get()) != nullptr, rfc2217);
        QCOMPARE(qobject_cast<SocketTransport*>(t.get()) != nullptr, !rfc2217);
        QVERIFY(!IsNetworkPortName(QStringLiteral("/dev/ttyUSB0")));
        QVERIFY(!IsNetworkPortName(QStringLiteral("COM1")));
    }

    // Every way an open can fail before a server has a word, each with its kind; FREE stands
    // for a loopback port nobody listens on. Names under .invalid never resolve: they are
    // refused without asking the system's resolver, so no test reaches for the network.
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
        QTest::newRow("a name that never resolves")
            << "rfc2217://no-such-board.invalid:4000" << OpenFailure::HostNotFound
            << "no-such-board.invalid:4000";
        QTest::newRow("the same, as a full name in capitals")
            << "socket://BOARD.INVALID.:4000" << OpenFailure::HostNotFound << "BOARD.INVALID.:4000";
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
        OpenFailure failure;
        const std::unique_ptr<Transport> transport = MakeTransport(name, failure);
        if (transport) {
            QSignalSpy lost(transport.get(), &Transport::lost);
            const std::optional<OpenFailure> f = openNow(*transport);
            QVERIFY(f);
            failure = *f;
            QVERIFY(!transport->isOpen());
            QVERIFY(!transport->write("x"));
            QCOMPARE(lost.count(), 0);
        }
        QCOMPARE(failure.kind, kind);
        QCOMPARE(failure.path, path);
        QVERIFY(!failure.systemText.isEmpty());
    }

    // A peer that takes the connection and never says a word: the open gives up at its bound,
    // saying what went unanswered.
    void silentPeerTimesOut() {
        ScriptedServer::Script script;
        script.silent = true;
        Scripted s(script);
        QElapsedTimer clock;
        clock.start();
        const std::optional<OpenFailure> failure = openNow(*s.transport);
        QVERIFY(failure);
        QCOMPARE(failure->kind, OpenFailure::TimedOut);
        QCOMPARE(failure->systemText,
                 QStringLiteral("no answer to the COM Port Control option within 5 s"));
        QVERIFY2(clock.elapsed() >= Rfc2217Transport::NegotiationTimeoutMs - 500,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!s.transport->isOpen());
        QVERIFY(s.server.data().isEmpty());
    }

    // Given up halfway, the open says nothing more and leaves nothing behind: the server's
    // connection is closed, and the same transport opens again.
    void openGivenUpHalfway() {
        ScriptedServer::Script script;
        script.answerAfterMs = 60000;
        Scripted s(script);
        QSignalSpy opened(s.transport.get(), &Transport::opened);
        QSignalSpy failed(s.transport.get(), &Transport::openFailed);
        s.transport->open(LineSettings());
        QVERIFY(QTest::qWaitFor([&] { return s.server.clientConnected(); }, 5000));
        s.transport->close();
        QVERIFY(QTest::qWaitFor([&] { return !s.server.clientConnected(); }, 5000));
        QCOMPARE(opened.count() + failed.count(), 0);
        QVERIFY(!s.transport->isOpen());
    }

    // A Telnet server without COM Port Control refuses the option: no line could be set.
    void telnetWithoutComPortIsRefused() {
        Bench bench(Ser2net::Mode::Telnet);
        QVERIFY2(bench.server.isRunning(), qPrintable(bench.server.why()));
        const std::optional<OpenFailure> failure = openNow(*bench.transport);
        QVERIFY(failure);
        QCOMPARE(failure->kind, OpenFailure::OptionRefused);
        QCOMPARE(failure->path, QStringLiteral("127.0.0.1:%1").arg(bench.server.port()));
    }

    // A server that will not carry bytes as they are, either way, is no line for frames: 0D 00
    // in a frame would reach the board as 0D. Nothing is sent.
    void binaryModeRefused_data() {
        QTest::addColumn<ScriptedServer::Binary>("binary");
        QTest::addColumn<QString>("why");
        QTest::newRow("what it is sent")
            << ScriptedServer::Binary::RefuseToTake
            << "the server refused binary mode (Telnet BINARY) for the bytes it is sent";
        QTest::newRow("what it sends")
            << ScriptedServer::Binary::RefuseToSend
            << "the server refused binary mode (Telnet BINARY) for the bytes it sends";
    }
    void binaryModeRefused() {
        QFETCH(ScriptedServer::Binary, binary);
        QFETCH(QString, why);
        ScriptedServer::Script script;
        script.binary = binary;
        Scripted s(script);
        const std::optional<OpenFailure> failure = openNow(*s.transport);
        QVERIFY(failure);
        QCOMPARE(failure->kind, OpenFailure::BinaryRefused);
        QCOMPARE(failure->systemText, why);
        QVERIFY(s.server.speedsAsked().isEmpty());
        QVERIFY(s.server.data().isEmpty());
    }

    // A speed the server does not take fails the open as a refused setting, naming it; so
    // does no answer to it.
    void speedNotTakenFailsTheOpen_data() {
        QTest::addColumn<int>("answered"); // -1: never
        QTest::addColumn<QString>("systemText");
        QTest::newRow("answered with another speed")
            << 38400 << "speed 9600: the server answered speed 38400";
        QTest::newRow("never answered")
            << -1 << "speed 9600: the server did not acknowledge it within 2 s";
    }
    void speedNotTakenFailsTheOpen() {
        QFETCH(int, answered);
        QFETCH(QString, systemText);
        ScriptedServer::Script script;
        script.speed = [answered](quint32, int) -> std::optional<ScriptedServer::SpeedAnswer> {
            if (answered < 0)
                return std::nullopt;
            return ScriptedServer::SpeedAnswer{quint32(answered), 0};
        };
        Scripted s(script);
        const std::optional<OpenFailure> failure = openNow(*s.transport);
        QVERIFY(failure);
        QCOMPARE(failure->kind, OpenFailure::LineRefused);
        QCOMPARE(failure->systemText, systemText);
        QVERIFY(!s.transport->isOpen());
    }

    // Later, the same: the refusal names the speed, so the window can tell a speed of its
    // list from one half typed.
    void speedRefusedLater() {
        ScriptedServer::Script script;
        script.speed = [](quint32 asked, int) -> std::optional<ScriptedServer::SpeedAnswer> {
            return ScriptedServer::SpeedAnswer{asked == 19200 ? 38400u : asked, 0};
        };
        Scripted s(script);
        QVERIFY(!openNow(*s.transport));
        const ApplyResult refused = applyNow(*s.transport, at(19200));
        QVERIFY(!refused.ok);
        QCOMPARE(refused.refused, QStringLiteral("speed 19200"));
        QCOMPARE(refused.refusedBaud, 19200u);
        QCOMPARE(refused.systemText, QStringLiteral("the server answered speed 38400"));
        QVERIFY(applyNow(*s.transport, at(9600)).ok);
    }

    // An answer carries its value and no request: one that comes after its setting was given
    // up on must not pass for the next one. The server answers 115200 1 s late (1 s before the
    // line would give up its question too); the line asks for the speed again and takes the
    // answers in order, so 9600 asked next is judged by its own answer.
    void lateAnswerIsNotTakenForTheNext() {
        ScriptedServer::Script script;
        script.speed = [](quint32 asked, int n) -> std::optional<ScriptedServer::SpeedAnswer> {
            return ScriptedServer::SpeedAnswer{asked, n == 1 ? 3000 : 0};
        };
        Scripted s(script);
        QVERIFY(!openNow(*s.transport));
        const ApplyResult late = applyNow(*s.transport, at(115200));
        QVERIFY(!late.ok);
        QCOMPARE(late.systemText, QStringLiteral("the server did not acknowledge it within 2 s"));
        const ApplyResult next = applyNow(*s.transport, at(9600));
        QVERIFY2(next.ok, qPrintable(next.refused + QStringLiteral(": ") + next.systemText));
        QCOMPARE(s.server.speedsAsked(), (QList<quint32>{9600, 115200, 0, 9600}));
        QVERIFY(s.transport->isOpen());
        QVERIFY2(s.transport->describe().contains(QLatin1String(", 9600 baud 8N1 acknowledged")),
                 qPrintable(s.transport->describe()));
    }

    // A server that answers neither the setting nor the question which speed it has cannot be
    // trusted with the next one: the line is lost.
    void unansweredQueryLosesTheLine() {
        ScriptedServer::Script script;
        script.speed = [](quint32 asked, int n) -> std::optional<ScriptedServer::SpeedAnswer> {
            if (n >= 1)
                return std::nullopt;
            return ScriptedServer::SpeedAnswer{asked, 0};
        };
        Scripted s(script);
        QVERIFY(!openNow(*s.transport));
        QSignalSpy lost(s.transport.get(), &Transport::lost);
        QVERIFY(!applyNow(*s.transport, at(115200)).ok);
        QVERIFY(lost.wait(10000));
        const auto loss = lost.at(0).at(0).value<LineLoss>();
        QCOMPARE(int(loss.kind), int(LineLoss::Kind::NoAnswer));
        QVERIFY2(loss.systemText.contains(QLatin1String("speed")), qPrintable(loss.systemText));
        QVERIFY(!s.transport->isOpen());
    }

    // FLOWCONTROL-SUSPEND holds what is written, without losing it, until RESUME; a change
    // of the line waits behind it.
    void suspendHoldsTheData() {
        ScriptedServer::Script script;
        script.suspendWhenOpen = true; // before its last answer: held from the open on
        Scripted s(script);
        QVERIFY(!openNow(*s.transport));
        QVERIFY(s.transport->write(Frame));
        QVERIFY(!s.transport->drain(QDeadlineTimer(200)));
        QVERIFY(s.server.data().isEmpty());
        QSignalSpy applied(s.transport.get(), &Transport::applied);
        s.transport->apply(at(115200));
        s.server.resume();
        QVERIFY(applied.wait(5000));
        QVERIFY(applied.at(0).at(0).value<ApplyResult>().ok);
        QCOMPARE(spacedHex(s.server.data()), spacedHex(Frame));
        QCOMPARE(s.server.speedsAsked(), (QList<quint32>{9600, 115200}));
        QVERIFY(s.transport->isOpen());
    }

    // Held longer than 15 s, the line is lost.
    void suspendedTooLongLosesTheLine() {
        ScriptedServer::Script script;
        script.suspendWhenOpen = true;
        Scripted s(script);
        QSignalSpy lost(s.transport.get(), &Transport::lost);
        QVERIFY(!openNow(*s.transport));
        QVERIFY(lost.wait(Rfc2217Transport::SuspendLimitMs + 10000));
        const auto loss = lost.at(0).at(0).value<LineLoss>();
        QCOMPARE(int(loss.kind), int(LineLoss::Kind::NoAnswer));
        QCOMPARE(loss.systemText, QStringLiteral("the server held the line for more than 15 s"));
    }

    // As the serial component uses it: created here, moved to a worker thread and called there
    // only, its signals taken on that thread.
    void worksOnAWorkerThread() {
        PtyPair pty;
        Ser2net server(pty.slavePath(), Ser2net::Mode::Rfc2217);
        QVERIFY2(server.isRunning(), qPrintable(server.why()));
        QThread worker;
        OpenFailure ignored;
        Transport* transport = MakeTransport(server.url(), ignored).release();
        WorkerCalls calls;
        transport->moveToThread(&worker);
        calls.moveToThread(&worker);
        connect(&worker, &QThread::finished, &calls, &WorkerCalls::threadFinished,
                Qt::DirectConnection);
        std::mutex mutex;
        QByteArray received;
        int lost = 0;
        int opened = 0;
        const auto count = [&](int& n) {
            return [&mutex, &n] {
                std::lock_guard lock(mutex);
                ++n;
            };
        };
        connect(transport, &Transport::opened, transport, count(opened), Qt::DirectConnection);
        connect(transport, &Transport::lost, transport, count(lost), Qt::DirectConnection);
        connect(
            transport, &Transport::received, transport,
            [&](const QByteArray& bytes) {
                std::lock_guard lock(mutex);
                received += bytes;
            },
            Qt::DirectConnection);
        const auto until = [&](const std::function<bool()>& done) {
            const QDeadlineTimer deadline(10000);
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

        calls.run([&] { transport->open(LineSettings()); });
        QVERIFY(until([&] { return opened > 0; }));
        bool written = false;
        calls.run([&] { written = transport->write(hexBytes("FF 01 FF")); });
        QVERIFY(written);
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
            QTest::addRow("%s, CR NUL", name) << mode << hexBytes("0D 00 0D 0A 0D");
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
        QSignalSpy received(bench.transport.get(), &Transport::received);
        QVERIFY(bench.transport->write(bytes));
        QVERIFY(bench.transport->drain(QDeadlineTimer(5000)));
        QCOMPARE(spacedHex(bench.pty.read(int(bytes.size()))), spacedHex(bytes));
        bench.pty.write(bytes);
        QCOMPARE(spacedHex(receive(received, bytes.size())), spacedHex(bytes));
        QVERIFY(bench.pty.readUntilQuiet(200).isEmpty()); // no option talk reached the line
    }

    // The speed goes to the device behind the server, and back.
    void speedReachesTheDevice() {
        Bench bench(Ser2net::Mode::Rfc2217);
        QVERIFY(bench.open());
        QVERIFY(bench.transport->canSetLine());
        QCOMPARE(bench.pty.slaveBaud(), 9600u);
        QCOMPARE(bench.transport->describe(),
                 bench.server.url() + QStringLiteral(", 9600 baud 8N1 acknowledged; DTR, RTS not "
                                                     "acknowledged"));
        for (quint32 baud : {115200u, 9600u}) {
            const ApplyResult result = applyNow(*bench.transport, at(baud));
            QVERIFY2(result.ok,
                     qPrintable(result.refused + QLatin1String(": ") + result.systemText));
            // A pty has no modem lines: the server leaves them unanswered.
            QCOMPARE(result.notes, QStringList({QStringLiteral("DTR"), QStringLiteral("RTS")}));
            QCOMPARE(bench.pty.slaveBaud(), baud);
            QVERIFY(bench.transport->describe().contains(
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
        const ApplyResult result = applyNow(*bench.transport, settings);
        QVERIFY2(result.ok, qPrintable(result.refused + QLatin1String(": ") + result.systemText));
        const termios t = bench.pty.slaveSettings();
        QVERIFY(t.c_cflag & CSTOPB);
        QVERIFY(!(t.c_iflag & (IXON | IXOFF))); // 0x11 and 0x13 stay data
        QVERIFY(!(t.c_cflag & CRTSCTS));
        QCOMPARE(bench.pty.slaveBaud(), 19200u);
        QVERIFY(bench.transport->describe().contains(QLatin1String("19200 baud 7O2 acknowledged")));
    }

    // Bytes the board sends while the settings are being acknowledged are handed on, in order.
    void dataDuringApplyIsKept() {
        Bench bench(Ser2net::Mode::Rfc2217);
        QVERIFY(bench.open());
        QSignalSpy received(bench.transport.get(), &Transport::received);
        const QByteArray bytes = pattern(3000);
        bench.pty.write(bytes.left(1000));
        QVERIFY(applyNow(*bench.transport, at(115200)).ok);
        bench.pty.write(bytes.mid(1000, 1000));
        QVERIFY(applyNow(*bench.transport, LineSettings()).ok);
        bench.pty.write(bytes.mid(2000));
        QCOMPARE(spacedHex(receive(received, bytes.size())), spacedHex(bytes));
    }

    // Bytes that have reached this end's socket and were not yet handed on (no event loop ran)
    // are dropped; what comes after is handed on.
    void discardDropsWhatWasNotHandedOn_data() {
        QTest::addColumn<Ser2net::Mode>("mode");
        QTest::newRow("rfc2217") << Ser2net::Mode::Rfc2217;
        QTest::newRow("socket") << Ser2net::Mode::Raw;
    }
    void discardDropsWhatWasNotHandedOn() {
        QFETCH(Ser2net::Mode, mode);
        Bench bench(mode);
        QVERIFY(bench.open());
        QSignalSpy received(bench.transport.get(), &Transport::received);
        bench.pty.write(hexBytes("01 02 FF 03"));
        const QDeadlineTimer deadline(10000);
        while (bench.client().value_or(LoopbackClient{}).receiveQueue < 4 && !deadline.hasExpired())
            QThread::msleep(2);
        QVERIFY(bench.client().value_or(LoopbackClient{}).receiveQueue >= 4);
        bench.transport->discardInput();
        bench.pty.write(hexBytes("AA FF 55"));
        QCOMPARE(spacedHex(receive(received, 3)), QByteArray("AA FF 55"));
        // The Telnet layer kept its footing: the speed is still acknowledged.
        if (mode == Ser2net::Mode::Rfc2217)
            QVERIFY(applyNow(*bench.transport, LineSettings()).ok);
    }

    // A raw TCP port carries bytes and nothing else: no setting reaches the device. A byte
    // sent after the change has passed the server, as any setting would have.
    void socketCarriesBytesOnly() {
        Bench bench(Ser2net::Mode::Raw);
        QVERIFY(bench.open());
        QVERIFY(!bench.transport->canSetLine());
        QCOMPARE(bench.transport->describe(),
                 bench.server.url() + QStringLiteral(": bytes only, line settings cannot be sent"));
        QTRY_COMPARE(bench.pty.slaveBaud(), 9600u); // ser2net's own setting, once it opened
        QVERIFY(applyNow(*bench.transport, at(115200)).ok);
        QVERIFY(bench.transport->write("x"));
        QCOMPARE(bench.pty.read(1), QByteArray("x"));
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
        QSignalSpy lost(bench.transport.get(), &Transport::lost);
        bench.server.stop();
        QVERIFY(lost.wait(5000));
        const auto loss = lost.at(0).at(0).value<LineLoss>();
        QVERIFY2(loss.kind == LineLoss::Kind::ConnectionClosed ||
                     loss.kind == LineLoss::Kind::ConnectionReset,
                 qPrintable(loss.systemText));
        QVERIFY(!loss.systemText.isEmpty());
        QVERIFY(!bench.transport->isOpen());
        QVERIFY(!bench.transport->write("x"));
        QVERIFY(!bench.transport->drain(QDeadlineTimer(100)));
        QVERIFY(!applyNow(*bench.transport, LineSettings()).ok);
        QTest::qWait(300);
        QCOMPARE(lost.count(), 1);
    }

    // A server that has gone is found by the next write or drain, also before any event
    // loop has told the transport: the close that follows a run is never quiet about it.
    void serverGoneIsFoundWithoutTheEventLoop_data() {
        QTest::addColumn<bool>("writing");
        QTest::newRow("writing") << true;
        QTest::newRow("draining only") << false;
    }
    void serverGoneIsFoundWithoutTheEventLoop() {
        QFETCH(bool, writing);
        Bench bench(Ser2net::Mode::Raw);
        QVERIFY(bench.open());
        QSignalSpy lost(bench.transport.get(), &Transport::lost);
        bench.server.stop();
        // The server's end reached this one: the kernel has its FIN.
        const QDeadlineTimer deadline(10000);
        while (bench.client().value_or(LoopbackClient{1, 0}).state == 1 && !deadline.hasExpired())
            QThread::msleep(2);
        bool working = true;
        for (int i = 0; i < 50 && working; ++i)
            working = (!writing || bench.transport->write(QByteArray(1024, 'x'))) &&
                      bench.transport->drain(QDeadlineTimer(1000));
        QVERIFY(!working);
        QCOMPARE(lost.count(), 1);
        QTest::qWait(200);
        QCOMPARE(lost.count(), 1);
    }

    // Closing and opening again gives a fresh connection on which everything works.
    void reopens() {
        Bench bench(Ser2net::Mode::Rfc2217);
        QVERIFY(bench.open());
        bench.transport->close();
        bench.transport->close();
        QVERIFY(!bench.transport->isOpen());
        QVERIFY(bench.open());
        QSignalSpy received(bench.transport.get(), &Transport::received);
        QVERIFY(bench.transport->write(hexBytes("FF 10")));
        QCOMPARE(spacedHex(bench.pty.read(2)), QByteArray("FF 10"));
        bench.pty.write(hexBytes("20 FF"));
        QCOMPARE(spacedHex(receive(received, 2)), QByteArray("20 FF"));
    }
};

QTEST_MAIN(TestNetworkTransport)
#include "tst_network_transport.moc"
