/*
 * Runs ledbench-cli against several virtual boards at once, each on its own pseudo-terminal, and
 * checks what every board received, what the program printed and its exit status. Board pairs a
 * BoardSession with a PtyPort and records both the raw chunks and the decoded command frames.
 * Running starts the program as a separate process, so the test's event loop keeps serving the
 * boards while it runs. The expected bytes come from an in-process --dry-run of the same commands,
 * so each board's command bytes are compared with what the program itself says it would send.
 * Cases that must fail before any board hears a byte call runInProcess directly, or check that the
 * boards stayed silent.
 */
#include "CliRun.h"
#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"
#include "cli/Cli.h"
#include "support/Hex.h"
#include "support/PtyPair.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

// Splits on single spaces only, so "a b" gives {"a", "b"}; a word can hold no space, and two
// spaces in a row would yield an empty word.
QStringList words(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(' '));
}

// No port is opened here, so no board is needed; the joined frames are the reference each board's
// commandBytes must equal.
QByteArray dryRunBytes(const QStringList& commands) {
    const CliResult r = runInProcess(QStringList{QStringLiteral("--dry-run")} + commands);
    return r.frames().join();
}

// One virtual board on a pty of its own, with the command frames it decoded, in order.
struct Board {
    // The session is given port.get(), so the port must outlive the session; the member order
    // destroys session first, and unplug() keeps the same order.
    std::unique_ptr<vboard::PtyPort> port;
    std::unique_ptr<vboard::BoardSession> session;
    QString name;
    // Raw bytes of decoded frames whose isCommand() holds, appended in arrival order; non-command
    // frames only raise frames.
    QByteArray commandBytes;
    QByteArray bytes; // everything that arrived
    // Counts every decoded frame, command or not; tests poll it to know the program has begun
    // talking to this board.
    int frames = 0;

    explicit Board(vboard::ReplyPolicy policy = {}) {
        QString error;
        // A failed open is fatal for the whole test process, since no case can run without its
        // boards.
        port = vboard::PtyPort::open(&error);
        if (!port)
            qFatal("pty: %s", qPrintable(error));
        name = port->portName();
        session = std::make_unique<vboard::BoardSession>(port.get(), std::move(policy));
        // Not strict about speed: the pty's speed is looked at when the board reads, and with
        // eight boards in one test process the tool may have switched back by then.
        QObject::connect(session.get(), &vboard::BoardSession::frameReceived, session.get(),
                         [this](const vboard::BoardEvent& e) {
                             // The lambda captures this; that stays valid because each Board lives
                             // behind a unique_ptr, and the connection goes away with the session,
                             // its context object.
                             ++frames;
                             if (e.frame.isCommand())
                                 commandBytes += e.frame.raw;
                         });
        // Every chunk the pty delivers goes in, decodable or not, so a test can tell "nothing
        // arrived at all" apart from "no command frames".
        QObject::connect(port.get(), &vboard::BoardPort::received, port.get(),
                         [this](const QByteArray& chunk) { bytes += chunk; });
    }
    // The board goes: its pty closes under the program.
    void unplug() {
        // Session before port, because the session was built on the port's raw pointer; afterwards
        // state() must not be called.
        session.reset();
        port.reset();
    }
    // Dereferences session, so it is only usable before unplug().
    const vboard::BoardState& state() const { return session->state(); }
};

// unique_ptr keeps each Board at a fixed address as the vector grows, which the this-capturing
// lambdas in Board need.
std::vector<std::unique_ptr<Board>> makeBoards(int count) {
    std::vector<std::unique_ptr<Board>> boards;
    for (int i = 0; i < count; ++i)
        boards.push_back(std::make_unique<Board>());
    return boards;
}

// Keeps the given order, e.g. {"p1", "p2"} becomes "--port p1 --port p2"; the summary rows are
// checked in this order.
QStringList portArgs(const QStringList& names) {
    QStringList args;
    for (const QString& n : names)
        args << QStringLiteral("--port") << n;
    return args;
}

