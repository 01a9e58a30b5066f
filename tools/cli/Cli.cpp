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

namespace cli {
namespace {

struct Options {
    QString port = QStringLiteral("COM1"); // the serial component's own default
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

int portRun(const Options& o, const QList<Step>& steps, Output& out) {
    BoardRun run({o.port, o.baud, o.listenMs}, steps, out);
    QEventLoop loop;
    QObject::connect(&run, &BoardRun::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    run.start();
    if (!run.isFinished())
        loop.exec();
    return run.status();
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
        "(default COM1)\n"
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
        "Commands:\n");
    for (const CommandInfo& c : Commands())
        s += QStringLiteral("  %1\n      %2\n").arg(c.synopsis, c.summary);
    s += QStringLiteral(
        "\nExit status: 0 done; 2 bad usage or input, refused before anything was sent; 3 the "
        "port\ncould not be opened or refused a line setting; 4 a download did not go through "
        "(the\nboard refused or did not answer a frame); 5 the device was lost (unplugged, hung "
        "up,\nthe server gone): the port and the reason on stderr, nothing more is sent.\n");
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
                o.port = value(a);
                if (o.port.isEmpty())
                    throw BadInput{QStringLiteral("--port needs a name")};
            } else if (a == QStringLiteral("--baud")) {
                o.baud = quint32(number(a, value(a), 1, 4000000, v));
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
    Output run(outFile, errFile, o.json, terminal);
    return o.dryRun ? dryRun(steps, run) : portRun(o, steps, run);
}

} // namespace cli
