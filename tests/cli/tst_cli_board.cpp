#include "CliRun.h"
#include "board/VirtualBoard.h"
#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"
#include "link/CommandFrame.h"
#include "link/HexText.h"
#include "support/Hex.h"
#include "support/PtyPair.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

QByteArray dryRunBytes(const QStringList& commands) {
    const CliResult r = runInProcess(QStringList{QStringLiteral("--dry-run")} + commands);
    return r.frames().join();
}

QStringList words(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(' '));
}

// The program started on the pty; the test reads the board side while it runs.
struct Running {
    QProcess process;

    explicit Running(const QStringList& args) {
        process.setProgram(programPath());
        process.setArguments(args);
        process.start();
        process.closeWriteChannel();
    }
    bool finish() { return process.waitForFinished(20000); }
    QString out() { return QString::fromUtf8(process.readAllStandardOutput()); }
    QString err() { return QString::fromUtf8(process.readAllStandardError()); }
};

} // namespace

// ledbench-cli as a program on a real pty, with the virtual board decoding what arrives.
class TestCliBoard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commandsReachTheBoard() {
        PtyPair pty;
        QVERIFY(pty.isValid());
        const QStringList commands =
            words("ad 1 红 欢迎光临 -- ad 2 green 车牌识别 -- temp 3 9 yellow 一车一杆 -- light "
                  "green -- volume 5 -- drive voltage -- clock-set 2024-05-17 13:45:09 -- "
                  "clock-mode 4 yellow -- page-ad 2 17 -- voice-prompt 粤B12345 welcome");
        const QByteArray expected = dryRunBytes(commands);
        Running cli(QStringList{QStringLiteral("--port"), pty.portName()} + commands);
        const QByteArray got = pty.read(int(expected.size()), 10000);
        QVERIFY(cli.finish());
        QCOMPARE(cli.process.exitCode(), 0);
        QCOMPARE(spacedHex(got), spacedHex(expected));
        QCOMPARE(cli.out().count(QStringLiteral(" 发送数据->:")), 10);