// The program, run while the test's event loop plays the boards.
struct Running {
    QProcess process;
    QString out;
    QString err;

    // start() does not block; closing stdin at once means the program never waits on input the
    // test will not send.
    explicit Running(const QStringList& args) {
        process.setProgram(programPath());
        process.setArguments(args);
        process.start();
        process.closeWriteChannel();
    }
    // qWaitFor spins the event loop, so the boards keep decoding and answering while the program
    // runs; on timeout it returns false and out and err stay unread.
    bool finish(int timeoutMs = 30000) {
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs))
            return false;
        // Read only after exit, so out and err hold the whole run.
        out = QString::fromUtf8(process.readAllStandardOutput());
        err = QString::fromUtf8(process.readAllStandardError());
        return true;
    }
    // Only meaningful after a normal exit; interruptThreeBoards checks exitStatus() itself.
    int status() const { return process.exitCode(); }
    // SkipEmptyParts drops the empty piece after the final newline and any blank lines.
    QStringList lines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// Deterministic, so the same size and seed always give the same bytes: with seed 1, byte 0 is 31,
// byte 1 is 38, and from byte 256 on i / 256 shifts every value by one more, so byte 256 is 32.
QByteArray pattern(int size, int seed) {
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + seed * 31 + i / 256) & 0xFF); // every byte value, AA and 55 too
    return b;
}

// Any open failure or short write aborts the test process rather than leaving a test to run on a
// partial file.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// "PORT  OUTCOME  1.23 s": the summary's row of a port.
QRegularExpression summaryRow(const QString& port, const QString& outcome) {
    // Both parts are escaped, so a path with dots or an outcome like "port failed (exit 3)" match
    // literally; the anchors demand the whole line, with exactly two decimals in the seconds.
    return QRegularExpression(
        QStringLiteral("^%1 +%2 +\\d+\\.\\d\\d s$")
            .arg(QRegularExpression::escape(port), QRegularExpression::escape(outcome)));
}

// Missing gives the program a path with no pty behind it, Refuses sets the board's refuseAt, Lost
// unplugs the board during the run.
enum class Fault { None, Missing, Refuses, Lost };

} // namespace

// Lets QList<Fault> serve as a QTest data column.
Q_DECLARE_METATYPE(Fault)

