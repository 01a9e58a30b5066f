#include "CliRun.h"
#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"
#include "link/CommandFrame.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

const QByteArray Version = QByteArray::fromHex("FF00FF");
const QByteArray ClockAnswer = QByteArray::fromHex(BuildCommandFrame("07", "1A051D0E2D09"));

vboard::ReplyPolicy answering(const QByteArray& version = Version, int delayMs = 0) {
    vboard::ReplyPolicy policy;
    policy.answers.insert(0x01, version);
    policy.answers.insert(0x07, ClockAnswer);
    policy.delayMs = delayMs;
    return policy;
}

// A virtual board on a pty of its own, played by the test's event loop.
struct Board {
    std::unique_ptr<vboard::PtyPort> port;
    std::unique_ptr<vboard::BoardSession> session;
    QString name;
    QList<quint8> codes; // of the command frames it took, in order

    explicit Board(vboard::ReplyPolicy policy = answering()) {
        QString error;
        port = vboard::PtyPort::open(&error);
        if (!port)
            qFatal("pty: %s", qPrintable(error));
        name = port->portName();
        session = std::make_unique<vboard::BoardSession>(port.get(), std::move(policy));
        QObject::connect(session.get(), &vboard::BoardSession::frameReceived, session.get(),
                         [this](const vboard::BoardEvent& e) {
                             if (e.frame.isCommand() && e.frame.ok())
                                 codes << e.frame.code;
                         });
    }
    void unplug() {
        session.reset();
        port.reset();
    }
};

// The program, run while the test's event loop plays the boards. `inChild` runs in the child
// before it starts the program: a session of its own, and maybe a controlling terminal.
struct Running {
    QProcess process;
    QString out;
    QString err;

