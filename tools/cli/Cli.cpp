/*
 * Runs ledbench-cli: reads the options up to the first command, builds the steps from the command
 * line and the -f scripts, checks ports, board names and files, and only then opens anything. Any
 * BadInput during that stage ends the program with ExitCode::BadInput before a port is opened. A
 * --junit report and a --capture file are tried before the boards run, so a file that cannot be
 * written stops the run early. Then either the frames are printed for --dry-run, or runBoards
 * drives one BoardRun per port in a shared event loop and merges their statuses into one exit
 * code.
 */
#include "cli/Cli.h"

#include "cli/BoardRun.h"
#include "cli/Checks.h"
#include "cli/Commands.h"
#include "cli/ExitCode.h"
#include "cli/Interrupt.h"
#include "cli/JUnit.h"
#include "cli/Operator.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "cli/Script.h"
#include "link/CommandFrame.h"
#include "link/NetworkAddress.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include <unistd.h>

namespace cli {
namespace {

// Filled in option order by RunCli; a later option of one kind replaces an earlier one, except
// --port, --ports and -f, which add.
struct Options {
    QList<PortName> ports; // none given: the serial component's own default, COM1
    quint32 baud = 9600;
    bool dryRun = false;
    int listenMs = 0;
    bool json = false;
    bool verbose = false;
    int timeoutS = 0;    // 0: none
    QByteArray encoding; // of the scripts; empty: UTF-8
    QStringList scripts; // in the order given; "-" standard input
    QString capture;     // --capture FILE
    QString junit;       // --junit FILE
    bool strict = false; // a skipped check fails
    // --fast-download, --reply-silence MS; 0: the line's 100 ms
    int replySilenceMs = 0;
};

// Downloads that take longer than this get their estimate printed before they start.
constexpr qint64 EstimateFromMs = 60 * 1000;
// Seconds --timeout takes at most: QTimer counts milliseconds in an int.
constexpr int MaxTimeoutS = 2000000;

// The command's own help, shown for --help COMMAND or COMMAND --help.
QString commandHelp(const CommandInfo& c) {
    return QStringLiteral("usage: ledbench-cli [OPTIONS] %1\n%2\n%3")
        .arg(c.synopsis, c.summary, c.details);
}

// Parses base 10 only, bounds inclusive, and returns the value also as an int: "--baud 9600"
// yields 9600, while "--listen 1.5" or "--listen 0x10" is refused.
int number(const QString& option, const QString& word, qint64 lo, qint64 hi, qint64& value) {
    bool ok = false;
    value = word.toLongLong(&ok, 10);
    if (!ok || value < lo || value > hi)
        throw BadInput{QStringLiteral("%1 must be a whole number from %2 to %3, not \"%4\"")
                           .arg(option)
                           .arg(lo)
                           .arg(hi)
                           .arg(word)};
    return int(value);
}

// Nothing is opened; Frame and Download steps are printed, any other step prints nothing, and the
// status is always Done.
int dryRun(const QList<Step>& steps, Output& out) {
    for (const Step& s : steps) {
        if (s.kind == Step::Kind::Frame) {
            out.sent(s.command, BuildCommandFrame(s.code, s.data));
        } else if (s.kind == Step::Kind::Download) {
            // The mode commands as the send log would have them; the send log never lists the
            // download frames themselves, which depend on the board's answers.
            out.sent(s.command, BuildCommandFrame("59", "01"));
            out.sent(s.command, BuildCommandFrame("59", "00"));
        }
    }
    return ExitCode::Done;
}

// Before a download that takes more than a minute, how long it takes at the least.
void printEstimates(const QList<Step>& steps, const DownloadFileSources& files, quint32 baud,
                    int replySilenceMs, Output& out) {
    // Only download steps count; their estimate comes from the sizes, the line speed and the reply
    // silence.
    for (const Step& s : steps) {
        if (s.kind != Step::Kind::Download)
            continue;
        QList<qint64> sizes;
        qint64 bytes = 0;
        for (const QString& path : s.files) {
            const auto source = files.value(path);
            // Without a source, as in a dry run where no file is opened, the size comes from the
            // file system.
            sizes << (source ? qint64(source->size()) : QFileInfo(path).size());
            bytes += sizes.last();
        }
        const qint64 ms = DownloadEstimateMs(sizes, baud, replySilenceMs);
        // Strictly more than 60000 ms: an estimate of exactly one minute prints nothing.
        if (ms > EstimateFromMs)
            out.estimate(s.command, int(s.files.size()), bytes, ms);
    }
}

// The words shown to the operator and in each board's undone line for the signal that stopped the
// run.
QString stopWords(int signal) {
    switch (signal) {
    case SIGINT:
        return QStringLiteral("interrupted (SIGINT)");
    case SIGTERM:
        return QStringLiteral("terminated (SIGTERM)");
    case SIGPIPE:
        return QStringLiteral("standard output closed (SIGPIPE)");
    default:
        return QStringLiteral("stopped by %1").arg(QString::fromLatin1(SignalName(signal)));
    }
}

// Every board runs the same steps in one event loop, none waiting for another; with several,
// each output is marked with its port and a summary follows. A signal or --timeout stops
// every board as the window's close would. The status is the most serious of the boards'; a
// run stopped by --timeout is 7, one stopped by a signal 128 + the signal.
int runBoards(const Options& o, const QList<Step>& steps, const TestPlan& plan,
              const DownloadFileSources& files, std::FILE* outFile, std::FILE* errFile,
              const TerminalCodec& terminal, const QString& operatorTerminal, Interrupt* interrupt,
              capture::Writer* capture) {
    // With one port, output lines carry no port and no summary follows.
    const bool several = o.ports.size() > 1;
    const bool downloads = std::any_of(
        steps.begin(), steps.end(), [](const Step& s) { return s.kind == Step::Kind::Download; });
    // The status line is used only for downloads on a terminal; a throwaway Output answers whether
    // the output stream is one.
    std::unique_ptr<StatusLine> statusLine;
    if (downloads && Output(outFile, errFile, o.json, terminal).isTerminal())
        statusLine = std::make_unique<StatusLine>(outFile, terminal, int(o.ports.size()));

    Operator asks(terminal, operatorTerminal);
    // Held by pointer so that each BoardRun's Output reference stays valid as the vectors grow.
    std::vector<std::unique_ptr<Output>> outputs;
    std::vector<std::unique_ptr<BoardRun>> runs;
    QEventLoop loop;
    // Boards that have not yet sent finished; the loop quits when it reaches zero.
    int running = int(o.ports.size());
    for (const PortName& p : o.ports) {
        outputs.push_back(std::make_unique<Output>(outFile, errFile, o.json, terminal));
        if (several)
            outputs.back()->setPort(p.name);
        // The board's place in the status line is its index among the outputs.
        outputs.back()->setStatusLine(statusLine.get(), int(outputs.size()) - 1);
        runs.push_back(
            std::make_unique<BoardRun>(PortOptions{p.name, o.baud, o.listenMs, o.verbose, capture,
                                                   &plan, &asks, o.strict, o.replySilenceMs},
                                       steps, *outputs.back(), files));
        // The quit is queued, so the loop leaves on its next pass rather than from inside the
        // finishing board's signal.
        QObject::connect(runs.back().get(), &BoardRun::finished, &loop, [&running, &loop] {
            if (--running == 0)
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    }

    const auto stopAll = [&runs](const Stop& stop) {
        for (const auto& run : runs)
            run->stop(stop);
    };
    bool timedOut = false;
    QTimer timeout;
    timeout.setSingleShot(true);
    // timedOut makes the exit status Timeout whatever the boards report.
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        stopAll({ExitCode::Timeout, QStringLiteral("timed out (--timeout %1)").arg(o.timeoutS)});
    });
    if (o.timeoutS > 0)
        timeout.start(o.timeoutS * 1000);
    if (interrupt)
        QObject::connect(interrupt, &Interrupt::requested, &loop, [&](int signal) {
            // Leaving a board in order may take a reply's wait: an operator at a terminal is
            // told at once that it is under way.
            if (signal != SIGPIPE && ::isatty(::fileno(errFile))) {
                Output notice(outFile, errFile, false, terminal);
                // Index -1 ties the notice to no board's slot in the status line.
                notice.setStatusLine(statusLine.get(), -1);
                notice.error(QStringLiteral("%1: leaving every board as it was found; press "
                                            "Ctrl+C again to end at once")
                                 .arg(stopWords(signal)));
            }
            stopAll({ExitCode::Interrupted(signal), stopWords(signal)});
        });

    // Every port opens at once, and the runs start together once all have answered: a network
    // port that takes seconds holds up no other board's open, nor stalls a run under way.
    for (const auto& run : runs)
        run->prepare();
    // Waiting only after every prepare() lets all the opens run at once.
    for (const auto& run : runs)
        run->awaitOpen();
    if (interrupt)
        interrupt->poll(); // a signal that came while the ports opened: nothing is sent
    for (const auto& run : runs)
        run->start();
    // Skipped when every board already finished inside start().
    if (running > 0)
        loop.exec();
    if (statusLine)
        statusLine->clear();

    // The results are read after the loop, once every board has finished.
    QList<BoardOutcome> outcomes;
    QList<BoardTests> tests;
    int status = ExitCode::Done;
    for (const auto& run : runs) {
        outcomes << BoardOutcome{run->port(), run->status(), run->elapsedMs(), run->failure()};
        // Worst keeps the more serious status, in the order 5, 3, 4, 6, 0 given in the usage text.
        status = ExitCode::Worst(status, run->status());
        if (const BoardTests* t = run->tests())
            tests << *t;
    }
    // Test counts come after all of the boards' output, one line per board with test results.
    for (qsizetype i = 0; i < tests.size(); ++i)
        outputs[i]->testCounts(tests[i].port, tests[i].counts(), tests[i].elapsedMs);
    if (several)
        Output(outFile, errFile, o.json, terminal).summary(outcomes);
    // Written whole at the end, also of a run cut short by a loss, --timeout or a signal.
    if (!o.junit.isEmpty()) {
        QString why;
        // A report that cannot be written is told on the error stream but leaves the exit status
        // as it is.
        if (!WriteJUnit(o.junit, JUnitXml(plan, tests, QSysInfo::machineHostName()), &why))
            Output(outFile, errFile, false, terminal)
                .error(QStringLiteral("--junit: cannot write \"%1\": %2").arg(o.junit, why));
    }
    // A signal comes first, then --timeout, then the boards' worst status.
    if (interrupt && interrupt->signal() != 0)
        return ExitCode::Interrupted(interrupt->signal());
    return timedOut ? ExitCode::Timeout : status;
}

} // namespace

// Fixed text with one synopsis and summary line for each entry of Commands() between its halves.
QString UsageText() {
    QString s = QStringLiteral(
        "usage: ledbench-cli [OPTIONS] COMMAND [ARG...] [-- COMMAND [ARG...]]...\n"
        "       ledbench-cli [OPTIONS] -f SCRIPT [-f SCRIPT]...\n"
        "Sends the LED display board the command frames its bench window sends.\n"
        "\n"
        "Options (before the first command):\n"
        "  --port NAME   serial port: COM1..COM16, a device path, a name under /dev, or a\n"
        "                port behind a serial server, rfc2217://HOST:PORT (line settings and\n"
        "                downloads work) or socket://HOST:PORT (bytes only, no download);\n"
        "                default COM1; again for more boards, each getting the same commands\n"
        "  --ports FILE  ports from a file, one name a line; blank lines and # comments are\n"
        "                skipped; with --port too, up to 64 ports in all, none twice\n"
        "  --baud N      line speed, 50 to 4000000 (default 9600)\n"
        "  --dry-run     open nothing, print each frame as the send log would\n"
        "  --listen MS   stay MS ms after the last command for the board's answers (they are\n"
        "                printed whenever they come)\n"
        "  --json        one JSON object per line instead of the send log's lines\n"
        "  --capture FILE\n"
        "                write what crosses every port's line to a pcapng capture as it goes\n"
        "                (Wireshark reads it with /usr/share/ledbench/wireshark/ledbench.lua)\n"
        "  --verbose     also print the board's answer to every download frame\n"
        "  --junit FILE  a test run's JUnit XML report, one suite per board, written whole at\n"
        "                the end (also of a run cut short by a loss, --timeout or Ctrl+C)\n"
        "  --strict      a skipped check (an ask without an operator) fails\n"
        "  --fast-download\n"
        "                take each download reply after 20 ms of silence instead of 100 ms:\n"
        "                several times faster, for boards known to answer every frame in one\n"
        "                burst; local ports only. A reply found in pieces stops the download\n"
        "                (status 4): download again without this option\n"
        "  --reply-silence MS\n"
        "                that silence, 2 to 100 ms; longer than the USB adapter's latency\n"
        "                timer (16 ms by default). Implies --fast-download\n"
        "  --timeout S   stop the whole run after S seconds as Ctrl+C would, exit status 7\n"
        "  -f SCRIPT     commands from a file, one per line, after those on the command line;\n"
        "                again for more files, run in order; - reads standard input. Words\n"
        "                split as sh splits them: 'single' and \"double\" quotes, \\ escapes;\n"
        "                # at a word's start comments out the rest of the line\n"
        "  --encoding E  scripts' encoding: utf-8 (the default, whatever the terminal uses),\n"
        "                gbk or gb18030; a UTF-8 byte order mark says UTF-8 anyway\n"
        "  -h, --help    this text; COMMAND --help or --help COMMAND for one command\n"
        "  --version     the program's version\n"
        "\n"
        "Several commands go in one run separated by a word --. Everything is checked before\n"
        "anything is sent to any board: commands, ports, files. Line rows 2 to 4 wait 20 ms\n"
        "before they go, as in the window. A download prints its progress: on a terminal one\n"
        "line rewritten in place, elsewhere a line per file at every tenth and when it is done.\n"
        "The board keeps 12 bytes of a file's name: a name cut is warned of, two files that\n"
        "would reach the board under one name are refused.\n"
        "\n"
        "With several ports every board runs the commands at the same time, and every line\n"
        "starts with its port (JSON: a \"port\" key); a board that fails stops alone. At the\n"
        "end one line per port gives its outcome and time (JSON: \"summary\":true objects).\n"
        "\n"
        "Ctrl+C (SIGINT), SIGTERM or a closed output stop the run cleanly: a download ends with\n"
        "the board told to leave download mode and the line back at 9600, other commands after\n"
        "the frame in flight; a line per board says what was left undone, then the program\n"
        "dies by that signal. A second Ctrl+C ends it at once.\n"
        "\n"
        "A test run (expect, ask or step among the commands, or --junit) checks what each\n"
        "board answers: each check prints PASS, FAIL or SKIP, the test case and what was\n"
        "expected and received (JSON: an object with \"check\"); a failed check does not stop\n"
        "the run; a download that fails fails its test case and the run goes on. Each board\n"
        "ends with its passed, failed, skipped and errors; a lost board's cases not run are\n"
        "errors.\n"
        "\n"
        "Commands:\n");
    for (const CommandInfo& c : Commands())
        s += QStringLiteral("  %1\n      %2\n").arg(c.synopsis, c.summary);
    s += QStringLiteral(
        "\nExit status: 0 done (every check passed; skipped ones do not fail a run unless\n"
        "--strict); 2 bad usage or input, refused before anything was sent to any board; 3 a\n"
        "port could not be opened or refused a line setting; 4 a download did not go through\n"
        "(the board refused or did not answer a frame) outside a test run; 5 the device was\n"
        "lost (unplugged, hung up, the server gone); 6 a check failed (an expect not met, an\n"
        "operator's n, a download in a test run); 7 --timeout ran out. With several ports the\n"
        "most serious of the boards' statuses, in the order 5, 3, 4, 6, 0. A run stopped by a\n"
        "signal dies by it (a shell shows 130 for SIGINT, 143 for SIGTERM, 141 for SIGPIPE).\n");
    return s;
}

// Returns the exit code; help and --version return Done before any check.
int RunCli(const QStringList& args, std::FILE* outFile, std::FILE* errFile,
           const TerminalCodec& terminal, Interrupt* interrupt, const QString& operatorTerminal) {
    Options o;
    Output out(outFile, errFile, false,
               terminal); // help and messages; the run's own follows --json
    QList<Step> steps;
    TestPlan plan;
    QStringList warnings;
    DownloadFileSources files;
    try {
        qsizetype i = 0;
        // Takes the word after the option and moves i past it; an option given last throws.
        const auto value = [&](const QString& option) {
            if (i + 1 >= args.size())
                throw BadInput{option + QStringLiteral(" needs a value")};
            return args[++i];
        };
        for (; i < args.size(); ++i) {
            const QString& a = args[i];
            // A bare "--" or the first word without a leading '-' ends the options, and the rest
            // is commands.
            if (a == QStringLiteral("--") || !a.startsWith(QLatin1Char('-')))
                break;
            qint64 v = 0;
            if (a == QStringLiteral("--port")) {
                const QString name = value(a);
                if (name.isEmpty())
                    throw BadInput{QStringLiteral("--port needs a name")};
                o.ports << PortName{name, a};
            } else if (a == QStringLiteral("--ports")) {
                // Names from the file follow any --port given before it, in the order read.
                o.ports << ReadPortsFile(value(a), terminal);
            } else if (a == QStringLiteral("--baud")) {
                o.baud = quint32(number(a, value(a), MinBaud, MaxBaud, v));
            } else if (a == QStringLiteral("--dry-run")) {
                o.dryRun = true;
            } else if (a == QStringLiteral("--listen")) {
                o.listenMs = number(a, value(a), 0, 3600000, v);
            } else if (a == QStringLiteral("--json")) {
                o.json = true;
            } else if (a == QStringLiteral("--capture")) {
                o.capture = value(a);
                if (o.capture.isEmpty())
                    throw BadInput{QStringLiteral("--capture needs a file name")};
            } else if (a == QStringLiteral("--junit")) {
                o.junit = value(a);
                if (o.junit.isEmpty())
                    throw BadInput{QStringLiteral("--junit needs a file name")};
            } else if (a == QStringLiteral("--strict")) {
                o.strict = true;
            } else if (a == QStringLiteral("--verbose")) {
                o.verbose = true;
            } else if (a == QStringLiteral("--fast-download")) {
                // A --reply-silence given earlier is kept; one given later replaces the fast
                // value.
                if (o.replySilenceMs == 0)
                    o.replySilenceMs = FileDownload::FastReplySilenceMs;
            } else if (a == QStringLiteral("--reply-silence")) {
                o.replySilenceMs = number(a, value(a), FileDownload::MinReplySilenceMs,
                                          FileDownload::MaxReplySilenceMs, v);
            } else if (a == QStringLiteral("--timeout")) {
                o.timeoutS = number(a, value(a), 1, MaxTimeoutS, v);
            } else if (a == QStringLiteral("--encoding")) {
                const QString word = value(a);
                // ScriptEncoding returns empty for a name it does not know.
                o.encoding = ScriptEncoding(word);
                if (o.encoding.isEmpty())
                    throw BadInput{
                        QStringLiteral("--encoding must be utf-8, gbk or gb18030, not \"%1\"")
                            .arg(word)};
            } else if (a == QStringLiteral("-f") || a == QStringLiteral("--file")) {
                const QString script = value(a);
                // A second "-f -" would find standard input already read.
                if (script == StandardInputName && o.scripts.contains(StandardInputName))
                    throw BadInput{QStringLiteral("-f -: standard input can be read once")};
                o.scripts << script;
            } else if (a == QStringLiteral("-h") || a == QStringLiteral("--help")) {
                // "--help" followed by a word not starting with '-' shows that command's help;
                // otherwise the usage text.
                if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1Char('-'))) {
                    const CommandInfo* c = FindCommand(args[i + 1]);
                    if (!c)
                        throw BadInput{QStringLiteral("--help: unknown command \"%1\" (see --help)")
                                           .arg(args[i + 1])};
                    out.text(commandHelp(*c));
                    return ExitCode::Done;
                }
                out.text(UsageText());
                return ExitCode::Done;
            } else if (a == QStringLiteral("--version")) {
                out.text(QStringLiteral("ledbench-cli " LEDBENCH_VERSION "\n"));
                return ExitCode::Done;
            } else {
                throw BadInput{QStringLiteral("unknown option \"%1\" (see --help)").arg(a)};
            }
        }
        // Marked "default" so that messages can say where the port came from.
        if (o.ports.isEmpty())
            o.ports << PortName{QStringLiteral("COM1"), QStringLiteral("default")};
        // The words from the one that ended the options on, cut into commands at each "--".
        const QList<QStringList> commands = SplitCommands(args.mid(i));
        for (const QStringList& words : commands) {
            // COMMAND --help shows help only for a known first word; other words go on to
            // ParseCommand, which reports them.
            if (words.contains(QStringLiteral("--help")) || words.contains(QStringLiteral("-h"))) {
                if (const CommandInfo* c = FindCommand(words.first())) {
                    out.text(commandHelp(*c));
                    return ExitCode::Done;
                }
            }
        }
        if (commands.isEmpty() && o.scripts.isEmpty())
            throw BadInput{QStringLiteral("no command given (see --help)")};

