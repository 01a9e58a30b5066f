/*
 * Runs the built ledbench-cli against pseudo-terminals and checks what crosses the line. Some
 * tests use a bare PtyPair, which the test reads or writes directly. Others use a PtyBoard, whose
 * vboard session decodes frames and answers according to a ReplyPolicy. Expected bytes come from
 * an in-process --dry-run of the same commands, so each comparison tests the serial path rather
 * than frame encoding. Each test starts a Running, waits on bytes or board events through the
 * event loop, then checks the exit code, the stderr lines and the board's state. The exit codes
 * exercised are 0, 2, 3, 4, 5, 7 and death by signal.
 */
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

namespace {

// Runs the commands in process with --dry-run, which opens no port, and joins every logged frame
// into one byte string. This string is the reference each pty test compares the wire against.
QByteArray dryRunBytes(const QStringList& commands) {
    const CliResult r = runInProcess(QStringList{QStringLiteral("--dry-run")} + commands);
    return r.frames().join();
}

// Splits on single spaces only. A text containing a space must therefore be built as a QStringList
// by hand, as scriptWithWaits does.
QStringList words(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(' '));
}

// The program started on the pty; the test reads the board side while it runs.
struct Running {
    QProcess process;

    // Standard input is written and closed right after start, so the program reaches end of file
    // once the input is read. With no input it sees a closed stdin at once.
    explicit Running(const QStringList& args, const QByteArray& input = {}) {
        process.setProgram(programPath());
        process.setArguments(args);
        process.start();
        process.write(input);
        process.closeWriteChannel();
    }
    // Returns false if the program has not ended within 20 s.
    bool finish() { return process.waitForFinished(20000); }
    // Returns only what has been buffered so far, so call it after the process has ended to get
    // all of its output.
    QString out() { return QString::fromUtf8(process.readAllStandardOutput()); }
    QString err() { return QString::fromUtf8(process.readAllStandardError()); }
};

// Frames whose raw bytes equal this exactly are counted by leaveCommands.
const QByteArray LeaveDownloadMode = QByteArray::fromHex("AA5503640059000100EE14AF");

// A virtual board on a pty of its own, with every frame it took.
struct PtyBoard {
    std::unique_ptr<vboard::PtyPort> port;
    std::unique_ptr<vboard::BoardSession> session;
    QList<vboard::BoardEvent> events;
    QByteArray bytes; // everything that arrived

    // Failing to open a pty aborts the whole test binary through qFatal, rather than failing a
    // single test.
    explicit PtyBoard(vboard::ReplyPolicy policy = {}) {
        QString error;
        port = vboard::PtyPort::open(&error);
        if (!port)
            qFatal("pty: %s", qPrintable(error));
        session = std::make_unique<vboard::BoardSession>(port.get(), std::move(policy));
        // Both handlers capture this, so the object must stay where it was built. Using the
        // session and the port as context objects ends the connections when they are destroyed.
        QObject::connect(session.get(), &vboard::BoardSession::frameReceived, session.get(),
                         [this](const vboard::BoardEvent& e) { events << e; });
        // Records raw chunks whether or not the session can frame them, so a test can check that
        // not even part of a frame arrived.
        QObject::connect(port.get(), &vboard::BoardPort::received, port.get(),
                         [this](const QByteArray& chunk) { bytes += chunk; });
    }
    QString name() const { return port->portName(); }
    const vboard::BoardState& state() const { return session->state(); }
    // Tests that enter download mode expect exactly one such frame per run, even when the run
    // fails or is stopped.
    int leaveCommands() const {
        return int(std::count_if(events.begin(), events.end(), [](const vboard::BoardEvent& e) {
            return e.frame.raw == LeaveDownloadMode;
        }));
    }
};

