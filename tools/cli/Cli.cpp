#include "cli/Cli.h"

#include "cli/BoardRun.h"
#include "cli/Commands.h"
#include "cli/ExitCode.h"
#include "cli/Output.h"
#include "cli/ReplyDecoder.h"
#include "link/CommandFrame.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <memory>
#include <vector>

namespace cli {
namespace {

// A port to run on and where it was named: "--port" or "FILE:LINE" of a --ports file.
struct PortName {
    QString name;
    QString where;
};

struct Options {
    QList<PortName> ports; // none given: the serial component's own default, COM1
    quint32 baud = 9600;
    bool dryRun = false;
    int listenMs = 0;
    bool json = false;
    QString script;
};

QString commandHelp(const CommandInfo& c) {
    return QStringLiteral("usage: ledbench-cli [OPTIONS] %1\n%2\n%3")
        .arg(c.synopsis, c.summary, c.details);
}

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

// A --ports file: one name a line; blank lines and # comments (a # at the start of a line or
// after a blank) are skipped.
QList<PortName> readPortsFile(const QString& path, const TerminalCodec& terminal) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw BadInput{
            QStringLiteral("--ports: cannot read \"%1\": %2").arg(path, f.errorString())};
    QList<PortName> names;
    const QStringList lines = terminal.decode(f.readAll()).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        for (qsizetype at = 0; (at = line.indexOf(QLatin1Char('#'), at)) >= 0; ++at) {
            if (at == 0 || line[at - 1].isSpace()) {
                line.truncate(at);
                break;
            }
        }
        line = line.trimmed();
        if (!line.isEmpty())
            names << PortName{line, QStringLiteral("%1:%2").arg(path).arg(i + 1)};
    }
    if (names.isEmpty())
        throw BadInput{QStringLiteral("--ports: \"%1\" names no port").arg(path)};
    return names;
}

// What a name opens, so that two names of one device count as one: COM1 and /dev/ttyS0, a
// /dev/serial/by-id link and the device it points to.
QString portIdentity(const QString& name) {
    if (name.contains(QStringLiteral("://")))
        return name;
    const QString path = DevicePathForPortName(name);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

void checkPorts(const QList<PortName>& ports) {
    if (ports.size() > MaxPorts)
        throw BadInput{
            QStringLiteral("at most %1 ports in one run, not %2").arg(MaxPorts).arg(ports.size())};
    QHash<QString, qsizetype> seen;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const QString identity = portIdentity(ports[i].name);
        if (seen.contains(identity)) {
            const PortName& first = ports[seen.value(identity)];
            throw BadInput{QStringLiteral("port %1 (%2) is given twice: first as %3 (%4)")
                               .arg(ports[i].name, ports[i].where, first.name, first.where)};
        }
        seen.insert(identity, i);
    }
}