        vboard::VirtualBoard board;
        const QList<vboard::BoardEvent> events = board.receive(got);
        QCOMPARE(events.size(), 10);
        for (const vboard::BoardEvent& e : events)
            QVERIFY2(e.applied(), qPrintable(e.text + QStringLiteral(" / ") + e.problem));
        const vboard::BoardState& s = board.state();
        QCOMPARE(s.line(1).adText, QStringLiteral("欢迎光临"));
        QCOMPARE(s.line(1).adColour, quint8(1));
        QCOMPARE(s.line(2).adText, QStringLiteral("车牌识别"));
        QCOMPARE(s.line(2).adColour, quint8(2));
        QCOMPARE(s.line(3).tempText, QStringLiteral("一车一杆"));
        QCOMPARE(s.line(3).tempSeconds, 9);
        QCOMPARE(s.line(2).adTransition, 17);
        QCOMPARE(s.light, vboard::Light::Green);
        QCOMPARE(s.volume, 5);
        QCOMPARE(s.drive, vboard::Drive::ConstantVoltage);
        QCOMPARE(s.clock.value, QDateTime(QDate(2024, 5, 17), QTime(13, 45, 9)));
        QCOMPARE(s.clock.line, 4);
        QCOMPARE(s.voice.plate, QStringLiteral("粤B12345"));
        QCOMPARE(s.voice.phrase, quint8(1));
    }

    // A script with comments, quoted texts and waits: the wait holds the next frame back.
    void scriptWithWaits() {
        PtyPair pty;
        QVERIFY(pty.isValid());
        QTemporaryFile script;
        QVERIFY(script.open());
        script.write("# gate 3\n"
                     "light green\n"
                     "   # indented comment\n"
                     "wait 700\n"
                     "ad 1 red \"欢迎 光临\"\n"
                     "wait 0\n"
                     "light red\n");
        script.close();
        const QByteArray green = dryRunBytes(words("light green"));
        const QByteArray rest =
            dryRunBytes({QStringLiteral("ad"), QStringLiteral("1"), QStringLiteral("red"),
                         QStringLiteral("欢迎 光临"), QStringLiteral("--"), QStringLiteral("light"),
                         QStringLiteral("red")});

        Running cli(
            {QStringLiteral("--port"), pty.portName(), QStringLiteral("-f"), script.fileName()});
        QCOMPARE(spacedHex(pty.read(int(green.size()), 10000)), spacedHex(green));
        // 700 ms of wait: nothing in the first 300.
        QVERIFY(!pty.waitReadable(300));
        const QByteArray after = pty.read(int(rest.size()), 10000);
        QVERIFY(cli.finish());
        QCOMPARE(cli.process.exitCode(), 0);
        QCOMPARE(spacedHex(after), spacedHex(rest));

        vboard::VirtualBoard board;
        board.receive(green + after);
        QCOMPARE(board.state().line(1).adText, QStringLiteral("欢迎 光临"));
        QCOMPARE(board.state().light, vboard::Light::Red);
    }

    // With --listen the board's answer is shown: time, hex, and the frame in words.
    void listenShowsTheAnswer() {
        PtyPair pty;
        QVERIFY(pty.isValid());
        const QByteArray query = dryRunBytes(words("clock-query"));
        Running cli({QStringLiteral("--port"), pty.portName(), QStringLiteral("--listen"),
                     QStringLiteral("1500"), QStringLiteral("clock-query")});
        QCOMPARE(spacedHex(pty.read(int(query.size()), 10000)), spacedHex(query));
        // An ordinary answer; 11 and 13 would pass too, the line has no flow control.
        const QByteArray answer = HexTextToBytes(BuildCommandFrame("07", "1805100D2D09"));
        pty.write(answer);
        QVERIFY(cli.finish());
        QCOMPARE(cli.process.exitCode(), 0);
        const QString out = cli.out();
        const QString hex = QString::fromLatin1(answer.toHex().toUpper());
        const qsizetype at = out.indexOf(QStringLiteral(" 接收数据<-:") + hex);
        QVERIFY2(at >= 8, qPrintable(out));
        QVERIFY(QTime::fromString(out.mid(at - 8, 8), QStringLiteral("HH:mm:ss")).isValid());
        QVERIFY2(out.mid(at).contains(QStringLiteral("  (")), qPrintable(out)); // decoded
    }

    void listenAsJson() {
        PtyPair pty;
        QVERIFY(pty.isValid());
        Running cli({QStringLiteral("--port"), pty.portName(), QStringLiteral("--json"),
                     QStringLiteral("--listen"), QStringLiteral("1500"),
                     QStringLiteral("version")});
        QVERIFY(!pty.read(11, 10000).isEmpty());
        pty.write(QByteArray::fromHex("00"));
        QVERIFY(cli.finish());
        const QString out = cli.out();
        QVERIFY2(out.contains(QStringLiteral("\"received\":\"00\"")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("\"sent\":\"AA550364000100001818AF\"")),
                 qPrintable(out));
    }

    // Bad input in the second command: the first is not sent either.
    void badInputSendsNothing() {
        PtyPair pty;
        QVERIFY(pty.isValid());
        Running cli({QStringLiteral("--port"), pty.portName(), QStringLiteral("light"),
                     QStringLiteral("green"), QStringLiteral("--"), QStringLiteral("volume"),
                     QStringLiteral("99")});
        QVERIFY(cli.finish());
        QCOMPARE(cli.process.exitCode(), 2);
        QVERIFY(cli.err().contains(QStringLiteral("volume: N")));
        QVERIFY(!pty.waitReadable(200));
    }

    void exitStatus_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("done") << words("--dry-run version") << 0 << QString();
        QTest::newRow("dry run opens nothing")
            << words("--dry-run --port /nonexistent/tty version") << 0 << QString();
        QTest::newRow("bad input")
            << words("--dry-run volume 11") << 2 << QStringLiteral("volume: N must be");
        QTest::newRow("no such port")
            << words("--port /nonexistent/tty version") << 3
            << QStringLiteral("cannot open port /nonexistent/tty: Error opening serial port: "
                              "/nonexistent/tty: No such file or directory (no such device");
        QTest::newRow("COM name") << words("--port COM99 version") << 3
                                  << QStringLiteral("cannot open port COM99: Error opening serial "
                                                    "port: /dev/ttyS98: ");
        QTest::newRow("not a serial device")
            << words("--port /dev/null version") << 3
            << QStringLiteral("cannot open port /dev/null: File handle is not a comm handle: "
                              "/dev/null");
    }

    void exitStatus() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);
        const CliResult r = runProgram(args);
        QCOMPARE(r.status, status);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    // The speed the tool sets reaches the virtual board's speed check, a custom one (set
    // through BOTHER) too: a frame at any speed but the board's is garbled, as on a real line.
    void speedSeenByTheBoard_data() {
        QTest::addColumn<int>("baud");
        QTest::newRow("9600, the board's") << 9600;
        QTest::newRow("12345, custom") << 12345;
        QTest::newRow("4000000, the highest") << 4000000;
        QTest::newRow("50, the lowest") << 50;
    }
    void speedSeenByTheBoard() {
        QFETCH(int, baud);
        QString error;
        std::unique_ptr<vboard::PtyPort> port = vboard::PtyPort::open(&error);
        QVERIFY2(port, qPrintable(error));
        vboard::BoardSession session(port.get(), vboard::ReplyPolicy());
        session.setStrictSpeed(true);
        QList<vboard::BoardEvent> events;
        int peerSpeed = 0;
        QObject::connect(&session, &vboard::BoardSession::frameReceived, &session,
                         [&](const vboard::BoardEvent& e) {
                             events << e;
                             peerSpeed = port->peerSpeed();
                         });

        // Listening keeps the line at its speed while the board reads; on closing, the tool
        // puts the pty's old settings back.
        Running cli({QStringLiteral("--port"), port->portName(), QStringLiteral("--baud"),
                     QString::number(baud), QStringLiteral("--listen"), QStringLiteral("1000"),
                     QStringLiteral("version")});
        QVERIFY(QTest::qWaitFor([&] { return cli.process.state() == QProcess::NotRunning; }));
        QVERIFY2(cli.process.exitCode() == 0, qPrintable(cli.err()));
        QVERIFY(QTest::qWaitFor([&] { return !events.isEmpty(); }, 10000));
        QCOMPARE(peerSpeed, baud);
        QCOMPARE(events.size(), 1);
        if (baud == 9600) {
            QVERIFY2(events[0].applied(), qPrintable(events[0].problem));
        } else {
            QVERIFY(!events[0].applied());
            QVERIFY2(events[0].text.contains(QStringLiteral("sent at %1 baud").arg(baud)) ||
                         events[0].problem.contains(QStringLiteral("sent at %1 baud").arg(baud)),
                     qPrintable(events[0].text + QStringLiteral(" / ") + events[0].problem));
        }
    }

    // An answer cut short is worded as the virtual board (and the monitor) word it.
    void listenWordsAMalformedAnswer() {
        PtyPair pty;
        QVERIFY(pty.isValid());
        const QByteArray cut = HexTextToBytes(BuildCommandFrame("07", "1805100D2D09")).first(9);
        Running cli({QStringLiteral("--port"), pty.portName(), QStringLiteral("--json"),
                     QStringLiteral("--listen"), QStringLiteral("1500"),
                     QStringLiteral("version")});
        QVERIFY(!pty.read(11, 10000).isEmpty());
        pty.write(cut);
        QVERIFY(cli.finish());
        const QString wording = QStringLiteral("malformed command frame: cut short: 9 of 17 bytes "
                                               "arrived (length field says 6 data bytes)");
        const QString out = cli.out();
        QVERIFY2(out.contains(QStringLiteral("\"decoded\":[\"%1\"]").arg(wording)),
                 qPrintable(out));
        vboard::VirtualBoard board;
        QVERIFY(board.receive(cut).isEmpty());
        const QList<vboard::BoardEvent> events = board.lineQuiet();
        QCOMPARE(events.size(), 1);
        QVERIFY2(events[0].text.startsWith(QStringLiteral("!! ") + wording + QStringLiteral(" | ")),
                 qPrintable(events[0].text));
    }

    // Two files through the virtual board at 115200 (a: header and two 128-byte blocks, so
    // frame 4 is the header of b); a refused frame stops the run with 4,
    // after the board was told to leave download mode.
    void download_data() {
        QTest::addColumn<QList<int>>("refuseAt");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("complete");
        QTest::newRow("accepted") << QList<int>{} << 0 << 2;
        QTest::newRow("second header refused") << QList<int>{4} << 4 << 1;
    }

    void download() {
        QFETCH(QList<int>, refuseAt);
        QFETCH(int, status);
        QFETCH(int, complete);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString a = dir.filePath(QStringLiteral("a.txt"));
        const QString b = dir.filePath(QStringLiteral("b.wav"));
        for (const auto& [path, size] : {std::pair{a, 200}, std::pair{b, 100}}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(size, 'x'));
        }
        QString error;
        std::unique_ptr<vboard::PtyPort> port = vboard::PtyPort::open(&error);
        QVERIFY2(port, qPrintable(error));
        vboard::ReplyPolicy policy;
        policy.refuseAt = refuseAt;
        vboard::BoardSession session(port.get(), policy);

        Running cli({QStringLiteral("--port"), port->portName(), QStringLiteral("download"), a, b});
        QVERIFY(
            QTest::qWaitFor([&] { return cli.process.state() == QProcess::NotRunning; }, 30000));
        const QString err = cli.err();
        QCOMPARE(cli.process.exitCode(), status);
        const vboard::BoardState& state = session.state();
        QVERIFY(QTest::qWaitFor([&] { return !session.state().downloadMode; }, 10000));
        QCOMPARE(state.lineSpeed, 9600);
        QCOMPARE(int(std::count_if(state.files.begin(), state.files.end(),
                                   [](const vboard::FileRecord& f) { return f.complete(); })),
                 complete);
        if (status != 0)
            QVERIFY2(err.contains(QStringLiteral("download: refused (reply 01) at frame 1 of ")) &&
                         err.contains(QStringLiteral("b.wav")),
                     qPrintable(err));
    }

    // Every file is read whole before anything is sent: one that cannot be is refused with 2
    // and the system's reason, and the board hears nothing. One the system sizes 0 but that
    // holds text goes as it was read. From /proc: the memory file fails every read at
    // address 0, the status file says size 0.
    void filesReadBeforeAnythingIsSent_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("status");
        QTest::newRow("read fails") << "/proc/self/mem" << 2;
        QTest::newRow("sized 0, holds text") << "/proc/self/status" << 0;
    }
    void filesReadBeforeAnythingIsSent() {
        QFETCH(QString, file);
        QFETCH(int, status);
        if (!QFileInfo(file).isFile())
            QSKIP("no /proc here");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString a = dir.filePath(QStringLiteral("a.txt"));
        QFile f(a);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(20, 'x'));
        f.close();
        QString error;
        std::unique_ptr<vboard::PtyPort> port = vboard::PtyPort::open(&error);
        QVERIFY2(port, qPrintable(error));
        vboard::BoardSession session(port.get(), vboard::ReplyPolicy());
        int bytes = 0;
        QObject::connect(port.get(), &vboard::BoardPort::received, port.get(),
                         [&](const QByteArray& chunk) { bytes += int(chunk.size()); });

        Running cli(
            {QStringLiteral("--port"), port->portName(), QStringLiteral("download"), a, file});
        QVERIFY(
            QTest::qWaitFor([&] { return cli.process.state() == QProcess::NotRunning; }, 30000));
        const QString err = cli.err();
        QVERIFY2(cli.process.exitCode() == status, qPrintable(err));
        if (status == 2) {
            const QString message =
                QStringLiteral("download: FILE \"%1\" cannot be read: ").arg(file);
            QVERIFY2(err.contains(message), qPrintable(err));
            QVERIFY2(!err.section(message, 1).trimmed().isEmpty(), qPrintable(err)); // why
            QTest::qWait(200); // anything sent would have arrived by now
            QCOMPARE(bytes, 0);
            return;
        }
        QVERIFY(QTest::qWaitFor([&] { return !session.state().downloadMode; }, 2000));
        QCOMPARE(session.state().lineSpeed, 9600);
        QCOMPARE(session.state().files.size(), 2);
        QVERIFY(session.state().files[1].complete());
        QVERIFY(session.state().files[1].data.startsWith("Name:"));
    }

    // The board goes at each step of a run: the run ends there with 5, the port and the
    // reason on stderr, and nothing after the loss is attempted.
    void lossEndsTheRunWith5_data() {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<int>("goneAfter"); // frames the board reads before it goes
        QTest::addColumn<QString>("message");
        QTest::newRow("listening") << words("--listen 3000 version") << 1
                                   << QStringLiteral("the device was lost: the device hung up");
        QTest::newRow("between two commands")
            << words("version -- wait 2000 -- version") << 1
            << QStringLiteral("the device was lost: the device hung up");
        QTest::newRow("during a download")
            << QStringList{QStringLiteral("download")} << 3 // 59 01, header, block 0
            << QStringLiteral("the device was lost during the download: the device hung up");
    }
    void lossEndsTheRunWith5() {
        QFETCH(QStringList, commands);
        QFETCH(int, goneAfter);
        QFETCH(QString, message);
        QTemporaryDir dir;
        if (commands == QStringList{QStringLiteral("download")}) {
            const QString path = dir.filePath(QStringLiteral("big.bin"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(64 * 1024, 'x'));
            commands << path;
        }
        QString error;
        std::unique_ptr<vboard::PtyPort> port = vboard::PtyPort::open(&error);
        QVERIFY2(port, qPrintable(error));
        const QString name = port->portName();
        auto session = std::make_unique<vboard::BoardSession>(port.get(), vboard::ReplyPolicy());
        int frames = 0;
        QObject::connect(session.get(), &vboard::BoardSession::frameReceived, session.get(),
                         [&] { ++frames; });

        Running cli(QStringList{QStringLiteral("--port"), name} + commands);
        QVERIFY(QTest::qWaitFor([&] { return frames >= goneAfter; }, 10000));
        session.reset();
        port.reset(); // the board goes: its pty closes
        QVERIFY(
            QTest::qWaitFor([&] { return cli.process.state() == QProcess::NotRunning; }, 10000));
        const QString err = cli.err();
        QCOMPARE(cli.process.exitCode(), 5);
        QVERIFY2(err.contains(name + QStringLiteral(": ") + message), qPrintable(err));
        QCOMPARE(err.count(QLatin1Char('\n')), 1); // one message, nothing more
    }
};

QTEST_GUILESS_MAIN(TestCliBoard)
#include "tst_cli_board.moc"