// ledbench-cli on many ports at once, each a virtual board on a real pty.
class TestCliBoards : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Eight boards get the same commands and files from one run, each byte for byte: the
    // command frames as the dry run prints them, the files as they are on disk.
    void eightBoardsByteExact() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Three sizes, so the transfer is checked with files of several lengths; the names are
        // compared on the board as well.
        const QList<QPair<QString, QByteArray>> files{{QStringLiteral("a.txt"), pattern(300, 1)},
                                                      {QStringLiteral("b.bin"), pattern(1000, 2)},
                                                      {QStringLiteral("c.wav"), pattern(57, 3)}};
        QStringList paths;
        for (const auto& [name, bytes] : files)
            paths << writeFile(dir, name, bytes);
        // The paths are added as list entries rather than through words(), so a temporary path
        // with a space would still stay one argument.
        const QStringList commands = words("ad 1 红 欢迎光临 -- light green -- volume 5 -- "
                                           "download") +
                                     paths + words("-- ad 2 green 车牌识别 -- clock-query");
        // Must not be empty, or boards that heard nothing would compare equal to it.
        const QByteArray expected = dryRunBytes(commands);
        QVERIFY(!expected.isEmpty());

        auto boards = makeBoards(8);
        QStringList names;
        for (const auto& b : boards)
            names << b->name;
        // One process drives all eight boards at once.
        Running cli(portArgs(names) + commands);
        QVERIFY(cli.finish());
        QVERIFY2(cli.status() == 0, qPrintable(cli.err));
        // Not even a warning may appear on stderr.
        QVERIFY2(cli.err.isEmpty(), qPrintable(cli.err));

        for (const auto& b : boards) {
            const vboard::BoardState& s = b->state();
            // The last frames may still wait on the pty when the program has gone.
            QTRY_COMPARE(spacedHex(b->commandBytes), spacedHex(expected));
            // One received file per file sent, compared by index, so the order of arrival must
            // match the order on the command line.
            QCOMPARE(s.files.size(), files.size());
            for (int i = 0; i < files.size(); ++i) {
                // The failure text joins the board's name with the file's own problem description.
                QVERIFY2(s.files[i].complete(), qPrintable(b->name + s.files[i].problem));
                QCOMPARE(s.files[i].name, files[i].first);
                QCOMPARE(s.files[i].data, files[i].second);
            }
            // No malformed frames and no stray bytes between frames, on any of the eight lines.
            QCOMPARE(s.counters.framesMalformed, qint64(0));
            QCOMPARE(s.counters.noiseBytes, qint64(0));
            QCOMPARE(s.line(2).adText, QStringLiteral("车牌识别"));
            // The line speed must be back at 9600 when the run ends.
            QCOMPARE(s.lineSpeed, 9600);
            // Its lines, prefixed: five frames and two mode commands sent, a line per file.
            const QStringList own = cli.lines().filter(
                QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(b->name) +
                                   QStringLiteral(" \\d\\d:\\d\\d:\\d\\d ")));
            QCOMPARE(own.filter(QStringLiteral(" 发送数据->:")).size(), 5 + 2);
            // "done" once per file, with its size.
            for (const auto& [name, bytes] : files)
                QCOMPARE(
                    own.filter(QStringLiteral(" %1 %2 bytes, done in ").arg(name).arg(bytes.size()))
                        .size(),
                    1);
            // No extra "done" lines beyond the three files.
            QCOMPARE(own.filter(QStringLiteral(" bytes, done in ")).size(), 3);
            // Each board gets exactly one summary row, and it says done.
            QVERIFY2(cli.lines().filter(summaryRow(b->name, QStringLiteral("done"))).size() == 1,
                     qPrintable(cli.out));
        }
    }

    // One board fails, or two: the others go on to the end, the failing one is named on
    // stderr and in the summary, and the run's status is the highest of the boards'.
    void mixedOutcomes_data() {
        // Each row lists one fault per board, in port order, with the exit status the whole run
        // must have.
        QTest::addColumn<QList<Fault>>("faults");
        QTest::addColumn<int>("status");
        using F = QList<Fault>;
        QTest::newRow("all done") << F{Fault::None, Fault::None, Fault::None} << 0;
        QTest::newRow("one port missing") << F{Fault::None, Fault::Missing, Fault::None} << 3;
        QTest::newRow("one board refuses a frame")
            << F{Fault::None, Fault::None, Fault::Refuses} << 4;
        QTest::newRow("one board lost") << F{Fault::Lost, Fault::None, Fault::None} << 5;
        QTest::newRow("missing and lost: the highest")
            << F{Fault::Missing, Fault::Lost, Fault::None} << 5;
        // Status 3 although 4 is larger: a port that could not be opened ranks above a refused
        // frame, so "highest" means most serious, not numerically largest; this row has two boards
        // only.
        QTest::newRow("missing and refused: a port not opened is the more serious")
            << F{Fault::Refuses, Fault::Missing} << 3;
    }

    void mixedOutcomes() {
        QFETCH(QList<Fault>, faults);
        QFETCH(int, status);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray content = pattern(200, 9); // header and two blocks
        const QString file = writeFile(dir, QStringLiteral("f.bin"), content);

        std::vector<std::unique_ptr<Board>> boards;
        QStringList names;
        for (int i = 0; i < faults.size(); ++i) {
            // Default policy for every board except the one that refuses.
            vboard::ReplyPolicy policy;
            if (faults[i] == Fault::Refuses)
                policy.refuseAt = {2}; // the file's first block
            boards.push_back(std::make_unique<Board>(policy));
            // A Missing board is still created, but the program is given a path in the temporary
            // directory that nothing exists at, e.g. ".../gone1".
            names << (faults[i] == Fault::Missing ? dir.filePath(QStringLiteral("gone%1").arg(i))
                                                  : boards.back()->name);
        }
        // The lost board goes after the version query, while the run waits.
        Running cli(portArgs(names) + words("version -- wait 800 -- download") << file);
        // For each lost board, wait until it has decoded its first frame, then unplug it during
        // the 800 ms wait, so the loss happens while the program holds the port open.
        for (int i = 0; i < faults.size(); ++i) {
            if (faults[i] != Fault::Lost)
                continue;
            Board& b = *boards[size_t(i)];
            // Ten seconds for the program to start and send its first frame.
            QVERIFY(QTest::qWaitFor([&] { return b.frames >= 1; }, 10000));
            b.unplug();
        }
        QVERIFY(cli.finish());
        // On failure both streams are printed, since the status alone does not say which board
        // went wrong.
        QVERIFY2(cli.status() == status, qPrintable(cli.out + cli.err));

        const QStringList lines = cli.lines();
        QVERIFY(lines.size() >= faults.size());
        // The last faults.size() lines are taken as the summary, one per board.
        const QStringList summary = lines.mid(lines.size() - faults.size());
        for (int i = 0; i < faults.size(); ++i) {
            const QString& name = names[i];
            QString outcome;
            QString message;
            switch (faults[i]) {
            case Fault::None: {
                outcome = QStringLiteral("done");
                // Only healthy boards are inspected: each must hold the one file, byte for byte.
                const vboard::BoardState& s = boards[size_t(i)]->state();
                QCOMPARE(s.files.size(), 1);
                QCOMPARE(s.files[0].data, content);
                break;
            }
            case Fault::Missing:
                outcome = QStringLiteral("port failed (exit 3)");
                message = QStringLiteral("cannot open port ") + name;
                break;
            case Fault::Refuses:
                outcome = QStringLiteral("download failed (exit 4)");
                // Only the start is fixed; the rest of the message names the file.
                message = QStringLiteral("download: refused (reply 01) at frame 2 of ");
                break;
            case Fault::Lost:
                outcome = QStringLiteral("device lost (exit 5)");
                message = QStringLiteral("the device was lost: the device hung up");
                break;
            }
            // The summary comes last, in the order the ports were given.
            QVERIFY2(summaryRow(name, outcome).match(summary[i]).hasMatch(),
                     qPrintable(summary.join(QLatin1Char('\n'))));
            // Every board's stderr message begins with the program name and the port, e.g.
            // "ledbench-cli: /path: ".
            const QString errPrefix =
                QStringLiteral("ledbench-cli: ") + name + QStringLiteral(": ");
            // A healthy board must have no message at all.
            if (message.isEmpty())
                QVERIFY2(!cli.err.contains(errPrefix), qPrintable(cli.err));
            else
                QVERIFY2(cli.err.contains(errPrefix + message), qPrintable(cli.err));
        }
        // E.g. "missing and lost" gives two lines, the all-done row none.
        QCOMPARE(cli.err.count(QLatin1Char('\n')),
                 faults.size() - faults.count(Fault::None)); // one message per failed board
    }

    // A ports file with comments and blank lines, next to a --port: every board named gets
    // the command, and the summary follows the order they were given in.
    void portsFile() {
        auto boards = makeBoards(3);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Board 1's name carries a trailing comment and CRLF, one line is only blanks and a tab,
        // and board 0's name appears only inside a comment, so it must not be taken from the file.
        const QString list = writeFile(dir, QStringLiteral("bench.txt"),
                                       ("# bench 2, left to right\n"
                                        "\n" +
                                        boards[1]->name.toUtf8() + "   # left\r\n" + "  \t\n" +
                                        "   # " + boards[0]->name.toUtf8() + " is on its way\n" +
                                        boards[2]->name.toUtf8() + "\n"));
        // --port comes before --ports, so board 0 is first, then boards 1 and 2 from the file.
        Running cli({QStringLiteral("--port"), boards[0]->name, QStringLiteral("--ports"), list,
                     QStringLiteral("version")});
        QVERIFY(cli.finish());
        QVERIFY2(cli.status() == 0, qPrintable(cli.err));
        // Every board must get exactly the frames a dry run of "version" prints.
        const QByteArray version = dryRunBytes(words("version"));
        for (const auto& b : boards)
            QTRY_COMPARE(spacedHex(b->commandBytes), spacedHex(version));
        const QStringList lines = cli.lines();
        // Three lines before the summary, then three summary rows at lines[3] to lines[5], in the
        // order 0, 1, 2.
        QCOMPARE(lines.size(), 3 + 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(summaryRow(boards[size_t(i)]->name, QStringLiteral("done"))
                         .match(lines[3 + i])
                         .hasMatch(),
                     qPrintable(cli.out));
    }

    // Ports refused before anything is sent: the pty named first hears nothing.
    void portsRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // 64 paths in the file plus the pty's --port make 65.
        QTest::newRow("65 ports") << "65" << QStringLiteral("at most 64 ports in one run, not 65");
        QTest::newRow("the same port twice") << "twice" << QStringLiteral("is given twice");
        // The pty's slave path names the same device as its port name, so it counts as the same
        // port.
        QTest::newRow("a link and its pty") << "link" << QStringLiteral("is given twice");
        QTest::newRow("in the file and by --port")
            << "file twice" << QStringLiteral(":3) is given twice: first as ");
        // COM1 and /dev/ttyS0 are taken as the same port.
        QTest::newRow("COM1 and its device")
            << "com" << QStringLiteral("port /dev/ttyS0 (--port) is given twice: first as COM1");
        QTest::newRow("unreadable file") << "no file" << QStringLiteral("--ports: cannot read");
        QTest::newRow("file without a port") << "empty" << QStringLiteral("names no port");
        // Volume 11 is refused when the commands are checked, before any port is opened.
        QTest::newRow("bad command") << "bad command" << QStringLiteral("volume: N must be");
    }

    void portsRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        // The pty is always the first port named; at the end nothing may be readable on it.
        PtyPair pty;
        QVERIFY(pty.isValid());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QStringList args{QStringLiteral("--port"), pty.portName()};
        QStringList commands = words("version");
        if (kind == QStringLiteral("65")) {
            QByteArray list;
            // i runs from 1 to 64, so the file holds 64 lines.
            for (int i = 1; i < 65; ++i)
                list += dir.filePath(QStringLiteral("tty%1\n").arg(i)).toUtf8();
            args << QStringLiteral("--ports") << writeFile(dir, QStringLiteral("ports.txt"), list);
        } else if (kind == QStringLiteral("twice")) {
            args << QStringLiteral("--port") << pty.portName();
        } else if (kind == QStringLiteral("link")) {
            args << QStringLiteral("--port") << pty.slavePath();
        } else if (kind == QStringLiteral("file twice")) {
            args << QStringLiteral("--ports")
                 << writeFile(dir, QStringLiteral("ports.txt"),
                              "# bench\n" + dir.filePath(QStringLiteral("other")).toUtf8() + "\n" +
                                  pty.portName().toUtf8() + "\n");
        } else if (kind == QStringLiteral("com")) {
            args << words("--port COM1 --port /dev/ttyS0");
        } else if (kind == QStringLiteral("no file")) {
            args << QStringLiteral("--ports") << dir.filePath(QStringLiteral("none.txt"));
        } else if (kind == QStringLiteral("empty")) {
            args << QStringLiteral("--ports")
                 << writeFile(dir, QStringLiteral("ports.txt"), "# nothing yet\n\n");
        } else if (kind == QStringLiteral("bad command")) {
            args << QStringLiteral("--port") << dir.filePath(QStringLiteral("other"));
            commands = words("version -- volume 11");
        }
        const CliResult r = runInProcess(args + commands);
        // Every refusal in the table must end with status 2 and print nothing on stdout.
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        // 200 ms with no bytes at the pty: nothing was sent.
        QVERIFY(!pty.waitReadable(200));
    }

    // Ctrl+C in the middle of a download to three boards: each is told to leave download mode
    // and its line goes back to 9600, each says on a line of its own what was left undone,
    // the summary calls them interrupted, and the program dies by SIGINT.
    void interruptThreeBoards() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // 64 KiB keeps the download going long enough to be interrupted in the middle.
        const QString file = writeFile(dir, QStringLiteral("big.bin"), pattern(64 * 1024, 5));
        auto boards = makeBoards(3);
        QStringList names;
        for (const auto& b : boards)
            names << b->name;
        Running cli(portArgs(names) + QStringList{QStringLiteral("download"), file} +
                    words("-- version"));
        // Each board must have decoded five frames, so all three are mid-download when the signal
        // comes.
        for (const auto& b : boards)
            QVERIFY(QTest::qWaitFor([&] { return b->frames >= 5; }, 10000));
        ::kill(pid_t(cli.process.processId()), SIGINT);
        // kill() sends SIGINT straight to the child; ten seconds for it to tidy up and die.
        QVERIFY(cli.finish(10000));
        // A death by signal shows as CrashExit, and the test expects exitCode to hold the signal
        // number.
        QCOMPARE(cli.process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(cli.process.exitCode(), SIGINT);

        const QStringList err = cli.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Exactly three stderr lines: one per board and nothing else.
        QVERIFY2(err.size() == 3, qPrintable(cli.err));
        // The exact bytes each board must receive last, given as a fixed frame rather than taken
        // from a dry run.
        const QByteArray leave = QByteArray::fromHex("AA5503640059000100EE14AF");
        for (const auto& b : boards) {
            QVERIFY2(err.filter(QStringLiteral("ledbench-cli: %1: interrupted (SIGINT): the "
                                               "download stopped in big.bin at ")
                                    .arg(b->name))
                             .size() == 1,
                     qPrintable(cli.err));
            // QTRY because the last frame may still be in the pty when the program has died.
            QTRY_VERIFY(b->commandBytes.endsWith(leave));
            QVERIFY(!b->state().downloadMode);
            QCOMPARE(b->state().lineSpeed, 9600);
            // The version query after "--" must never be sent: the interrupt ends the command
            // list.
            QVERIFY(!b->commandBytes.contains(dryRunBytes(words("version"))));
            // The row says exit 130 even though the process itself dies by the signal.
            QVERIFY2(cli.lines()
                             .filter(summaryRow(b->name, QStringLiteral("interrupted (exit 130)")))
                             .size() == 1,
                     qPrintable(cli.out));
        }
    }

    // Input refused before anything is sent to any board, by the program itself: exit 2, one
    // message, and not a byte at any of three boards, whichever port the fault is found with.
    void refusedBeforeAnyBoardHearsAByte_data() {
        QTest::addColumn<QStringList>("args"); // BOARDS: the three boards' --port options
        QTest::addColumn<QString>("message");
        // Port 0 lies outside 1 to 65535.
        QTest::newRow("a malformed URL last")
            << QStringList{QStringLiteral("BOARDS"), QStringLiteral("--port"),
                           QStringLiteral("rfc2217://127.0.0.1:0"), QStringLiteral("version")}
            << QStringLiteral("--port rfc2217://127.0.0.1:0: port \"0\" is not 1 to 65535");
        QTest::newRow("an unknown scheme last")
            << QStringList{QStringLiteral("BOARDS"), QStringLiteral("--port"),
                           QStringLiteral("ftp://127.0.0.1:21"), QStringLiteral("version")}
            << QStringLiteral("unknown scheme \"ftp\"");
        QTest::newRow("a download to socket://")
            << QStringList{QStringLiteral("BOARDS"),
                           QStringLiteral("--port"),
                           QStringLiteral("socket://127.0.0.1:4001"),
                           QStringLiteral("version"),
                           QStringLiteral("--"),
                           QStringLiteral("download"),
                           QStringLiteral("A")}
            << QStringLiteral("download: socket://127.0.0.1:4001 carries bytes only");
        // voice_prompt_1.wav and voice_prompt_2.wav reach the board under the same name,
        // "voice_prompt".
        QTest::newRow("names equal after the cut")
            << QStringList{QStringLiteral("BOARDS"),   QStringLiteral("version"),
                           QStringLiteral("--"),       QStringLiteral("download"),
                           QStringLiteral("A"),        QStringLiteral("--"),
                           QStringLiteral("download"), QStringLiteral("B")}
            << QStringLiteral("both reach the board as \"voice_prompt\"");
        // 1 is below the smallest speed allowed, 50.
        QTest::newRow("an odd speed")
            << QStringList{QStringLiteral("--baud"), QStringLiteral("1"), QStringLiteral("BOARDS"),
                           QStringLiteral("version")}
            << QStringLiteral("--baud must be a whole number from 50 to 4000000, not \"1\"");
        // /proc/self/mem exists but cannot be read whole.
        QTest::newRow("a file that cannot be read whole")
            << QStringList{QStringLiteral("BOARDS"), QStringLiteral("download"),
                           QStringLiteral("A"), QStringLiteral("/proc/self/mem")}
            << QStringLiteral("download: FILE \"/proc/self/mem\" cannot be read: ");
    }
    void refusedBeforeAnyBoardHearsAByte() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto boards = makeBoards(3);
        QStringList names;
        for (const auto& b : boards)
            names << b->name;
        QStringList full;
        // BOARDS becomes the three --port pairs; A and B become 300-byte files in the temporary
        // directory; every other word passes unchanged.
        for (const QString& a : args) {
            if (a == QStringLiteral("BOARDS"))
                full << portArgs(names);
            else if (a == QStringLiteral("A"))
                full << writeFile(dir, QStringLiteral("voice_prompt_1.wav"), pattern(300, 1));
            else if (a == QStringLiteral("B"))
                full << writeFile(dir, QStringLiteral("voice_prompt_2.wav"), pattern(300, 2));
            else
                full << a;
        }
        // A separate process, so the boards keep the event loop and anything that did get sent
        // would reach them.
        Running cli(full);
        QVERIFY(cli.finish());
        QCOMPARE(cli.status(), 2);
        QCOMPARE(cli.out, QString());
        // Warnings are dropped by the lookahead; any other line starting "ledbench-cli: " counts
        // as an error message.
        const QStringList err = cli.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                    .filter(QRegularExpression(QStringLiteral("^ledbench-cli: "
                                                                              "(?!warning: )")));
        // The fault must produce exactly one error line, whichever port it was found with.
        QCOMPARE(err.size(), 1);
        QVERIFY2(err[0].contains(message), qPrintable(err[0]));
        QTest::qWait(200); // anything sent would have arrived by now
        for (const auto& b : boards)
            QCOMPARE(b->bytes, QByteArray());
    }

    // Sixty-four ports are taken: the dry run checks them and prints the frames once.
    void sixtyFourPortsTaken() {
        // 64 paths with nothing behind them: the dry run checks the list but opens none of them.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QByteArray list;
        for (int i = 0; i < cli::MaxPorts; ++i)
            list += dir.filePath(QStringLiteral("tty%1\n").arg(i)).toUtf8();
        const QString file = writeFile(dir, QStringLiteral("ports.txt"), list);
        const CliResult r = runInProcess({QStringLiteral("--dry-run"), QStringLiteral("--ports"),
                                          file, QStringLiteral("version")});
        // The run must succeed: 64 ports are still within the limit.
        QCOMPARE(r.status, 0);
        // The frames appear once, the same as a dry run naming no port.
        QCOMPARE(r.frames(), runInProcess(words("--dry-run version")).frames());
    }

    // Every line of a run on several ports says whose it is; one port prints as it always did.
    void linesNameTheirPort_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("json");
        QTest::newRow("text, two ports") << 2 << false;
        QTest::newRow("json, two ports") << 2 << true;
        QTest::newRow("text, one port") << 1 << false;
        QTest::newRow("json, one port") << 1 << true;
    }

    void linesNameTheirPort() {
        QFETCH(int, count);
        QFETCH(bool, json);
        std::vector<std::unique_ptr<Board>> boards;
        QStringList names;
        for (int i = 0; i < count; ++i) {
            vboard::ReplyPolicy policy;
            // Each board answers every command with these bytes, which must come back in the
            // output as "A0B1C2".
            policy.answerCommands = QByteArray::fromHex("A0B1C2");
            boards.push_back(std::make_unique<Board>(policy));
            names << boards.back()->name;
        }
        // --json goes first; it changes only how the lines print, not what is sent.
        QStringList args = portArgs(names) + words("--listen 400 version");
        if (json)
            args.prepend(QStringLiteral("--json"));
        Running cli(args);
        QVERIFY(cli.finish());
        QVERIFY2(cli.status() == 0, qPrintable(cli.err));
        const QStringList lines = cli.lines();
        // With several ports every line names its port; with one port no line does.
        const bool several = count > 1;
        // a frame sent and an answer per board, and a summary row per board with several
        QCOMPARE(lines.size(), count * (several ? 3 : 2));

        for (const QString& name : names) {
            QStringList own;
            int summaries = 0;
            for (const QString& line : lines) {
                if (json) {
                    // Each line must be one JSON object; "port" appears exactly when there are
                    // several ports.
                    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
                    QVERIFY2(!o.isEmpty(), qPrintable(line));
                    QCOMPARE(o.contains(QStringLiteral("port")), several);
                    // Lines of other ports are skipped; with one port every line is this board's.
                    if (several && o.value(QStringLiteral("port")).toString() != name)
                        continue;
                    if (o.value(QStringLiteral("summary")).toBool()) {
                        ++summaries;
                        QCOMPARE(o.value(QStringLiteral("status")).toInt(-1), 0);
                        QCOMPARE(o.value(QStringLiteral("outcome")).toString(),
                                 QStringLiteral("done"));
                        // The timing must cover the 400 ms --listen wait, so more than 0.3 s.
                        QVERIFY(o.value(QStringLiteral("seconds")).toDouble() > 0.3);
                    } else {
                        // Neither summary kind of line: its "sent" or its "received" hex is kept,
                        // in output order.
                        own << (o.contains(QStringLiteral("sent"))
                                    ? o.value(QStringLiteral("sent")).toString()
                                    : o.value(QStringLiteral("received")).toString());
                    }
                } else if (summaryRow(name, QStringLiteral("done")).match(line).hasMatch()) {
                    ++summaries;
                } else if (!several) {
                    own << line;
                } else if (line.startsWith(name + QLatin1Char(' '))) {
                    // After "NAME " comes the time; left(8) is the "HH:mm:ss" part.
                    const QString rest = line.mid(name.size() + 1);
                    QVERIFY2(QTime::fromString(rest.left(8), QStringLiteral("HH:mm:ss")).isValid(),
                             qPrintable(line));
                    own << rest;
                }
            }
            // A summary row only with several ports, exactly one per board.
            QCOMPARE(summaries, several ? 1 : 0);
            // One frame sent and one answer, in that order.
            QCOMPARE(own.size(), 2);
            if (json) {
                // JSON gives the bare hex of the frame sent and of the answer.
                QCOMPARE(own[0], QStringLiteral("AA550364000100001818AF"));
                QCOMPARE(own[1], QStringLiteral("A0B1C2"));
            } else {
                // mid(8) skips the time, leaving the sent-data marker and the same hex.
                QVERIFY2(own[0].mid(8) == QStringLiteral(" 发送数据->:AA550364000100001818AF"),
                         qPrintable(own[0]));
                // startsWith, since more may follow the answer's hex on that line.
                QVERIFY2(own[1].mid(8).startsWith(QStringLiteral(" 接收数据<-:A0B1C2")),
                         qPrintable(own[1]));
            }
        }
    }
};

// A QCoreApplication without a GUI; its event loop is what lets the virtual boards read and
// answer.
QTEST_GUILESS_MAIN(TestCliBoards)
#include "tst_cli_boards.moc"