    explicit Running(const QStringList& args, const QByteArray& input = {},
                     const QByteArray& terminal = {}) {
        process.setProgram(programPath());
        process.setArguments(args);
        // Never the terminal the test runs on: an operator there would be asked.
        process.setChildProcessModifier([terminal] {
            ::setsid();
            if (!terminal.isEmpty())
                ::close(::open(terminal.constData(), O_RDWR)); // becomes the controlling one
        });
        process.start();
        process.write(input);
        process.closeWriteChannel();
    }
    // Reads what the program printed so far.
    QString outSoFar() {
        out += QString::fromUtf8(process.readAllStandardOutput());
        return out;
    }
    bool finish(int timeoutMs = 30000) {
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs))
            return false;
        outSoFar();
        err = QString::fromUtf8(process.readAllStandardError());
        return true;
    }
    int status() const {
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QStringList lines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// A terminal as an operator has it: canonical input and echo, the test at its keyboard.
struct Terminal {
    int master = -1;
    int slave = -1;
    QByteArray path;
    QByteArray seen; // everything shown on it so far

    Terminal() {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            qFatal("openpty failed");
        path = name;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Terminal() {
        ::close(master);
        ::close(slave);
    }
    // Runs the event loop (the boards) until the terminal has shown `text` `times` times.
    bool waitFor(const QByteArray& text, int times = 1, int timeoutMs = 20000) {
        return QTest::qWaitFor(
            [&] {
                char buf[512];
                ssize_t n = 0;
                while ((n = ::read(master, buf, sizeof buf)) > 0)
                    seen.append(buf, n);
                return seen.count(text) >= times;
            },
            timeoutMs);
    }
    void type(const QByteArray& keys) {
        if (::write(master, keys.constData(), size_t(keys.size())) != keys.size())
            qFatal("cannot type on the terminal");
    }
};

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QStringList portArgs(const std::vector<std::unique_ptr<Board>>& boards) {
    QStringList args;
    for (const auto& b : boards)
        args << QStringLiteral("--port") << b->name;
    return args;
}

// The report as a JUnit library reads it (Debian's junitparser, through read_junit.py):
// {"suites": [{"name", "tests", "failures", "errors", "skipped", "timestamp", "hostname",
// "cases": [{"name", "classname", "time", "results": [{"kind", "message", "type"}],
// "system_out"}]}]}. Skips where junitparser is missing, except under CI.
#define READ_JUNIT(path, report)                                                                   \
    do {                                                                                           \
        QProcess reader;                                                                           \
        reader.start(QStringLiteral(LEDBENCH_PYTHON3),                                             \
                     {QStringLiteral(LEDBENCH_READ_JUNIT), path});                                 \
        QVERIFY(reader.waitForFinished(30000));                                                    \
        if (reader.exitCode() == 3 || reader.error() == QProcess::FailedToStart) {                 \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                               \
                QFAIL("python3-junitparser is not installed (scripts/setup.sh installs it)");      \
            QSKIP("python3-junitparser is not installed");                                         \
        }                                                                                          \
        const QByteArray json = reader.readAllStandardOutput();                                    \
        QVERIFY2(reader.exitCode() == 0, json.constData());                                        \
        report = QJsonDocument::fromJson(json).object();                                           \
    } while (0)

QJsonObject caseNamed(const QJsonObject& suite, const QString& name) {
    for (const QJsonValue& c : suite.value(QStringLiteral("cases")).toArray()) {
        if (c.toObject().value(QStringLiteral("name")).toString() == name)
            return c.toObject();
    }
    return {};
}

// "failure expect: expected ...", "error : the device was lost...", "" for a pass.
QString resultOf(const QJsonObject& testCase) {
    const QJsonArray results = testCase.value(QStringLiteral("results")).toArray();
    if (results.isEmpty())
        return {};
    const QJsonObject r = results.first().toObject();
    return QStringLiteral("%1 %2: %3")
        .arg(r.value(QStringLiteral("kind")).toString(), r.value(QStringLiteral("type")).toString(),
             r.value(QStringLiteral("message")).toString());
}

int count(const QJsonObject& suite, const char* what) {
    return suite.value(QLatin1String(what)).toInt(-1);
}

enum class End { Lost, Interrupted, TimedOut };

} // namespace

Q_DECLARE_METATYPE(End)

// ledbench-cli's test runs against virtual boards on real ptys: the checks of what the boards
// answer, the operator's answers on a real terminal, the JUnit report as CI reads it.
class TestCliTestRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each form of expect against a board that answers the version query with FF 00 FF and
    // the clock query with a clock frame, at once or late: the check's line word for word
    // where it matters, and the run's status.
    void expectForms_data() {
        QTest::addColumn<QString>("commands");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("line");
        const auto row = [](const char* name, const char* commands, int delay, const char* line) {
            QTest::newRow(name) << QString::fromUtf8(commands) << delay << QString::fromUtf8(line);
        };
        row("match", "version -- expect hex FF 00 FF", 0, "PASS version: got FF 00 FF after ");
        row("wildcard, case and blanks", "version -- expect hex ff?? ff", 0, "PASS version: ");
        row("a byte differs", "version -- expect hex FF 01 FF", 0,
            "FAIL version: expected FF 01 FF within 500 ms, got FF 00 FF (FF 00 FF  \"...\")");
        row("one byte too many", "version -- expect hex FF 00", 0,
            "FAIL version: expected FF 00 within 500 ms, got FF 00 FF (");
        row("too few", "version -- expect --within 300 hex FF 00 FF 00", 0,
            "FAIL version: expected FF 00 FF 00 within 300 ms, got FF 00 FF (");
        row("too late", "version -- expect --within 100 hex FF 00 FF", 400,
            "FAIL version: expected FF 00 FF within 100 ms, got nothing");
        row("late, but within", "version -- expect --within 5000 hex FF 00 FF", 400,
            "PASS version: got FF 00 FF after ");
        row("any", "version -- expect any", 0, "PASS version: got FF 00 FF after ");
        row("any, nothing comes", "light green -- expect --within 200 any", 0,
            "FAIL light: expected any byte within 200 ms, got nothing");
        row("none", "light green -- expect --within 200 none", 0,
            "PASS light: nothing within 200 ms");
        row("none, an answer comes", "version -- expect none", 0,
            "FAIL version: expected nothing within 500 ms, got FF 00 FF (");
        row("frame", "clock-query -- expect frame 07", 0,
            "PASS clock-query: got AA 55 03 64 00 07 00 06 1A 05 1D 0E 2D 09");
        row("frame of another code", "clock-query -- expect --within 200 frame 10", 0,
            "FAIL clock-query: expected command frame 10 within 200 ms, got AA 55 03 64 00 07");
    }
    void expectForms() {
        QFETCH(QString, commands);
        QFETCH(int, delayMs);
        QFETCH(QString, line);
        Board board(answering(Version, delayMs));
        Running cli(QStringList{QStringLiteral("--port"), board.name} +
                    commands.split(QLatin1Char(' ')));
        QVERIFY(cli.finish());
        const QStringList checks =
            cli.lines().filter(QRegularExpression(QStringLiteral("^[A-Z]+ ")));
        QCOMPARE(checks.size(), 1);
        QVERIFY2(checks.first().startsWith(line), qPrintable(checks.first()));
        QCOMPARE(cli.status(), line.startsWith(QLatin1String("PASS")) ? 0 : 6);
        QVERIFY2(cli.err.isEmpty(), qPrintable(cli.err));
        QVERIFY(cli.lines().last().startsWith(QStringLiteral("tests: ")));
    }

    // A failed check stops nothing: the commands and checks after it still go, and the run
    // ends with 6. Consecutive expects after one command judge the same bytes.
    void failedCheckDoesNotStopTheRun() {
        Board board;
        Running cli({QStringLiteral("--port"),   board.name,
                     QStringLiteral("version"),  QStringLiteral("--"),
                     QStringLiteral("expect"),   QStringLiteral("hex"),
                     QStringLiteral("00"),       QStringLiteral("--"),
                     QStringLiteral("expect"),   QStringLiteral("hex"),
                     QStringLiteral("FF00FF"),   QStringLiteral("--"),
                     QStringLiteral("light"),    QStringLiteral("green"),
                     QStringLiteral("--"),       QStringLiteral("expect"),
                     QStringLiteral("--within"), QStringLiteral("100"),
                     QStringLiteral("none"),     QStringLiteral("--"),
                     QStringLiteral("volume"),   QStringLiteral("5")});
        QVERIFY(cli.finish());
        QCOMPARE(cli.status(), 6);
        const QStringList checks =
            cli.lines().filter(QRegularExpression(QStringLiteral("^[A-Z]+ ")));
        QCOMPARE(checks.size(), 3);
        QVERIFY2(checks[0].startsWith(QStringLiteral("FAIL version: ")), qPrintable(checks[0]));
        QVERIFY2(checks[1].startsWith(QStringLiteral("PASS version (2): ")), qPrintable(checks[1]));
        QVERIFY2(checks[2].startsWith(QStringLiteral("PASS light: ")), qPrintable(checks[2]));
        QVERIFY2(QRegularExpression(QStringLiteral("^tests: 2 passed, 1 failed, 0 skipped, "
                                                   "0 errors, \\d+\\.\\d\\d s$"))
                     .match(cli.lines().last())
                     .hasMatch(),
                 qPrintable(cli.out));
        QTRY_COMPARE(board.codes, (QList<quint8>{0x01, 0x12, 0xF0}));
        QTRY_COMPARE(board.session->state().volume, 5);
    }

    // The operator at the controlling terminal answers y or n (after a word that is neither,
    // asked again); the commands come from standard input meanwhile. Without a terminal the
    // ask is skipped, which fails the run only with --strict.
    void ask_data() {
        QTest::addColumn<QByteArrayList>("typed"); // empty: no terminal
        QTest::addColumn<bool>("strict");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("status");
        QTest::newRow("y") << QByteArrayList{"y\n"} << false
                           << QStringLiteral("PASS light: \"Is the green light on?\" answered y")
                           << 0;
        QTest::newRow("n") << QByteArrayList{"n\n"} << false
                           << QStringLiteral("FAIL light: \"Is the green light on?\" answered n")
                           << 6;
        QTest::newRow("neither, then Yes")
            << QByteArrayList{"maybe\n", "Yes\n"} << false
            << QStringLiteral("PASS light: \"Is the green light on?\" answered Yes") << 0;
        QTest::newRow("no terminal")
            << QByteArrayList{} << false
            << QStringLiteral("SKIP light: \"Is the green light on?\" not asked: no operator") << 0;
        QTest::newRow("no terminal, --strict")
            << QByteArrayList{} << true
            << QStringLiteral("FAIL light: \"Is the green light on?\" not asked: no operator "
                              "(--strict)")
            << 6;
    }
    void ask() {
        QFETCH(QByteArrayList, typed);
        QFETCH(bool, strict);
        QFETCH(QString, line);
        QFETCH(int, status);
        Board board;
        Terminal terminal;
        QStringList args{QStringLiteral("--port"), board.name, QStringLiteral("-f"),
                         QStringLiteral("-")};
        if (strict)
            args << QStringLiteral("--strict");
        Running cli(args, "light green\nask 'Is the green light on?'\nlight red\n",
                    typed.isEmpty() ? QByteArray() : terminal.path);
        for (qsizetype i = 0; i < typed.size(); ++i) {
            QVERIFY2(terminal.waitFor(i == 0 ? QByteArray("Is the green light on? [y/n] ")
                                             : QByteArray("please answer y or n: ")),
                     terminal.seen.constData());
            QTRY_COMPARE(board.codes, (QList<quint8>{0x12})); // the run waits for the answer
            terminal.type(typed[i]);
        }
        QVERIFY(cli.finish());
        QCOMPARE(cli.status(), status);
        QVERIFY2(cli.lines().contains(line), qPrintable(cli.out));
        QTRY_COMPARE(board.codes, (QList<quint8>{0x12, 0x12}));
        if (typed.isEmpty())
            QVERIFY(terminal.seen.isEmpty());
    }

    // With several boards each question names its port, and one is asked after the other.
    void asksOfSeveralBoards() {
        std::vector<std::unique_ptr<Board>> boards;
        boards.push_back(std::make_unique<Board>());
        boards.push_back(std::make_unique<Board>());
        Terminal terminal;
        Running cli(portArgs(boards) + QStringList{QStringLiteral("light"), QStringLiteral("red"),
                                                   QStringLiteral("--"), QStringLiteral("ask"),
                                                   QStringLiteral("Red?")},
                    {}, terminal.path);
        QVERIFY(terminal.waitFor(": Red? [y/n] "));
        const QString first = QString::fromUtf8(terminal.seen).section(QStringLiteral(": "), 0, 0);
        QVERIFY2(first == boards[0]->name || first == boards[1]->name, terminal.seen.constData());
        const QString second = first == boards[0]->name ? boards[1]->name : boards[0]->name;
        terminal.type("y\n");
        QVERIFY(terminal.waitFor(": Red? [y/n] ", 2));
        QVERIFY2(terminal.seen.endsWith(second.toUtf8() + ": Red? [y/n] "),
                 terminal.seen.constData());
        terminal.type("n\n");
        QVERIFY(cli.finish());
        QCOMPARE(cli.status(), 6);
        QVERIFY2(cli.lines().contains(first + QStringLiteral(" PASS light: \"Red?\" answered y")),
                 qPrintable(cli.out));
        QVERIFY2(cli.lines().contains(second + QStringLiteral(" FAIL light: \"Red?\" answered n")),
                 qPrintable(cli.out));
    }

    // Four boards, the third answering wrongly: only its case fails, the run ends with 6, and
    // the report, read by a JUnit library, has a suite per board with its classnames, the
    // failure with what was expected and received, and what crossed the line. Names with
    // characters XML forbids are written with them replaced.
    void fourBoardsOneWrong() {
        std::vector<std::unique_ptr<Board>> boards;
        for (int i = 0; i < 4; ++i)
            boards.push_back(std::make_unique<Board>(
                answering(i == 2 ? QByteArray::fromHex("FF00FE") : Version)));
        QTemporaryDir dir;
        const QString script = writeFile(dir, QStringLiteral("gate.plan"),
                                         "step 'version <&> \"1\"'\nversion\nexpect hex FF 00 FF\n"
                                         "step lights\x01\nlight green\nask 'Is it green?'\n");
        const QString report = dir.filePath(QStringLiteral("report.xml"));
        Running cli(portArgs(boards) +
                    QStringList{QStringLiteral("--junit"), report, QStringLiteral("-f"), script});
        QVERIFY(cli.finish());
        QCOMPARE(cli.status(), 6);
        QCOMPARE(cli.lines().filter(QStringLiteral(" FAIL ")),
                 QStringList{boards[2]->name +
                             QStringLiteral(" FAIL version <&> \"1\": expected FF 00 FF within "
                                            "500 ms, got FF 00 FE (FF 00 FE  \"...\")")});
        QCOMPARE(cli.lines().filter(QStringLiteral(" SKIP lights")).size(), 4);

        QJsonObject read;
        READ_JUNIT(report, read);
        const QJsonArray suites = read.value(QStringLiteral("suites")).toArray();
        QCOMPARE(suites.size(), 4);
        const QString lights = QStringLiteral("lights") + QChar::ReplacementCharacter;
        for (int i = 0; i < 4; ++i) {
            const QJsonObject s = suites[i].toObject();
            const QString port = boards[i]->name;
            QCOMPARE(s.value(QStringLiteral("name")).toString(), port);
            QCOMPARE(count(s, "tests"), 2);
            QCOMPARE(count(s, "failures"), i == 2 ? 1 : 0);
            QCOMPARE(count(s, "errors"), 0);
            QCOMPARE(count(s, "skipped"), 1);
            QCOMPARE(s.value(QStringLiteral("hostname")).toString(), QSysInfo::machineHostName());
            QVERIFY(
                QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                    .match(s.value(QStringLiteral("timestamp")).toString())
                    .hasMatch());
            const QJsonObject version = caseNamed(s, QStringLiteral("version <&> \"1\""));
            const QString classname =
                QString(port).replace(QLatin1Char('/'), QLatin1Char('_')) + QStringLiteral(".gate");
            QCOMPARE(version.value(QStringLiteral("classname")).toString(), classname);
            QCOMPARE(resultOf(version),
                     i == 2 ? QStringLiteral("failure expect: expected FF 00 FF within 500 ms, "
                                             "got FF 00 FE")
                            : QString());
            const QString out = version.value(QStringLiteral("system_out")).toString();
            QVERIFY2(out.contains(QStringLiteral(" 发送数据->:AA550364000100001818AF  (01 query "
                                                 "version)\n")),
                     qPrintable(out));
            QVERIFY2(out.contains(i == 2 ? QStringLiteral(" 接收数据<-:FF00FE  (FF 00 FE")
                                         : QStringLiteral(" 接收数据<-:FF00FF  (FF 00 FF")),
                     qPrintable(out));
            const QJsonObject light = caseNamed(s, lights);
            QCOMPARE(light.value(QStringLiteral("classname")).toString(), classname);
            QCOMPARE(resultOf(light), QStringLiteral("skipped : no operator"));
        }
    }

    // A board that stops mid-run (lost, or the run interrupted or out of time), between two
    // cases, while an expect waits for the board, or while an ask waits for the operator: the
    // cases not run to their end are errors with the reason, a question asked is taken back,
    // the report is whole and well-formed, and the run ends as it always did for that.
    void endedMidRun_data() {
        QTest::addColumn<End>("end");
        QTest::addColumn<QByteArray>("two"); // the second case's lines
        QTest::addColumn<QString>("reason");
        const QByteArray between("wait 60000\nversion\nexpect any\n");
        const QByteArray expecting("light green\nexpect --within 60000 any\n");
        const QByteArray asking("light green\nask Green?\n");
        const QString lost = QStringLiteral("the device was lost: ");
        const QString interrupted = QStringLiteral("interrupted (SIGINT): ");
        QTest::newRow("lost between cases") << End::Lost << between << lost;
        QTest::newRow("lost in an expect") << End::Lost << expecting << lost;
        QTest::newRow("lost in an ask") << End::Lost << asking << lost;
        QTest::newRow("SIGINT between cases") << End::Interrupted << between << interrupted;
        QTest::newRow("SIGINT in an expect") << End::Interrupted << expecting << interrupted;
        QTest::newRow("SIGINT in an ask") << End::Interrupted << asking << interrupted;
        QTest::newRow("--timeout in an expect")
            << End::TimedOut << expecting << QStringLiteral("timed out (--timeout 3): ");
    }
    void endedMidRun() {
        QFETCH(End, end);
        QFETCH(QByteArray, two);
        QFETCH(QString, reason);
        Board board;
        Terminal terminal;
        QTemporaryDir dir;
        const QString script = writeFile(dir, QStringLiteral("line.txt"),
                                         "step one\nversion\nexpect hex FF 00 FF\nstep two\n" +
                                             two + "step three\nlight red\n");
        const QString report = dir.filePath(QStringLiteral("report.xml"));
        QStringList args{QStringLiteral("--port"), board.name, QStringLiteral("--junit"), report,
                         QStringLiteral("-f"),     script};
        if (end == End::TimedOut)
            args << QStringLiteral("--timeout") << QStringLiteral("3");
        Running cli(args, {}, terminal.path);
        QVERIFY(QTest::qWaitFor(
            [&] { return cli.outSoFar().contains(QStringLiteral("PASS one: ")); }, 20000));
        // Under way in the second case: the board has the light's frame, the check waits.
        if (two.contains("ask"))
            QVERIFY(terminal.waitFor("Green? [y/n] "));
        else if (two.contains("light"))
            QTRY_VERIFY(board.codes.contains(0x12));
        if (end == End::Lost)
            board.unplug();
        else if (end == End::Interrupted)
            ::kill(pid_t(cli.process.processId()), SIGINT);
        QVERIFY(cli.finish());
        if (end == End::Interrupted) {
            QCOMPARE(cli.process.exitStatus(), QProcess::CrashExit);
            QCOMPARE(cli.process.exitCode(), SIGINT);
        } else {
            QCOMPARE(cli.status(), end == End::Lost ? 5 : 7);
        }
        QVERIFY2(!cli.lines()
                      .filter(QStringLiteral("tests: 1 passed, 0 failed, 0 skipped, 2 errors, "))
                      .isEmpty(),
                 qPrintable(cli.out));
        for (const char* name : {"two", "three"})
            QVERIFY2(!cli.lines()
                          .filter(QStringLiteral("ERROR %1: %2").arg(QLatin1String(name), reason))
                          .isEmpty(),
                     qPrintable(cli.out));
        if (two.contains("ask")) // the prompt's line ends: nobody is asked any more
            QVERIFY2(terminal.waitFor("Green? [y/n] \r\n"), terminal.seen.constData());
        QVERIFY(!board.codes.contains(0x12) || board.codes.count(0x12) == 1); // no light red

        QJsonObject read;
        READ_JUNIT(report, read);
        const QJsonObject s = read.value(QStringLiteral("suites")).toArray().first().toObject();
        QCOMPARE(count(s, "tests"), 3);
        QCOMPARE(count(s, "errors"), 2);
        QCOMPARE(count(s, "failures"), 0);
        QCOMPARE(resultOf(caseNamed(s, QStringLiteral("one"))), QString());
        for (const char* name : {"two", "three"}) {
            const QString r = resultOf(caseNamed(s, QLatin1String(name)));
            QVERIFY2(r.startsWith(QStringLiteral("error error: ") + reason), qPrintable(r));
        }
        // Written whole, in one go: nothing else is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 (QStringList{QStringLiteral("line.txt"), QStringLiteral("report.xml")}));
    }

    // A report that cannot be written is said before anything is sent to any board.
    void reportThatCannotBeWritten() {
        Board board;
        Running cli({QStringLiteral("--port"), board.name, QStringLiteral("--junit"),
                     QStringLiteral("/nonexistent/folder/report.xml"), QStringLiteral("version"),
                     QStringLiteral("--"), QStringLiteral("expect"), QStringLiteral("any")});
        QVERIFY(cli.finish());
        QCOMPARE(cli.status(), 2);
        QVERIFY2(cli.err.startsWith(QStringLiteral("ledbench-cli: --junit: cannot write "
                                                   "\"/nonexistent/folder/report.xml\": ")),
                 qPrintable(cli.err));
        QVERIFY(cli.out.isEmpty());
        QVERIFY(board.codes.isEmpty());
    }

    // A download that fails in a test run fails its case (type download) and the run goes
    // on; the same download outside a test run still ends the run with 4.
    void failedDownloadInATestRun() {
        QTemporaryDir dir;
        const QString file = writeFile(dir, QStringLiteral("logo.bin"), QByteArray(300, 'x'));
        const QString report = dir.filePath(QStringLiteral("report.xml"));
        vboard::ReplyPolicy refusing = answering();
        refusing.refuseAt = {2};
        Board board(refusing);
        Running cli({QStringLiteral("--port"), board.name, QStringLiteral("--junit"), report,
                     QStringLiteral("step"), QStringLiteral("load"), QStringLiteral("--"),
                     QStringLiteral("download"), file, QStringLiteral("--"), QStringLiteral("step"),
                     QStringLiteral("after"), QStringLiteral("--"), QStringLiteral("version"),
                     QStringLiteral("--"), QStringLiteral("expect"), QStringLiteral("hex"),
                     QStringLiteral("FF00FF")});
        QVERIFY(cli.finish());
        QCOMPARE(cli.status(), 6);
        QVERIFY2(!cli.lines()
                      .filter(QRegularExpression(
                          QStringLiteral("^FAIL load: download: refused \\(reply 01\\) at frame 2 "
                                         "of .*logo.bin$")))
                      .isEmpty(),
                 qPrintable(cli.out));
        QVERIFY2(!cli.lines().filter(QStringLiteral("PASS after: ")).isEmpty(),
                 qPrintable(cli.out));
        QVERIFY2(cli.err.isEmpty(), qPrintable(cli.err));
        QJsonObject read;
        READ_JUNIT(report, read);
        const QJsonObject s = read.value(QStringLiteral("suites")).toArray().first().toObject();
        QVERIFY2(resultOf(caseNamed(s, QStringLiteral("load")))
                     .startsWith(QStringLiteral("failure download: download: refused")),
                 qPrintable(resultOf(caseNamed(s, QStringLiteral("load")))));
        QCOMPARE(board.session->state().lineSpeed, 9600);

        Board plain(refusing);
        Running download({QStringLiteral("--port"), plain.name, QStringLiteral("download"), file});
        QVERIFY(download.finish());
        QCOMPARE(download.status(), 4);
    }
};

QTEST_GUILESS_MAIN(TestCliTestRun)
#include "tst_cli_testrun.moc"