// Writes 64 KiB of 'x'. A download of this file is long enough to be interrupted or changed while
// it is under way. A short write aborts the binary.
QString bigFile(const QTemporaryDir& dir, const QString& name = QStringLiteral("big.bin")) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(64 * 1024, 'x')) != 64 * 1024)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The stderr lines of a run.
QStringList lines(const QString& text) {
    // Empty parts are dropped, so a trailing newline does not count as a line. lines(err).size()
    // == 1 therefore means one message.
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// ledbench-cli as a program on a real pty, with the virtual board decoding what arrives.
class TestCliBoard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Ten commands separated by --. Their dry-run bytes must reach the pty unchanged and in order,
    // and a fresh VirtualBoard must apply every one of them.
    void commandsReachTheBoard() {
        PtyPair pty;
        QVERIFY(pty.isValid());
        const QStringList commands =
            words("ad 1 红 欢迎光临 -- ad 2 green 车牌识别 -- temp 3 9 yellow 一车一杆 -- light "
                  "green -- volume 5 -- drive voltage -- clock-set 2024-05-17 13:45:09 -- "
                  "clock-mode 4 yellow -- page-ad 2 17 -- voice-prompt 粤B12345 welcome");
        // The reference is computed before the program starts. The pty read then waits up to 10 s
        // for exactly that many bytes.
        const QByteArray expected = dryRunBytes(commands);
        Running cli(QStringList{QStringLiteral("--port"), pty.portName()} + commands);
        const QByteArray got = pty.read(int(expected.size()), 10000);
        QVERIFY(cli.finish());
        QCOMPARE(cli.process.exitCode(), 0);
        QCOMPARE(spacedHex(got), spacedHex(expected));
        // One send-log line per command, so 10 commands give 10 lines.
        QCOMPARE(cli.out().count(QStringLiteral(" 发送数据->:")), 10);

        // Nothing answers on this pty, so a separate board decodes the captured bytes after the
        // fact.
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
        // Set by page-ad 2 17.
        QCOMPARE(s.line(2).adTransition, 17);
        QCOMPARE(s.light, vboard::Light::Green);
        QCOMPARE(s.volume, 5);
        QCOMPARE(s.drive, vboard::Drive::ConstantVoltage);
        QCOMPARE(s.clock.value, QDateTime(QDate(2024, 5, 17), QTime(13, 45, 9)));
        // Set by clock-mode 4 yellow.
        QCOMPARE(s.clock.line, 4);
        QCOMPARE(s.voice.plate, QStringLiteral("粤B12345"));
        // The welcome phrase given to voice-prompt is stored as 1.
        QCOMPARE(s.voice.phrase, quint8(1));
    }

    // A script with comments, quoted texts and waits: the wait holds the next frame back.
    void scriptWithWaits() {
        PtyPair pty;
        QVERIFY(pty.isValid());
        QTemporaryFile script;
        QVERIFY(script.open());
        // Comment lines, indented or not, send nothing. The quoted text stays one argument with
        // its inner space. wait 0 adds no delay before light red.
        script.write("# gate 3\n"
                     "light green\n"
                     "   # indented comment\n"
                     "wait 700\n"
                     "ad 1 red \"欢迎 光临\"\n"
                     "wait 0\n"
                     "light red\n");
        script.close();
        // The bytes before and after the wait are built separately, so the gap between them can be
        // checked.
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
        // Once the wait ends, the remaining frames must arrive within 10 s.
        const QByteArray after = pty.read(int(rest.size()), 10000);
        QVERIFY(cli.finish());
        QCOMPARE(cli.process.exitCode(), 0);
        QCOMPARE(spacedHex(after), spacedHex(rest));

        vboard::VirtualBoard board;
        // Concatenated, the two parts must decode to a board that shows the quoted text with its
        // space and obeys the last light command.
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
        // The test plays the board here. It writes only after reading the query, so the answer
        // falls inside the 1500 ms listen window.
        pty.write(answer);
        QVERIFY(cli.finish());
        QCOMPARE(cli.process.exitCode(), 0);
        const QString out = cli.out();
        // The received log prints the answer as uppercase hex without spaces, right after the
        // marker.
        const QString hex = QString::fromLatin1(answer.toHex().toUpper());
        const qsizetype at = out.indexOf(QStringLiteral(" 接收数据<-:") + hex);
        // At least 8 characters before the marker are needed for the HH:mm:ss timestamp checked
        // next.
        QVERIFY2(at >= 8, qPrintable(out));
        QVERIFY(QTime::fromString(out.mid(at - 8, 8), QStringLiteral("HH:mm:ss")).isValid());
        QVERIFY2(out.mid(at).contains(QStringLiteral("  (")), qPrintable(out)); // decoded
    }

    // With --json each log line is a JSON object. The sent frame and the answer appear as hex
    // strings under "sent" and "received".
    void listenAsJson() {
        PtyPair pty;
        QVERIFY(pty.isValid());
        Running cli({QStringLiteral("--port"), pty.portName(), QStringLiteral("--json"),
                     QStringLiteral("--listen"), QStringLiteral("1500"),
                     QStringLiteral("version")});
        // 11 bytes is the length of the version frame checked below. Waiting for them makes sure
        // the answer is written while the tool listens.
        QVERIFY(!pty.read(11, 10000).isEmpty());
        // A single zero byte, not a whole frame, is still reported as received.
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
        // 2 is the status for bad input, the same as in exitStatus.
        QCOMPARE(cli.process.exitCode(), 2);
        QVERIFY(cli.err().contains(QStringLiteral("volume: N")));
        // 200 ms of silence shows that light green, though valid and first, was not sent. Every
        // command is checked before any is sent.
        QVERIFY(!pty.waitReadable(200));
    }

    // Each row runs the built program and checks its status and a stderr fragment.
    void exitStatus_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("done") << words("--dry-run version") << 0 << QString();
        // --dry-run opens no port, so a missing device still gives 0.
        QTest::newRow("dry run opens nothing")
            << words("--dry-run --port /nonexistent/tty version") << 0 << QString();
        QTest::newRow("bad input")
            << words("--dry-run volume 11") << 2 << QStringLiteral("volume: N must be");
        QTest::newRow("no such port")
            << words("--port /nonexistent/tty version") << 3
            << QStringLiteral("cannot open port /nonexistent/tty: Error opening serial port: "
                              "/nonexistent/tty: No such file or directory (no such device");
        // A COM name is mapped to a device path: COM99 becomes /dev/ttyS98, one below the number.
        QTest::newRow("COM name") << words("--port COM99 version") << 3
                                  << QStringLiteral("cannot open port COM99: Error opening serial "
                                                    "port: /dev/ttyS98: ");
        // /dev/null can be opened but is not a serial device. It still gives status 3.
        QTest::newRow("not a serial device")
            << words("--port /dev/null version") << 3
            << QStringLiteral("cannot open port /dev/null: File handle is not a comm handle: "
                              "/dev/null");
    }

    // The empty message of the first rows matches any stderr, because contains(QString()) is true.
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
    // With strict speed, the session treats a frame sent at any speed but 9600 as garbled. Only
    // the first row expects the frame to be applied.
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
                             // Captured inside the handler, while the tool still holds the line at
                             // the speed it set.
                             peerSpeed = port->peerSpeed();
                         });

        // Listening keeps the line at its speed while the board reads; on closing, the tool
        // puts the pty's old settings back.
        Running cli({QStringLiteral("--port"), port->portName(), QStringLiteral("--baud"),
                     QString::number(baud), QStringLiteral("--listen"), QStringLiteral("2000"),
                     QStringLiteral("version")});
        // Uses qWaitFor's default timeout. The program listens for 2000 ms before it exits.
        QVERIFY(QTest::qWaitFor([&] { return cli.process.state() == QProcess::NotRunning; }));
        QVERIFY2(cli.process.exitCode() == 0, qPrintable(cli.err()));
        // Board events are delivered by this process's event loop, so they may still come after
        // the program has ended. They are waited for separately.
        QVERIFY(QTest::qWaitFor([&] { return !events.isEmpty(); }, 10000));
        QCOMPARE(peerSpeed, baud);
        QCOMPARE(events.size(), 1);
        if (baud == 9600) {
            QVERIFY2(events[0].applied(), qPrintable(events[0].problem));
        } else {
            QVERIFY(!events[0].applied());
            // The wording names the speed the frame was sent at. It may appear in either the text
            // or the problem.
            QVERIFY2(events[0].text.contains(QStringLiteral("sent at %1 baud").arg(baud)) ||
                         events[0].problem.contains(QStringLiteral("sent at %1 baud").arg(baud)),
                     qPrintable(events[0].text + QStringLiteral(" / ") + events[0].problem));
        }
    }

    // An answer cut short is worded as the virtual board (and the monitor) word it.
    void listenWordsAMalformedAnswer() {
        PtyPair pty;
        QVERIFY(pty.isValid());
        // first(9) keeps 9 of the frame's 17 bytes, whose length field announces 6 data bytes, as
        // the wording below states.
        const QByteArray cut = HexTextToBytes(BuildCommandFrame("07", "1805100D2D09")).first(9);
        Running cli({QStringLiteral("--port"), pty.portName(), QStringLiteral("--json"),
                     QStringLiteral("--listen"), QStringLiteral("1500"),
                     QStringLiteral("version")});
        // These are the version frame's 11 bytes. Writing the cut answer after them puts it inside
        // the listen window.
        QVERIFY(!pty.read(11, 10000).isEmpty());
        pty.write(cut);
        QVERIFY(cli.finish());
        const QString wording = QStringLiteral("malformed command frame: cut short: 9 of 17 bytes "
                                               "arrived (length field says 6 data bytes)");
        const QString out = cli.out();
        // The JSON lists this wording as the only decoded item.
        QVERIFY2(out.contains(QStringLiteral("\"decoded\":[\"%1\"]").arg(wording)),
                 qPrintable(out));
        vboard::VirtualBoard board;
        // The board frames nothing while the bytes are incomplete. lineQuiet reports the cut frame
        // once, with the same wording after "!! ".
        QVERIFY(board.receive(cut).isEmpty());
        const QList<vboard::BoardEvent> events = board.lineQuiet();
        QCOMPARE(events.size(), 1);
        QVERIFY2(events[0].text.startsWith(QStringLiteral("!! ") + wording + QStringLiteral(" | ")),
                 qPrintable(events[0].text));
    }

    // --fast-download against boards that answer in several shapes, each paced as a real line
    // is: a reply in one burst, or in bytes closer than the 20 ms silence, is taken whole and
    // every file arrives byte for byte; bytes 25 ms apart are a reply in pieces, caught at the
    // first reply. A refused or unanswered frame ends the download as without the option.
    // Every failure ends the run with 4, after the board was told to leave download mode.
    void fastDownloadReplyShapes_data() {
        // Hex text, turned into bytes for acceptBytes.
        QTest::addColumn<QByteArray>("reply");
        // Milliseconds between the reply's bytes.
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<QString>("refuse"); // download frames, from 1
        QTest::addColumn<QString>("silent");
        QTest::addColumn<QString>("error"); // after "download: "; none: every file whole
        // Rows without an error expect both files complete. In an error, %1 is replaced by the
        // first file's path.
        QTest::newRow("one byte") << QByteArray("00") << 0 << ""
                                  << ""
                                  << "";
        QTest::newRow("three bytes in one burst") << QByteArray("00AA55") << 0 << ""
                                                  << ""
                                                  << "";
        QTest::newRow("three bytes 10 ms apart") << QByteArray("00AA55") << 10 << ""
                                                 << ""
                                                 << "";
        // 25 ms is longer than the 20 ms silence, so the first reply is taken in pieces. Only this
        // error adds the hint to download without --fast-download.
        QTest::newRow("three bytes 25 ms apart") << QByteArray("00AA55") << 25 << ""
                                                 << ""
                                                 << "the reply to frame 1 of %1 came in pieces";
        // The refused frame and the silent frame are numbered from 1 across the download, as in
        // the error text.
        QTest::newRow("a block refused") << QByteArray("00") << 0 << "3"
                                         << ""
                                         << "refused (reply 01) at frame 3 of %1";
        QTest::newRow("a block unanswered") << QByteArray("00") << 0 << ""
                                            << "2"
                                            << "no answer within 2 s at frame 2 of %1";
    }
    void fastDownloadReplyShapes() {
        QFETCH(QByteArray, reply);
        QFETCH(int, gapMs);
        QFETCH(QString, refuse);
        QFETCH(QString, silent);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QStringList paths;
        QList<QByteArray> contents;
        // Two files of 1000 and 300 bytes, where byte i is (i*31 + size) mod 256. For example,
        // byte 0 of a.bin is 1000 mod 256 = 232, and byte 0 of b.bin is 300 mod 256 = 44. A
        // misplaced or lost block changes what the board stores.
        for (const auto& [name, size] :
             {std::pair{QStringLiteral("a.bin"), 1000}, std::pair{QStringLiteral("b.bin"), 300}}) {
            QByteArray bytes(size, '\0');
            for (int i = 0; i < size; ++i)
                bytes[i] = char(i * 31 + size);
            paths << dir.filePath(name);
            contents << bytes;
            QFile f(paths.last());
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == size);
        }
        vboard::ReplyPolicy policy;
        policy.acceptBytes = QByteArray::fromHex(reply);
        policy.replyGapMs = gapMs;
        // parseNumbers fills the frame numbers from the text. An empty column leaves the list
        // empty.
        QVERIFY(refuse.isEmpty() || vboard::ReplyPolicy::parseNumbers(refuse, &policy.refuseAt));
        QVERIFY(silent.isEmpty() || vboard::ReplyPolicy::parseNumbers(silent, &policy.silentAt));
        PtyBoard board(policy);
        Running cli(QStringList{QStringLiteral("--fast-download"), QStringLiteral("--port"),
                                board.name(), QStringLiteral("download")} +
                    paths);
        // 30 s leaves room for the whole download, including the 2 s wait of the unanswered row.
        QVERIFY(
            QTest::qWaitFor([&] { return cli.process.state() == QProcess::NotRunning; }, 30000));
        const QString err = cli.err();
        // Whatever the outcome, the tool must send the leave frame exactly once, and the board
        // must end up out of download mode at 9600.
        QVERIFY(QTest::qWaitFor([&] { return board.leaveCommands() == 1; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return !board.state().downloadMode; }, 10000));
        QCOMPARE(board.state().lineSpeed, 9600);
        const QList<vboard::FileRecord>& files = board.state().files;
        if (error.isEmpty()) {
            QCOMPARE(cli.process.exitCode(), 0);
            QCOMPARE(err, QString());
            QCOMPARE(files.size(), 2);
            for (int i = 0; i < 2; ++i) {
                QVERIFY2(files[i].complete(), qPrintable(files[i].problem));
                QVERIFY(files[i].data == contents[i]);
            }
            return;
        }
        QCOMPARE(cli.process.exitCode(), 4);
        // A failure gives a single stderr line, naming the first file's path in the error.
        QCOMPARE(lines(err).size(), 1);
        QVERIFY2(err.contains(QStringLiteral("download: ") + error.arg(paths[0])), qPrintable(err));
        // The hint to retry without --fast-download appears exactly when the error is about a
        // reply in pieces.
        QCOMPARE(err.contains(QStringLiteral("download without --fast-download")),
                 error.contains(QStringLiteral("pieces")));
        // A failed run leaves no file complete, not even the first.
        QVERIFY(std::none_of(files.begin(), files.end(),
                             [](const vboard::FileRecord& f) { return f.complete(); }));
    }

    // Two files through the virtual board at 115200 (a: header and two 128-byte blocks, so
    // frame 4 is the header of b); a refused frame stops the run with 4,
    // after the board was told to leave download mode.
    void download_data() {
        QTest::addColumn<QList<int>>("refuseAt");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("complete");
        QTest::newRow("accepted") << QList<int>{} << 0 << 2;
        // Refusing b.wav's header leaves a.txt as the only complete file, and the run ends with 4.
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
        // 200 and 100 bytes of 'x'.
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
        // Only refuseAt is set. Every other frame is answered by the default policy.
        vboard::BoardSession session(port.get(), policy);

        Running cli({QStringLiteral("--port"), port->portName(), QStringLiteral("download"), a, b});
        QVERIFY(
            QTest::qWaitFor([&] { return cli.process.state() == QProcess::NotRunning; }, 30000));
        const QString err = cli.err();
        QCOMPARE(cli.process.exitCode(), status);
        const vboard::BoardState& state = session.state();
        // state is a reference, so the checks below see the state after this wait.
        QVERIFY(QTest::qWaitFor([&] { return !session.state().downloadMode; }, 10000));
        QCOMPARE(state.lineSpeed, 9600);
        QCOMPARE(int(std::count_if(state.files.begin(), state.files.end(),
                                   [](const vboard::FileRecord& f) { return f.complete(); })),
                 complete);
        // The refusal is counted within b.wav, as its frame 1, though it is frame 4 of the run.
        if (status != 0)
            QVERIFY2(err.contains(QStringLiteral("download: refused (reply 01) at frame 1 of ")) &&
                         err.contains(QStringLiteral("b.wav")),
                     qPrintable(err));
    }

    // Every file is read whole before anything is sent: one that cannot be is refused with 2
    // and the reason, and the board hears nothing. From /proc: the memory file fails every
    // read at address 0; the status file says size 0 but holds text that changes as it is read.
    void filesReadBeforeAnythingIsSent_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        // The tool reports the system's text for an I/O error as the reason.
        QTest::newRow("read fails") << "/proc/self/mem" << QString::fromLocal8Bit(strerror(EIO));
        QTest::newRow("reads other than its size")
            << "/proc/self/status" << QStringLiteral("bytes read where its size says 0");
    }
    void filesReadBeforeAnythingIsSent() {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        // Skipped where the /proc files do not exist.
        if (!QFileInfo(file).isFile())
            QSKIP("no /proc here");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PtyBoard board;
        // A valid file comes before the unreadable one, and none of it may be sent either.
        Running cli({QStringLiteral("--port"), board.name(), QStringLiteral("download"),
                     bigFile(dir), file});
        QVERIFY(
            QTest::qWaitFor([&] { return cli.process.state() == QProcess::NotRunning; }, 30000));
        const QString err = cli.err();
        QCOMPARE(cli.process.exitCode(), 2);
        QCOMPARE(lines(err).size(), 1);
        QVERIFY2(err.startsWith(QStringLiteral("ledbench-cli: download: FILE \"%1\" cannot be "
                                               "read: ")
                                    .arg(file)),
                 qPrintable(err));
        QVERIFY2(err.contains(reason), qPrintable(err));
        QTest::qWait(200); // anything sent would have arrived by now
        // Compares raw bytes rather than events, so even a partial frame would show.
        QCOMPARE(board.bytes, QByteArray());
    }

    // A file that changes after it was checked is not sent on: the download ends there with
    // 4, the board told to leave download mode.
    void fileChangedMidwayEndsTheRunWith4() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = bigFile(dir);
        PtyBoard board;
        Running cli({QStringLiteral("--port"), board.name(), QStringLiteral("download"), file});
        // Once four frames have reached the board, the download is under way. Appending then
        // changes the file after it was checked.
        QVERIFY(QTest::qWaitFor([&] { return board.events.size() >= 4; }, 10000));
        QFile f(file);
        QVERIFY(f.open(QIODevice::Append));
        f.write("more");
        f.close();
        QVERIFY(
            QTest::qWaitFor([&] { return cli.process.state() == QProcess::NotRunning; }, 10000));
        const QString err = cli.err();
        QCOMPARE(cli.process.exitCode(), 4);
        QVERIFY2(err.contains(QStringLiteral("download: FILE \"%1\" cannot be read: the file "
                                             "changed after it was checked")
                                  .arg(file)),
                 qPrintable(err));
        // Retried, because the leave frame can be delivered through the event loop after the
        // process has ended.
        QTRY_COMPARE(board.leaveCommands(), 1);
        QCOMPARE(board.state().lineSpeed, 9600);
    }

    // Interrupted or timed out in the middle of a download or of a script's wait: the board
    // is left as it was found (59 00 at the download's speed, the line back at 9600, nothing
    // after the frame in flight), one line says what was left undone, and the program dies by
    // the signal, or exits 7 for --timeout.
    void stoppedRunLeavesTheBoardAsFound_data() {
        QTest::addColumn<int>("signal"); // 0: --timeout
        QTest::addColumn<bool>("download");
        QTest::addColumn<QString>("says");
        QTest::newRow("SIGINT in a download")
            << int(SIGINT) << true << "interrupted (SIGINT): the download stopped in big.bin at ";
        QTest::newRow("SIGTERM in a download")
            << int(SIGTERM) << true << "terminated (SIGTERM): the download stopped in big.bin at ";
        QTest::newRow("SIGINT in a script's wait")
            << int(SIGINT) << false << "interrupted (SIGINT): not sent: light, volume";
        QTest::newRow("--timeout in a script's wait")
            << 0 << false << "timed out (--timeout 1): not sent: light, volume";
    }
    void stoppedRunLeavesTheBoardAsFound() {
        QFETCH(int, signal);
        QFETCH(bool, download);
        QFETCH(QString, says);
        QTemporaryDir dir;
        PtyBoard board;
        QStringList args{QStringLiteral("--port"), board.name()};
        // --timeout 1 ends the run after one second, inside the 60000 ms wait or the download.
        if (signal == 0)
            args << QStringLiteral("--timeout") << QStringLiteral("1");
        // The download is followed by light green, which must be reported as not sent.
        if (download)
            args << QStringLiteral("download") << bigFile(dir) << QStringLiteral("--")
                 << words("light green");
        else
            args << words("version -- wait 60000 -- light green -- volume 3");
        Running cli(args);
        const int frames = download ? 6 : 1; // 59 01, header, blocks 0 to 3; or version
        QVERIFY(QTest::qWaitFor([&] { return board.events.size() >= frames; }, 10000));
        // The signal is sent only after those frames have arrived, so the program is in the middle
        // of its download or its wait.
        if (signal != 0)
            ::kill(pid_t(cli.process.processId()), signal);
        QVERIFY(
            QTest::qWaitFor([&] { return cli.process.state() == QProcess::NotRunning; }, 10000));
        const QString err = cli.err();
        if (signal != 0) {
            QCOMPARE(cli.process.exitStatus(), QProcess::CrashExit);
            QCOMPARE(cli.process.exitCode(), signal); // a shell sees 128 + signal
        } else {
            QCOMPARE(cli.process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(cli.process.exitCode(), 7);
        }
        QCOMPARE(lines(err).size(), 1);
        // The message starts with the port name, followed by the reason and what was left undone.
        QVERIFY2(err.startsWith(QStringLiteral("ledbench-cli: %1: %2").arg(board.name(), says)),
                 qPrintable(err));
        if (download) {
            QVERIFY2(err.contains(QStringLiteral("the board was told to leave download mode and "
                                                 "the line is back at 9600 baud; not sent: "
                                                 "light\n")),
                     qPrintable(err));
            QTRY_COMPARE(board.leaveCommands(), 1);
            QVERIFY(!board.state().downloadMode);
            QCOMPARE(board.state().lineSpeed, 9600);
            // The interrupted file is on record but incomplete.
            QCOMPARE(board.state().files.size(), 1);
            QVERIFY(!board.state().files[0].complete());
        } else {
            QTest::qWait(200); // anything sent after the version query would be here by now
            // Only the version frame reached the board. The wait was cut short, and light and
            // volume were never sent.
            QCOMPARE(spacedHex(board.bytes), spacedHex(dryRunBytes(words("version"))));
        }
    }

    // A second SIGINT or SIGTERM while the first is being dealt with ends the program at once,
    // saying the board may still be in download mode. Both reach the stopped program
    // together, so that the first cannot have been dealt with before the second comes.
    void secondInterruptEndsAtOnce() {
        QTemporaryDir dir;
        PtyBoard board;
        Running cli(
            {QStringLiteral("--port"), board.name(), QStringLiteral("download"), bigFile(dir)});
        QVERIFY(QTest::qWaitFor([&] { return board.events.size() >= 4; }, 10000));
        // SIGSTOP holds the program, so SIGINT and SIGTERM are both pending when SIGCONT resumes
        // it. Either may be handled first, so the exit code may be either signal.
        const pid_t pid = pid_t(cli.process.processId());
        ::kill(pid, SIGSTOP);
        ::kill(pid, SIGINT);
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGCONT);
        QVERIFY(
            QTest::qWaitFor([&] { return cli.process.state() == QProcess::NotRunning; }, 10000));
        QCOMPARE(cli.process.exitStatus(), QProcess::CrashExit);
        QVERIFY2(cli.process.exitCode() == SIGINT || cli.process.exitCode() == SIGTERM,
                 qPrintable(QString::number(cli.process.exitCode())));
        const QString err = cli.err();
        // The message names 115200, the download's speed, because the board may not have been told
        // to leave download mode.
        QVERIFY2(err.contains(QStringLiteral("ledbench-cli: interrupted again: ended at once; a "
                                             "board may still be in download mode at 115200 "
                                             "baud")),
                 qPrintable(err));
    }

    // "… | head": once the pipe is closed the run stops as for Ctrl+C, and the program dies by
    // SIGPIPE, as the shell sees it.
    void closedOutputStopsTheRun() {
        QTemporaryDir dir;
        PtyBoard board;
        QProcess shell;
        shell.setProgram(QStringLiteral("/bin/bash"));
        // $0 is the program path and $@ its arguments. head takes two lines and closes the pipe.
        // PIPESTATUS[0] makes the shell exit with the program's status rather than head's.
        shell.setArguments({QStringLiteral("-c"),
                            QStringLiteral("\"$0\" \"$@\" | head -n 2 >/dev/null; "
                                           "exit ${PIPESTATUS[0]}"),
                            programPath(), QStringLiteral("--port"), board.name(),
                            QStringLiteral("download"), bigFile(dir)});
        shell.start();
        shell.closeWriteChannel();
        QVERIFY(QTest::qWaitFor([&] { return shell.state() == QProcess::NotRunning; }, 60000));
        const QString err = QString::fromUtf8(shell.readAllStandardError());
        // bash reports death by a signal as 128 plus the signal number.
        QCOMPARE(shell.exitCode(), 128 + SIGPIPE);
        QCOMPARE(lines(err).size(), 1);
        QVERIFY2(err.startsWith(QStringLiteral("ledbench-cli: %1: standard output closed "
                                               "(SIGPIPE): the download stopped in big.bin at ")
                                    .arg(board.name())),
                 qPrintable(err));
        QTRY_COMPARE(board.leaveCommands(), 1);
        QVERIFY(!board.state().downloadMode);
        QCOMPARE(board.state().lineSpeed, 9600);
    }

    // A download's output on a pipe: the mode commands, a line at each tenth of a file with
    // its bytes, and "done" once per file in bytes; the board's answers only with --verbose.
    // JSON the same as objects.
    void downloadOutputOnAPipe_data() {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("text") << QStringList();
        QTest::newRow("verbose") << QStringList{QStringLiteral("--verbose")};
        QTest::newRow("json") << QStringList{QStringLiteral("--json")};
    }
    void downloadOutputOnAPipe() {
        QFETCH(QStringList, options);
        const bool verbose = options.contains(QStringLiteral("--verbose"));
        const bool json = options.contains(QStringLiteral("--json"));
        QTemporaryDir dir;
        // 1300 bytes: ten full blocks and one of 20; 256: two full blocks and an empty final
        // one, whose bar reaches its end before the board answers; and an empty file.
        const QList<QPair<QString, int>> files{{QStringLiteral("a.bin"), 1300},
                                               {QStringLiteral("b.bin"), 256},
                                               {QStringLiteral("c.bin"), 0}};
        QStringList paths;
        for (const auto& [name, size] : files) {
            paths << dir.filePath(name);
            QFile f(paths.last());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(size, 'x'));
        }
        PtyBoard board;
        Running cli(
            options +
            QStringList{QStringLiteral("--port"), board.name(), QStringLiteral("download")} +
            paths);
        QVERIFY(
            QTest::qWaitFor([&] { return cli.process.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(cli.process.exitCode(), 0);
        QCOMPARE(cli.err(), QString());
        // Lines are read after the process has ended, so the whole output is there.
        const QStringList out = lines(cli.out());

        QStringList seen; // each line in a few words
        for (const QString& line : out) {
            // Each JSON object is classified by its keys: sent, received, a finished record with
            // done and total, or a progress record with percent.
            if (json) {
                const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
                if (o.contains(QStringLiteral("sent")))
                    seen << QStringLiteral("sent");
                else if (o.contains(QStringLiteral("received")))
                    seen << QStringLiteral("received");
                else if (o.value(QStringLiteral("finished")).toBool())
                    seen << QStringLiteral("%1 %2 of %3 done")
                                .arg(o.value(QStringLiteral("file")).toString())
                                .arg(o.value(QStringLiteral("done")).toInteger())
                                .arg(o.value(QStringLiteral("total")).toInteger());
                else
                    seen << QStringLiteral("%1 %2 %")
                                .arg(o.value(QStringLiteral("file")).toString())
                                .arg(o.value(QStringLiteral("percent")).toInt());
                continue;
            }
            const QString rest = line.mid(9); // past the time
            if (rest.startsWith(QStringLiteral("发送数据->:")))
                seen << QStringLiteral("sent");
            else if (rest.startsWith(QStringLiteral("接收数据<-:")))
                seen << QStringLiteral("received");
            else if (const QRegularExpressionMatch m =
                         QRegularExpression(QStringLiteral("^(\\S+) (\\d+) bytes, done in "
                                                           "\\d+\\.\\d s"))
                             .match(rest);
                     m.hasMatch())
                seen << QStringLiteral("%1 %2 of %2 done").arg(m.captured(1), m.captured(2));
            else if (const QRegularExpressionMatch m =
                         QRegularExpression(QStringLiteral("^(\\S+) (\\d+) %, "
                                                           "(\\d+) of (\\d+) "
                                                           "bytes, "))
                             .match(rest);
                     m.hasMatch())
                seen << QStringLiteral("%1 %2 %").arg(m.captured(1), m.captured(2));
            else
                seen << QStringLiteral("? ") + line;
        }
        const QStringList received = seen.filter(QStringLiteral("received"));
        // 59 01 is no download frame: the board's answer to each of the 16 download frames.
        QCOMPARE(received.size(), verbose ? 3 + 11 + 3 + 1 : 0);
        // With the answers removed, the text, verbose and JSON runs must produce the same
        // sequence.
        seen.removeAll(QStringLiteral("received"));
        // Only the two mode commands show as sent, and download blocks show as progress. a.bin is
        // sent in 128-byte blocks, and after block k the percent is floor(128k*100/1300). Block 1
        // gives 9, so no line appears. Block 2 gives 25600/1300 = 19, and block 10 gives 98.
        // b.bin's first block is 50 %. The empty c.bin shows only its done line.
        QCOMPARE(seen,
                 QStringList({QStringLiteral("sent"), QStringLiteral("a.bin 19 %"),
                              QStringLiteral("a.bin 29 %"), QStringLiteral("a.bin 39 %"),
                              QStringLiteral("a.bin 49 %"), QStringLiteral("a.bin 59 %"),
                              QStringLiteral("a.bin 68 %"), QStringLiteral("a.bin 78 %"),
                              QStringLiteral("a.bin 88 %"), QStringLiteral("a.bin 98 %"),
                              QStringLiteral("a.bin 1300 of 1300 done"),
                              QStringLiteral("b.bin 50 %"), QStringLiteral("b.bin 256 of 256 done"),
                              QStringLiteral("c.bin 0 of 0 done"), QStringLiteral("sent")}));
    }

    // A script is UTF-8 unless told: its GBK twin with --encoding gbk, the same with a UTF-8
    // byte order mark whatever --encoding says, and standard input send the same bytes. A GBK
    // script read as UTF-8 is refused naming its line and byte, and nothing is sent.
    void scriptEncodings_data() {
        QTest::addColumn<QByteArray>("encoding"); // of the script's bytes
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("refusal");
        const QStringList gbk{QStringLiteral("--encoding"), QStringLiteral("gbk")};
        QTest::newRow("UTF-8") << QByteArray("UTF-8") << QStringList() << QString();
        QTest::newRow("GBK, --encoding gbk") << QByteArray("GBK") << gbk << QString();
        QTest::newRow("UTF-8 with a BOM, --encoding gbk")
            << QByteArray("UTF-8 BOM") << gbk << QString();
        QTest::newRow("UTF-8 on standard input")
            << QByteArray("UTF-8") << QStringList{QStringLiteral("-")} << QString();
        QTest::newRow("GBK read as UTF-8")
            << QByteArray("GBK") << QStringList()
            << "SCRIPT:1: not valid UTF-8 text: byte 3 (C8); scripts are read as UTF-8: give "
               "--encoding gbk for a GBK one";
    }
    void scriptEncodings() {
        QFETCH(QByteArray, encoding);
        QFETCH(QStringList, options);
        QFETCH(QString, refusal);
        const QString text = QStringLiteral("# 入口\nlight green\nad 1 red 欢迎光临\n"
                                            "voice-prompt 粤B12345 一路平安\n");
        // The same text is encoded as GBK or as UTF-8, so every accepted row must send the same
        // bytes.
        QByteArray bytes = encoding == "GBK" ? QStringEncoder("GBK").encode(text) : text.toUtf8();
        if (encoding == "UTF-8 BOM")
            bytes.prepend("\xEF\xBB\xBF");
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("gate.txt"));
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // "-" in the options marks a script read from standard input. It is removed, and the run
        // gets -f - with the bytes piped in.
        const bool stdinScript = options.removeAll(QStringLiteral("-")) > 0;

        PtyBoard board;
        Running cli(
            QStringList{QStringLiteral("--port"), board.name()} + options +
                QStringList{QStringLiteral("-f"), stdinScript ? QStringLiteral("-") : script},
            stdinScript ? bytes : QByteArray());
        QVERIFY(
            QTest::qWaitFor([&] { return cli.process.state() == QProcess::NotRunning; }, 10000));
        const QString err = cli.err();
        if (!refusal.isEmpty()) {
            QCOMPARE(cli.process.exitCode(), 2);
            // The refusal is the whole of stderr, with SCRIPT replaced by the script's path.
            QCOMPARE(err, QStringLiteral("ledbench-cli: ") +
                              refusal.replace(QStringLiteral("SCRIPT"), script) +
                              QLatin1Char('\n'));
            QTest::qWait(200);
            QCOMPARE(board.bytes, QByteArray());
            return;
        }
        QVERIFY2(cli.process.exitCode() == 0, qPrintable(err));
        // The comment line sends nothing, so the expected bytes are those of the three commands.
        const QByteArray expected = dryRunBytes(
            {QStringLiteral("light"), QStringLiteral("green"), QStringLiteral("--"),
             QStringLiteral("ad"), QStringLiteral("1"), QStringLiteral("red"),
             QStringLiteral("欢迎光临"), QStringLiteral("--"), QStringLiteral("voice-prompt"),
             QStringLiteral("粤B12345"), QStringLiteral("一路平安")});
        // Retried, because the board's bytes come through the event loop after the process has
        // ended.
        QTRY_COMPARE(spacedHex(board.bytes), spacedHex(expected));
        QCOMPARE(board.state().line(1).adText, QStringLiteral("欢迎光临"));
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
        // The download row gets a 64 KiB file, so the loss falls while it is still being sent.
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
        // The board reads goneAfter frames before it goes.
        QVERIFY(QTest::qWaitFor([&] { return frames >= goneAfter; }, 10000));
        // The session is destroyed before the port it uses. Closing the port's pty is then seen by
        // the tool as a hang-up.
        session.reset();
        port.reset(); // the board goes: its pty closes
        QVERIFY(
            QTest::qWaitFor([&] { return cli.process.state() == QProcess::NotRunning; }, 10000));
        const QString err = cli.err();
        QCOMPARE(cli.process.exitCode(), 5);
        // The message is prefixed with the port name.
        QVERIFY2(err.contains(name + QStringLiteral(": ") + message), qPrintable(err));
        QCOMPARE(err.count(QLatin1Char('\n')), 1); // one message, nothing more
    }
};

// QTEST_GUILESS_MAIN provides a QCoreApplication, whose event loop qWaitFor and the QTRY_ macros
// spin to deliver the board's signals.
QTEST_GUILESS_MAIN(TestCliBoard)
#include "tst_cli_board.moc"