int portRun(const Options& o, const QList<Step>& steps, Output& out) {
    BoardRun run({o.ports.first().name, o.baud, o.listenMs}, steps, out);
    QEventLoop loop;
    QObject::connect(&run, &BoardRun::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    run.start();
    if (!run.isFinished())
        loop.exec();
    return run.status();
}

// Every board runs the same steps in one event loop, each with its own output marked with its
// port; none waits for another. The status is the worst of theirs.
int boardsRun(const Options& o, const QList<Step>& steps, std::FILE* outFile, std::FILE* errFile,
              const TerminalCodec& terminal) {
    std::vector<std::unique_ptr<Output>> outputs;
    std::vector<std::unique_ptr<BoardRun>> runs;
    QEventLoop loop;
    int running = int(o.ports.size());
    for (const PortName& p : o.ports) {
        outputs.push_back(std::make_unique<Output>(outFile, errFile, o.json, terminal));
        outputs.back()->setPort(p.name);
        runs.push_back(std::make_unique<BoardRun>(PortOptions{p.name, o.baud, o.listenMs}, steps,
                                                  *outputs.back()));
        QObject::connect(runs.back().get(), &BoardRun::finished, &loop, [&running, &loop] {
            if (--running == 0)
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    }
    // Every port opens at once, and the runs start together once all have answered: a network
    // port that takes seconds holds up no other board's open, nor stalls a run under way.
    for (const auto& run : runs)
        run->prepare();
    for (const auto& run : runs)
        run->awaitOpen();
    for (const auto& run : runs)
        run->start();
    if (running > 0)
        loop.exec();

    QList<BoardOutcome> outcomes;
    int status = ExitCode::Done;
    for (const auto& run : runs) {
        outcomes << BoardOutcome{run->port(), run->status(), run->elapsedMs(), run->failure()};
        status = ExitCode::Worst(status, run->status());
    }
    Output(outFile, errFile, o.json, terminal).summary(outcomes);
    return status;
}

} // namespace

QString UsageText() {
    QString s = QStringLiteral(
        "usage: ledbench-cli [OPTIONS] COMMAND [ARG...] [-- COMMAND [ARG...]]...\n"
        "       ledbench-cli [OPTIONS] -f SCRIPT\n"
        "Sends the LED display board the command frames its bench window sends.\n"
        "\n"
        "Options (before the first command):\n"
        "  --port NAME   serial port: COM1..COM16, a device path, or a name under /dev "
        "(default\n"
        "                COM1); again for more boards, each getting the same commands at once\n"
        "  --ports FILE  ports from a file, one name a line; blank lines and # comments are\n"
        "                skipped; with --port too, up to 64 ports in all, none twice\n"
        "  --baud N      line speed (default 9600)\n"
        "  --dry-run     open nothing, print each frame as the send log would\n"
        "  --listen MS   after the last command, show what the board answers for MS ms\n"
        "  --json        one JSON object per line instead of the send log's lines\n"
        "  -f SCRIPT     commands from a file, one per line, words split as sh splits them:\n"
        "                'single' and \"double\" quotes, \\ escapes; # at a word's start\n"
        "                comments out the rest of the line\n"
        "  -h, --help    this text; COMMAND --help or --help COMMAND for one command\n"
        "  --version     the program's version\n"
        "\n"
        "Several commands go in one run separated by a word --; they are all checked before\n"
        "anything is sent. Line rows 2 to 4 wait 20 ms before they go, as in the window.\n"
        "\n"
        "With several ports every board runs the commands at the same time, and every line\n"
        "starts with its port (JSON: a \"port\" key); a board that fails stops alone. At the\n"
        "end one line per port gives its outcome and time (JSON: \"summary\":true objects).\n"
        "\n"
        "Commands:\n");
    for (const CommandInfo& c : Commands())
        s += QStringLiteral("  %1\n      %2\n").arg(c.synopsis, c.summary);
    s += QStringLiteral(
        "\nExit status: 0 done; 2 bad usage or input, refused before anything was sent; 3 the "
        "port\ncould not be opened or refused a line setting; 4 a download did not go through "
        "(the\nboard refused or did not answer a frame); 5 the device was lost (unplugged, hung "
        "up,\nthe server gone): the port and the reason on stderr, nothing more is sent. With "
        "several\nports, the highest of the boards' statuses.\n");
    return s;
}

int RunCli(const QStringList& args, std::FILE* outFile, std::FILE* errFile,
           const TerminalCodec& terminal) {
    Options o;
    Output out(outFile, errFile, false,
               terminal); // help and messages; the run's own follows --json
    QList<Step> steps;
    try {
        qsizetype i = 0;
        const auto value = [&](const QString& option) {
            if (i + 1 >= args.size())
                throw BadInput{option + QStringLiteral(" needs a value")};
            return args[++i];
        };
        for (; i < args.size(); ++i) {
            const QString& a = args[i];
            if (a == QStringLiteral("--") || !a.startsWith(QLatin1Char('-')))
                break;
            qint64 v = 0;
            if (a == QStringLiteral("--port")) {
                const QString name = value(a);
                if (name.isEmpty())
                    throw BadInput{QStringLiteral("--port needs a name")};
                o.ports << PortName{name, a};
            } else if (a == QStringLiteral("--ports")) {
                o.ports << readPortsFile(value(a), terminal);
            } else if (a == QStringLiteral("--baud")) {
                o.baud = quint32(number(a, value(a), MinBaud, MaxBaud, v));
            } else if (a == QStringLiteral("--dry-run")) {
                o.dryRun = true;
            } else if (a == QStringLiteral("--listen")) {
                o.listenMs = number(a, value(a), 0, 3600000, v);
            } else if (a == QStringLiteral("--json")) {
                o.json = true;
            } else if (a == QStringLiteral("-f") || a == QStringLiteral("--file")) {
                o.script = value(a);
            } else if (a == QStringLiteral("-h") || a == QStringLiteral("--help")) {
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
        if (o.ports.isEmpty())
            o.ports << PortName{QStringLiteral("COM1"), QStringLiteral("default")};
        checkPorts(o.ports);
        const QList<QStringList> commands = SplitCommands(args.mid(i));
        for (const QStringList& words : commands) {
            if (words.contains(QStringLiteral("--help")) || words.contains(QStringLiteral("-h"))) {
                if (const CommandInfo* c = FindCommand(words.first())) {
                    out.text(commandHelp(*c));
                    return ExitCode::Done;
                }
            }
        }
        if (commands.isEmpty() && o.script.isEmpty())
            throw BadInput{QStringLiteral("no command given (see --help)")};

        const QDateTime now = QDateTime::currentDateTime();
        for (const QStringList& words : commands)
            steps << ParseCommand(words, now);
        if (!o.script.isEmpty()) {
            QFile f(o.script);
            if (!f.open(QIODevice::ReadOnly))
                throw BadInput{
                    QStringLiteral("-f: cannot read \"%1\": %2").arg(o.script, f.errorString())};
            const QString text = terminal.decode(f.readAll());
            for (const ScriptLine& line : SplitScript(text)) {
                try {
                    if (!line.error.isEmpty())
                        throw BadInput{line.error};
                    steps << ParseCommand(line.words, now);
                } catch (const BadInput& e) {
                    throw BadInput{
                        QStringLiteral("%1:%2: %3").arg(o.script).arg(line.number).arg(e.message)};
                }
            }
        }
    } catch (const BadInput& e) {
        out.error(e.message);
        return ExitCode::BadInput;
    }
    if (!o.dryRun && o.ports.size() > 1)
        return boardsRun(o, steps, outFile, errFile, terminal);
    Output run(outFile, errFile, o.json, terminal);
    return o.dryRun ? dryRun(steps, run) : portRun(o, steps, run);
}

} // namespace cli