        // One time for every command, so that every step sees the same moment.
        const QDateTime now = QDateTime::currentDateTime();
        for (const QStringList& words : commands) {
            steps << ParseCommand(words, now);
            steps.last().script = CommandLineScript;
        }
        for (const QString& script : std::as_const(o.scripts)) {
            // The report names the script without its folder and extension.
            const QString scriptName = script == StandardInputName
                                           ? ScriptName(script)
                                           : QFileInfo(script).completeBaseName();
            // Any error of a script line, in its words or in its command, is thrown again with
            // "SCRIPT:LINE: " in front.
            for (const ScriptLine& line : SplitScript(ReadScript(script, o.encoding))) {
                const QString where =
                    QStringLiteral("%1:%2").arg(ScriptName(script)).arg(line.number);
                try {
                    if (!line.error.isEmpty())
                        throw BadInput{line.error};
                    steps << ParseCommand(line.words, now);
                } catch (const BadInput& e) {
                    throw BadInput{where + QStringLiteral(": ") + e.message};
                }
                steps.last().where = where;
                steps.last().script = scriptName;
            }
        }
        // --junit alone makes a test run even without expect, ask or step among the commands.
        plan = PlanTests(steps, !o.junit.isEmpty());
        CheckPorts(o.ports, steps);
        // A network may split a burst, and the write time there is not the board's.
        for (const PortName& p : std::as_const(o.ports))
            if (o.replySilenceMs > 0 && IsNetworkPortName(p.name))
                throw BadInput{QStringLiteral("--fast-download: %1 (%2) is a port behind a "
                                              "serial server, where a reply may arrive in "
                                              "pieces; the fast download is for local ports only")
                                   .arg(p.name, p.where)};
        warnings = CheckBoardNames(steps);
        // A dry run reads no file, and printEstimates then takes sizes from the file system.
        if (!o.dryRun)
            files = OpenDownloadFiles(steps);
    } catch (const BadInput& e) {
        out.error(e.message);
        return ExitCode::BadInput;
    }
    // Warnings are printed only once every check has passed.
    for (const QString& w : std::as_const(warnings))
        out.error(w);
    // A report that cannot be written stops the run before anything is sent; the file itself
    // is written at the end.
    if (!o.junit.isEmpty()) {
        if (o.dryRun) {
            out.error(QStringLiteral("--junit reports a run's checks; --dry-run runs none"));
            return ExitCode::BadInput;
        }
        // Opening the QSaveFile proves the file can be written; cancelWriting leaves any existing
        // file as it was.
        QSaveFile probe(o.junit);
        if (!probe.open(QIODevice::WriteOnly)) {
            out.error(QStringLiteral("--junit: cannot write \"%1\": %2")
                          .arg(o.junit, probe.errorString()));
            return ExitCode::BadInput;
        }
        probe.cancelWriting();
    }
    // Created before any port opens: a capture that cannot be written stops the run first.
    capture::Writer captureFile;
    if (!o.capture.isEmpty()) {
        if (o.dryRun) {
            out.error(QStringLiteral("--capture records a line; --dry-run opens none"));
            return ExitCode::BadInput;
        }
        QString why;
        if (!captureFile.open(o.capture, QStringLiteral("ledbench-cli " LEDBENCH_VERSION), false,
                              true, &why)) {
            out.error(QStringLiteral("--capture: cannot write \"%1\": %2").arg(o.capture, why));
            return ExitCode::BadInput;
        }
    }
    // The run's output follows --json, unlike the help and message output above.
    Output run(outFile, errFile, o.json, terminal);
    printEstimates(steps, files, o.baud, o.replySilenceMs, run);
    if (o.dryRun)
        return dryRun(steps, run);
    const int status =
        runBoards(o, steps, plan, files, outFile, errFile, terminal, operatorTerminal, interrupt,
                  captureFile.isOpen() ? &captureFile : nullptr);
    // A capture that could not be finished is reported, and the run's status is still returned.
    if (captureFile.isOpen() && !captureFile.close())
        out.error(QStringLiteral("--capture: \"%1\" could not be written whole: %2")
                      .arg(o.capture, captureFile.errorString()));
    return status;
}

} // namespace cli
