#include "CliRun.h"
#include "board/VirtualBoard.h"
#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"
#include "support/Hex.h"
#include "support/ScriptedServer.h"
#include "support/Ser2net.h"
#include "support/TestFiles.h"
#include "support/Unshared.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

Q_DECLARE_METATYPE(Ser2net::Mode)

namespace {

QStringList words(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(' '));
}

// The virtual board on a pty with a real ser2net in front of it; the board reads whenever
// the test's event loop turns.
struct ServedBoard {
    explicit ServedBoard(Ser2net::Mode mode, vboard::ReplyPolicy policy = {})
        : port(vboard::PtyPort::open(&error))
        , session(port ? std::make_unique<vboard::BoardSession>(port.get(), std::move(policy))
                       : nullptr)
        , server(port ? port->portName() : QStringLiteral("/nonexistent/pty"), mode) {
        if (session)
            QObject::connect(session.get(), &vboard::BoardSession::frameReceived, session.get(),
                             [this](const vboard::BoardEvent& e) { events << e; });
    }
    bool isValid() const {
        if (!port)
            qWarning("no pty: %s", qPrintable(error));
        else if (!server.isRunning())
            qWarning("%s", qPrintable(server.why()));
        return port && server.isRunning();
    }
    const vboard::BoardState& state() const { return session->state(); }

    QString error;
    std::unique_ptr<vboard::PtyPort> port;
    std::unique_ptr<vboard::BoardSession> session;
    QList<vboard::BoardEvent> events;
    Ser2net server;
};

// The program started on a port; the test's event loop turns (the board reads) until it ends.
struct Running {
    QProcess process;

    explicit Running(const QStringList& args) {
        process.setProgram(programPath());
        process.setArguments(args);
        process.start();
        process.closeWriteChannel();
    }
    bool finish(int timeoutMs = 30000) {
        return QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; },
                               timeoutMs);
    }
    QString out() { return QString::fromUtf8(process.readAllStandardOutput()); }
    QString err() { return QString::fromUtf8(process.readAllStandardError()); }
};

// What the send log's "接收数据" lines show, joined.
QString receivedHex(const QString& out) {
    static const QRegularExpression line(QStringLiteral(" 接收数据<-:([0-9A-F]+)"));
    QString hex;
    for (auto it = line.globalMatch(out); it.hasNext();)
        hex += it.next().captured(1);
    return hex;
}

quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// ledbench-cli as a program against the virtual board behind a real ser2net.
class TestCliNetwork : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every command that sends a frame, in one run, byte for byte as the dry run prints it,
    // FF bytes among them (page-ad 4 0 has FF in its checksum) and 11 13; the board answers
    // each with FF 00 FF, which the program shows as it came.
    void everyCommandArrives_data() {
        QTest::addColumn<Ser2net::Mode>("mode");
        QTest::newRow("rfc2217") << Ser2net::Mode::Rfc2217;
        QTest::newRow("socket") << Ser2net::Mode::Raw;
    }
    void everyCommandArrives() {
        QFETCH(Ser2net::Mode, mode);
        const QStringList commands = words(
            "ad 1 red 欢迎光临 -- cancel-ad 1 -- temp 2 9 green 车牌识别 -- temp-timed 3 5 yellow "
            "一车一杆 -- temp-plain 4 2 减速慢行 -- cancel-temp -- page-ad 4 0 -- page-temp 1 3 -- "
            "clock-set 2024-05-17 13:45:09 -- clock-query -- clock-mode 4 yellow -- light green "
            "-- light red -- drive current -- drive voltage -- volume 5 -- version -- "
            "voice-prompt 粤B12345 welcome -- voice 118 -- voice-run 1 10 -- raw AA FF00FF1113FF "
            "-- "
            "raw-text AA 车位");
        const CliResult dry = runInProcess(QStringList{QStringLiteral("--dry-run")} + commands);
        QCOMPARE(dry.status, 0);
        const QByteArrayList frames = dry.frames();
        QCOMPARE(frames.size(), 22);
        QVERIFY(frames[6].toHex().toUpper().contains("FF22AF"));   // page-ad 4 0
        QVERIFY(frames[18].endsWith(QByteArray::fromHex("FFAF"))); // voice 118

        vboard::ReplyPolicy policy;
        policy.answerCommands = QByteArray::fromHex("FF00FF");
        ServedBoard board(mode, policy);
        QVERIFY(board.isValid());
        Running cli(QStringList{QStringLiteral("--port"), board.server.url(),
                                QStringLiteral("--listen"), QStringLiteral("500")} +
                    commands);
        QVERIFY(cli.finish());
        const QString out = cli.out();
        QCOMPARE(cli.process.exitCode(), 0);
        QVERIFY2(cli.err().isEmpty(), qPrintable(cli.err()));

        QCOMPARE(board.events.size(), frames.size());
        for (qsizetype i = 0; i < frames.size(); ++i) {
            QCOMPARE(spacedHex(board.events[i].frame.raw), spacedHex(frames[i]));
            QVERIFY2(board.events[i].applied(), qPrintable(board.events[i].text));
        }
        const vboard::Counters& c = board.state().counters;
        QCOMPARE(c.bytes, frames.join().size());
        QCOMPARE(c.noiseBytes, 0);
        QCOMPARE(c.framesMalformed, 0);
        QCOMPARE(receivedHex(out), QStringLiteral("FF00FF").repeated(frames.size()));
    }

    // Two files through rfc2217://, the server switching its line to 115200 and back.
    void downloadThroughTheServer() {
        QTemporaryDir dir;
        const QByteArray a = contentsOf(700, 1);
        const QByteArray b = contentsOf(300, 2);
        const QStringList files{writeFile(dir, QStringLiteral("a.gif"), a),
                                writeFile(dir, QStringLiteral("b.wav"), b)};
        ServedBoard board(Ser2net::Mode::Rfc2217);
        QVERIFY(board.isValid());
        QStringList speeds;
        QObject::connect(board.session.get(), &vboard::BoardSession::frameReceived,
                         board.session.get(), [&](const vboard::BoardEvent& e) {
                             if (e.downloadNumber > 0 && !speeds.contains(QStringLiteral("115200")))
                                 speeds << QString::number(board.port->peerSpeed());
                         });
        Running cli(
            QStringList{QStringLiteral("--port"), board.server.url(), QStringLiteral("download")} +
            files);
        QVERIFY(cli.finish());
        QCOMPARE(cli.process.exitCode(), 0);
        QVERIFY2(cli.err().isEmpty(), qPrintable(cli.err()));
        const vboard::BoardState& s = board.state();
        QCOMPARE(s.files.size(), 2);
        QVERIFY(s.files[0].complete() && s.files[0].data == a);
        QVERIFY(s.files[1].complete() && s.files[1].data == b);
        QCOMPARE(s.counters.framesMalformed, 0);
        QVERIFY(!s.downloadMode);
        QCOMPARE(speeds, QStringList{QStringLiteral("115200")});
        QTRY_COMPARE(board.port->peerSpeed(), 9600);
    }

    // The server goes while the program waits for answers or downloads: 5, the URL and why,
    // one line.
    void serverGoes_data() {
        QTest::addColumn<bool>("downloading");
        QTest::newRow("listening") << false;
        QTest::newRow("mid-download") << true;
    }
    void serverGoes() {
        QFETCH(bool, downloading);
        QTemporaryDir dir;
        ServedBoard board(Ser2net::Mode::Rfc2217);
        QVERIFY(board.isValid());
        const QString url = board.server.url();
        const QStringList commands =
            downloading
                ? QStringList{QStringLiteral("download"),
                              writeFile(dir, QStringLiteral("big.bin"), contentsOf(64 * 1024, 9))}
                : words("--listen 10000 version");
        Running cli(QStringList{QStringLiteral("--port"), url} + commands);
        const int frames = downloading ? 3 : 1; // 59 01, header, block 0; or the query
        QVERIFY(QTest::qWaitFor([&] { return board.events.size() >= frames; }, 10000));
        board.server.stop();
        QVERIFY(cli.finish(10000));
        const QString err = cli.err();
        QCOMPARE(cli.process.exitCode(), 5);
        QVERIFY2(err.startsWith(QStringLiteral("ledbench-cli: ") + url +
                                QStringLiteral(": the device was lost")),
                 qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("the server closed the connection")) ||
                     err.contains(QStringLiteral("the connection was reset")),
                 qPrintable(err));
        QCOMPARE(err.count(QLatin1Char('\n')), 1);
    }

    // Nothing sent in each case: nothing listens, the name is no network port, or a
    // socket:// port is asked to download.
    void refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("says");
        const QString nobody = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        QTest::newRow("nothing listening")
            << QStringList{QStringLiteral("--port"), QStringLiteral("rfc2217://") + nobody,
                           QStringLiteral("version")}
            << 3 << QStringList{nobody, QStringLiteral("connection refused")};
        QTest::newRow("no port") << words("--port rfc2217://127.0.0.1 version") << 2
                                 << QStringList{QStringLiteral("no port"),
                                                QStringLiteral("PORT from 1 to 65535")};
        QTest::newRow("port 0") << words("--port rfc2217://127.0.0.1:0 version") << 2
                                << QStringList{QStringLiteral("port \"0\" is not 1 to 65535")};
        QTest::newRow("port 70000")
            << words("--port socket://127.0.0.1:70000 version") << 2
            << QStringList{QStringLiteral("port \"70000\" is not 1 to 65535")};
        QTest::newRow("unknown scheme")
            << words("--port telnet://127.0.0.1:4001 version") << 2
            << QStringList{QStringLiteral("telnet://127.0.0.1:4001"),
                           QStringLiteral("use rfc2217://HOST:PORT or socket://HOST:PORT")};
        QTest::newRow("host not found")
            << words("--port rfc2217://board.invalid:4001 version") << 3
            << QStringList{QStringLiteral("board.invalid:4001"), QStringLiteral("host not found")};
        // A ser2net in front of the board: raw TCP for SOCKET, Telnet without COM-PORT for
        // TELNET; the word is replaced by the server's HOST:PORT.
        QTest::newRow("COM Port Control refused")
            << words("--port rfc2217://TELNET version") << 3
            << QStringList{QStringLiteral("TELNET: the server does not take the COM Port Control"),
                           QStringLiteral("the server refused the COM Port Control option")};
        QTest::newRow("socket:// download")
            << words("--port socket://SOCKET version -- download FILE") << 2
            << QStringList{QStringLiteral("socket://SOCKET carries bytes only"),
                           QStringLiteral("rfc2217://HOST:PORT")};
    }
    void refused() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QStringList, says);
        QTemporaryDir dir;
        std::unique_ptr<ServedBoard> board;
        for (const auto& [word, mode] :
             {std::pair{QStringLiteral("SOCKET"), Ser2net::Mode::Raw},
              std::pair{QStringLiteral("TELNET"), Ser2net::Mode::Telnet}}) {
            if (!args.join(u' ').contains(word))
                continue;
            board = std::make_unique<ServedBoard>(mode);
            QVERIFY(board->isValid());
            const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(board->server.port());
            args.replaceInStrings(word, hostPort);
            says.replaceInStrings(word, hostPort);
            args.replaceInStrings(QStringLiteral("FILE"),
                                  writeFile(dir, QStringLiteral("a.bin"), contentsOf(300, 4)));
        }
        Running cli(args);
        QVERIFY(cli.finish());
        const QString err = cli.err();
        QCOMPARE(cli.process.exitCode(), status);
        QVERIFY2(err.startsWith(QStringLiteral("ledbench-cli: ")), qPrintable(err));
        for (const QString& part : says)
            QVERIFY2(err.contains(part), qPrintable(err));
        QCOMPARE(err.count(QLatin1Char('\n')), 1);
        QVERIFY2(!cli.out().contains(QStringLiteral("发送数据")), qPrintable(cli.out()));
        if (board) {
            QTest::qWait(200);
            QCOMPARE(board->state().counters.bytes, 0);
        }
    }
    // A server that closes the connection as soon as the line is open, while 60 frames go back
    // to back: every run ends 5, naming the port and why, however it meets the end (a frame
    // refused, the close's drain); never 0, never 3.
    void serverClosingAtOnceIsALoss() {
        ScriptedServer::Script script;
        script.closeWhenOpen = true;
        ScriptedServer server(script);
        QStringList commands;
        for (int i = 0; i < 60; ++i)
            commands << QStringLiteral("version") << QStringLiteral("--");
        commands.removeLast();
        for (int run = 0; run < 20; ++run) {
            Running cli(QStringList{QStringLiteral("--port"), server.url()} + commands);
            QVERIFY(cli.finish());
            const QString err = cli.err();
            QVERIFY2(cli.process.exitCode() == 5, qPrintable(QStringLiteral("run %1: exit %2: %3")
                                                                 .arg(run)
                                                                 .arg(cli.process.exitCode())
                                                                 .arg(err)));
            const QString lost = QStringLiteral("ledbench-cli: ") + server.url() +
                                 QStringLiteral(": the device was lost: ");
            QVERIFY2(err.startsWith(lost) && err.size() > lost.size() + 1, qPrintable(err));
            QVERIFY2(err.contains(QStringLiteral("the server closed the connection")),
                     qPrintable(err));
        }
    }

    // A download whose switch back to 9600 the server refuses: named with the download's
    // own outcome on one line, or alone, and 3 either way: the line is not back where it was
    // (which outranks a refused frame's 4).
    void switchBackRefusedIsNamedWithTheOutcome_data() {
        QTest::addColumn<QList<int>>("silentAt");
        QTest::addColumn<QString>("message");
        QTest::newRow("frame 3 unanswered")
            << QList<int>{3}
            << "download: no answer within 2 s at frame 3 of FILE; the line did not return to "
               "9600 baud: the server answered speed 115200";
        QTest::newRow("every frame accepted")
            << QList<int>{}
            << "download: the line did not return to 9600 baud: the server answered speed 115200";
    }
    void switchBackRefusedIsNamedWithTheOutcome() {
        QFETCH(QList<int>, silentAt);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString file = writeFile(dir, QStringLiteral("a.bin"), contentsOf(300, 7));
        ScriptedServer::Script script;
        script.board.silentAt = silentAt;
        script.speed = [](quint32 asked, int n) -> std::optional<ScriptedServer::SpeedAnswer> {
            return ScriptedServer::SpeedAnswer{n >= 2 ? 115200u : asked, 0};
        };
        ScriptedServer server(script);
        Running cli(
            QStringList{QStringLiteral("--port"), server.url(), QStringLiteral("download"), file});
        QVERIFY(cli.finish());
        QCOMPARE(cli.process.exitCode(), 3);
        QCOMPARE(cli.err(),
                 QStringLiteral("ledbench-cli: ") +
                     message.replace(QStringLiteral("FILE"), QDir::toNativeSeparators(file)) +
                     QLatin1Char('\n'));
        QCOMPARE(server.speedsAsked(), (QList<quint32>{9600, 115200, 9600}));
    }

    // A server that will not carry bytes as they are: refused naming binary mode, 3, nothing
    // sent.
    void binaryModeRefused() {
        ScriptedServer::Script script;
        script.binary = ScriptedServer::Binary::RefuseToTake;
        ScriptedServer server(script);
        Running cli({QStringLiteral("--port"), server.url(), QStringLiteral("version")});
        QVERIFY(cli.finish());
        const QString err = cli.err();
        QCOMPARE(cli.process.exitCode(), 3);
        QVERIFY2(err.startsWith(QStringLiteral("ledbench-cli: cannot open port ") + server.url()),
                 qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("binary mode (Telnet BINARY)")), qPrintable(err));
        QCOMPARE(err.count(QLatin1Char('\n')), 1);
        QVERIFY(server.data().isEmpty());
        QVERIFY(server.speedsAsked().isEmpty());
    }

    // A name server that never answers: the open gives up at its bound, and the program ends
    // then, not when the resolver would give up (minutes later). Run in namespaces of its own,
    // with a name server there that the test holds silent.
    void exitDoesNotWaitForTheNameLookup() {
        QString why;
        const QString unshare = unshared::unshareProgram(&why);
        if (unshare.isEmpty())
            QSKIP(qPrintable(why));
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        p.start(unshare,
                unshared::wrap(
                    QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--dead-name-server"), programPath(), QStringLiteral("--port"),
                     QStringLiteral("rfc2217://gate-7.example:4001"), QStringLiteral("version")}));
        QVERIFY(p.waitForFinished(60000)); // the resolver's own give-up is 90 s away
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 3);
        QVERIFY2(err.contains(QStringLiteral("gate-7.example:4001: no answer from the name lookup "
                                             "within 5 s")),
                 qPrintable(err));
        qInfo("ended %lld ms after it started", clock.elapsed());
    }
};

// --dead-name-server PROGRAM ARGS...: inside the namespaces, a silent name server, then the
// program in this process's place.
int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--dead-name-server") == 0) {
        QString why;
        if (!unshared::setLoopbackUp(true, &why) || !unshared::installDeadNameServer(&why)) {
            std::fprintf(stderr, "no dead name server: %s\n", qPrintable(why));
            return 99;
        }
        ::execv(argv[2], argv + 2);
        std::perror(argv[2]);
        return 99;
    }
    QCoreApplication app(argc, argv);
    TestCliNetwork test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_cli_network.moc"
