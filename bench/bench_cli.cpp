// ledbench-cli-bench: how fast ledbench-cli turns commands into frames, and how fast it starts;
// how a run on many boards compares with one board alone, in time and in memory; the memory of
// a large download to many boards; how soon Ctrl+C brings a board out of download mode; a test
// run's time per check and the writing of a large JUnit report. Each figure is measured from
// outside the program, on virtual boards on real ptys for the port runs; the report is written
// by the program's own code in this process.
#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"
#include "cli/JUnit.h"
#include "link/LineTap.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

// Milliseconds from start to exit of one run; output read and dropped. -1 on failure.
double runOnce(const QStringList& args) {
    QProcess p;
    p.setProgram(QStringLiteral(LEDBENCH_CLI_PATH));
    p.setArguments(args);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start();
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

struct Figures {
    double median = 0;
    double min = 0;
    double max = 0;
};

Figures runs(const QStringList& args, int count) {
    runOnce(args); // warm-up: page cache and dynamic loader
    QList<double> ms;
    for (int i = 0; i < count; ++i) {
        const double m = runOnce(args);
        if (m < 0) {
            std::fprintf(stderr, "ledbench-cli failed\n");
            std::exit(1);
        }
        ms << m;
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), ms.back()};
}

void print(const char* what, const Figures& f, double goalMs) {
    std::printf("%-58s median %8.1f ms  (min %.1f, max %.1f)  goal <= %.0f ms\n", what, f.median,
                f.min, f.max, goalMs);
}

struct Board {
    std::unique_ptr<vboard::PtyPort> port;
    std::unique_ptr<vboard::BoardSession> session; // none: the port only listens
};

std::vector<Board> boards(int count, bool answering) {
    std::vector<Board> list;
    for (int i = 0; i < count; ++i) {
        QString error;
        Board b{vboard::PtyPort::open(&error), nullptr};
        if (!b.port) {
            std::fprintf(stderr, "pty: %s\n", qPrintable(error));
            std::exit(1);
        }
        if (answering)
            b.session = std::make_unique<vboard::BoardSession>(b.port.get(), vboard::ReplyPolicy());
        list.push_back(std::move(b));
    }
    return list;
}

QStringList portArgs(const std::vector<Board>& list) {
    QStringList args;
    for (const Board& b : list)
        args << QStringLiteral("--port") << b.port->portName();
    return args;
}

// The program run while this process plays the boards; `during` is called once, `atMs` after
// the start, with the program's process id. Seconds start to exit; -1 on failure.
double runWithBoards(const QStringList& args, int atMs = -1,
                     const std::function<void(qint64)>& during = {}) {
    QProcess p;
    p.setProgram(QStringLiteral(LEDBENCH_CLI_PATH));
    p.setArguments(args);
    p.setStandardOutputFile(QProcess::nullDevice());
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    if (during)
        QTimer::singleShot(atMs, &loop, [&] { during(p.processId()); });
    QElapsedTimer t;
    t.start();
    p.start();
    loop.exec();
    const double s = double(t.nsecsElapsed()) / 1e9;
    if (p.state() != QProcess::NotRunning || p.exitCode() != 0) {
        std::fprintf(stderr, "ledbench-cli failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return s;
}

// Resident set of a process, in KiB.
qint64 residentKiB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Each board downloads a 16 KiB file: N boards in one run against one board alone.
void manyBoardsTime() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("16k.bin"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        std::exit(1);
    QByteArray bytes(16 * 1024, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13 + i / 251);
    f.write(bytes);
    f.close();

    const auto timed = [&](int count) {
        std::vector<Board> list = boards(count, true);
        const double s =
            runWithBoards(portArgs(list) + QStringList{QStringLiteral("download"), file});
        for (const Board& b : list) {
            const auto& files = b.session->state().files;
            if (s < 0 || files.size() != 1 || files[0].data != bytes) {
                std::fprintf(stderr, "a board did not get the file\n");
                std::exit(1);
            }
        }
        return s;
    };
    const double one = timed(1);
    const double eight = timed(8);
    std::printf("%-58s %8.2f s\n", "one board downloading 16 KiB", one);
    std::printf("%-58s %8.2f s\n", "eight boards downloading 16 KiB each, one run", eight);
    std::printf("%-58s %8.2f x  goal <= 1.3 x\n", "eight boards against one", eight / one);
}

// Resident memory of a run listening on 1, 8 and 32 boards, taken while it listens.
void manyBoardsMemory() {
    const int counts[] = {1, 8, 32};
    qint64 kib[3] = {};
    for (int i = 0; i < 3; ++i) {
        std::vector<Board> list = boards(counts[i], false);
        const double s = runWithBoards(portArgs(list) + QStringList{QStringLiteral("--listen"),
                                                                    QStringLiteral("2500"),
                                                                    QStringLiteral("version")},
                                       2000, [&](qint64 pid) { kib[i] = residentKiB(pid); });
        if (s < 0 || kib[i] == 0)
            std::exit(1);
        char what[64];
        std::snprintf(what, sizeof what, "resident memory listening on %d board%s", counts[i],
                      counts[i] > 1 ? "s" : "");
        std::printf("%-58s %8.1f MiB\n", what, double(kib[i]) / 1024.0);
    }
    std::printf("%-58s %8.2f MiB  goal <= 2 MiB\n", "growth per extra board, 1 to 8",
                double(kib[1] - kib[0]) / 7.0 / 1024.0);
    std::printf("%-58s %8.2f MiB  goal <= 2 MiB\n", "growth per extra board, 1 to 32",
                double(kib[2] - kib[0]) / 31.0 / 1024.0);
}

const QByteArray LeaveDownloadMode = QByteArray::fromHex("AA5503640059000100EE14AF");

// A file of `bytes` bytes in `dir`; exits on failure.
QString writeFile(const QTemporaryDir& dir, const QString& name, qint64 bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::exit(1);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char(i * 13 + i / 251);
    for (qint64 done = 0; done < bytes; done += chunk.size())
        f.write(chunk.constData(), std::min<qint64>(chunk.size(), bytes - done));
    return path;
}

// Runs the event loop until `done` holds or `ms` have passed; false on the latter.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// 64 boards download one 64 MiB file from one run: the program's resident memory once every
// board is under way (each file is read once to check it, then streamed), and Ctrl+C then
// brings every board out of download mode.
void bigDownloadMemory() {
    constexpr int Boards = 64;
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("64m.bin"), qint64(64) << 20);
    std::vector<Board> list = boards(Boards, true);
    QProcess p;
    p.setProgram(QStringLiteral(LEDBENCH_CLI_PATH));
    p.setArguments(portArgs(list) + QStringList{QStringLiteral("download"), file});
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start();
    const bool underWay = waitFor(
        [&] {
            return std::all_of(list.begin(), list.end(), [](const Board& b) {
                const auto& files = b.session->state().files;
                return !files.isEmpty() && files[0].blocks >= 8;
            });
        },
        120000);
    const qint64 pid = p.processId();
    const qint64 rss = residentKiB(pid);
    qint64 peak = 0;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    ::kill(pid_t(pid), SIGINT);
    const bool ended =
        p.waitForFinished(30000) && p.exitStatus() == QProcess::CrashExit && p.exitCode() == SIGINT;
    const bool left = waitFor(
        [&] {
            return std::none_of(list.begin(), list.end(),
                                [](const Board& b) { return b.session->state().downloadMode; });
        },
        10000);
    if (!underWay || !ended || !left || rss == 0) {
        std::fprintf(stderr,
                     "the 64-board download did not run as it should (under way %d, "
                     "ended by SIGINT %d, boards out of download mode %d)\n",
                     underWay, ended, left);
        std::exit(1);
    }
    std::printf("%-58s %8.1f MiB  (peak %.1f)  goal <= 80 MiB\n",
                "resident memory, 64 boards downloading one 64 MiB file", double(rss) / 1024.0,
                double(peak) / 1024.0);
}

// From SIGINT to 59 00 at the board, during a download: with the board answering every frame
// at once, and with the board leaving the frame in flight unanswered, whose 2 s wait is the
// longest a frame can take.
void interruptTo5900() {
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("1m.bin"), 1 << 20);
    const auto once = [&](bool silent, int afterFrames) {
        vboard::ReplyPolicy policy;
        if (silent)
            policy.silentAt = {afterFrames};
        QString error;
        Board b{vboard::PtyPort::open(&error), nullptr};
        if (!b.port)
            std::exit(1);
        b.session = std::make_unique<vboard::BoardSession>(b.port.get(), policy);
        int frames = 0;
        QElapsedTimer sinceKill;
        double ms = -1;
        QObject::connect(b.session.get(), &vboard::BoardSession::frameReceived, b.session.get(),
                         [&](const vboard::BoardEvent& e) {
                             if (e.downloadNumber > 0)
                                 ++frames;
                             if (e.frame.raw == LeaveDownloadMode && sinceKill.isValid())
                                 ms = double(sinceKill.nsecsElapsed()) / 1e6;
                         });
        QProcess p;
        p.setProgram(QStringLiteral(LEDBENCH_CLI_PATH));
        p.setArguments(
            {QStringLiteral("--port"), b.port->portName(), QStringLiteral("download"), file});
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start();
        if (!waitFor([&] { return frames >= afterFrames; }, 30000))
            std::exit(1);
        sinceKill.start();
        ::kill(pid_t(p.processId()), SIGINT);
        waitFor([&] { return ms >= 0; }, 10000);
        p.waitForFinished(10000);
        if (ms < 0) {
            std::fprintf(stderr, "59 00 never reached the board\n");
            std::exit(1);
        }
        return ms;
    };
    for (const bool silent : {false, true}) {
        QList<double> ms;
        for (int i = 0; i < 10; ++i)
            ms << once(silent, 3 + i * 3);
        std::sort(ms.begin(), ms.end());
        std::printf("%-58s median %6.1f ms, max %6.1f ms  goal <= 2200 ms\n",
                    silent ? "Ctrl+C to 59 00 at the board, frame in flight unanswered"
                           : "Ctrl+C to 59 00 at the board, board answering",
                    ms[ms.size() / 2], ms.back());
    }
}

qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double percentile(QList<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[std::min<qsizetype>(v.size() - 1, qsizetype(p * double(v.size())))];
}

// CPU time of the children this process has waited for, in seconds.
double childrenCpu() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// When the board read each frame and wrote each answer, on the steady clock.
class BoardClock : public LineTap {
public:
    void record(Kind kind, QByteArrayView) override {
        if (kind == Kind::Received)
            lastRead = steadyNs();
        else if (kind == Kind::Sent)
            answered << steadyNs();
    }
    qint64 lastRead = 0;
    QList<qint64> answered;
};

// A script of 1,000 checks (the version query, then its answer expected within 20 ms) against
// a board that answers at once. Seen from the board, a check's tool time is the time from its
// answer written to the next frame's arrival: the program reading the answer, judging it and
// writing the next frame, and the pty both ways.
void checkTime() {
    constexpr int Checks = 1000;
    QTemporaryFile script;
    if (!script.open())
        std::exit(1);
    for (int i = 0; i < Checks; ++i)
        script.write("version\nexpect --within 20 hex FF 00 FF\n");
    script.close();
    vboard::ReplyPolicy policy;
    policy.answers.insert(0x01, QByteArray::fromHex("FF00FF"));
    QString error;
    Board b{vboard::PtyPort::open(&error), nullptr};
    if (!b.port)
        std::exit(1);
    b.session = std::make_unique<vboard::BoardSession>(b.port.get(), policy);
    BoardClock clock;
    b.session->setTap(&clock);
    QList<qint64> arrived;
    QObject::connect(b.session.get(), &vboard::BoardSession::frameReceived, b.session.get(),
                     [&](const vboard::BoardEvent& e) {
                         if (e.frame.isCommand())
                             arrived << clock.lastRead;
                     });
    const double cpuBefore = childrenCpu();
    const double s = runWithBoards(
        {QStringLiteral("--port"), b.port->portName(), QStringLiteral("-f"), script.fileName()});
    const double cpu = childrenCpu() - cpuBefore;
    if (s < 0 || arrived.size() != Checks || clock.answered.size() != Checks) {
        std::fprintf(stderr, "the 1,000 checks did not all pass (%d frames, %d answers)\n",
                     int(arrived.size()), int(clock.answered.size()));
        std::exit(1);
    }
    QList<double> tool;
    QList<double> board;
    for (int i = 0; i < Checks; ++i) {
        board << double(clock.answered[i] - arrived[i]) / 1e6;
        if (i > 0)
            tool << double(arrived[i] - clock.answered[i - 1]) / 1e6;
    }
    // Not the process's own time: its close waits for the wire time of 11,000 bytes at 9600
    // baud, which a pty does not take.
    std::printf("%-58s %8.3f s  (all passed)\n",
                "1,000 checks within 20 ms, first frame to last answer",
                double(clock.answered.last() - arrived.first()) / 1e9);
    std::printf("%-58s median %5.2f ms, 99th percentile %5.2f ms, max %5.2f ms  goal <= 3 ms\n",
                "tool time per check beyond the board's answer", percentile(tool, 0.5),
                percentile(tool, 0.99), percentile(tool, 1.0));
    std::printf("%-58s median %5.3f ms\n", "the board's own answer time", percentile(board, 0.5));
    std::printf("%-58s %8.3f ms\n", "CPU time of ledbench-cli per check, start-up included",
                cpu * 1000.0 / Checks);
}

// The report of 64 boards with 100 cases each, a tenth of them failed, each case with the
// frame sent and the answer received: built and written to a file, best and median of 7.
void junitReport() {
    constexpr int Boards = 64;
    constexpr int Cases = 100;
    cli::TestPlan plan;
    plan.active = true;
    for (int k = 0; k < Cases; ++k)
        plan.cases.append(
            {QStringLiteral("case %1").arg(k + 1), QStringLiteral("line-end"), 2 * k, 2 * k + 1});
    QList<cli::BoardTests> boards;
    for (int b = 0; b < Boards; ++b) {
        cli::BoardTests t;
        t.port = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A%1-if00-port0")
                     .arg(b, 3, 10, QLatin1Char('0'));
        t.started = QDateTime::currentDateTime();
        t.elapsedMs = 61234;
        for (int k = 0; k < Cases; ++k) {
            cli::CaseOutcome c;
            c.started = c.finished = true;
            c.elapsedMs = 12;
            cli::CheckOutcome check;
            check.kind = QStringLiteral("expect");
            check.expected = QStringLiteral("FF00FF");
            check.received = k % 10 == 3 ? QStringLiteral("FF00FE") : QStringLiteral("FF00FF");
            check.result = k % 10 == 3 ? cli::TestResult::Fail : cli::TestResult::Pass;
            check.detail = QStringLiteral("got FF 00 FF after 0.4 ms");
            if (check.result == cli::TestResult::Fail) {
                check.message = QStringLiteral("expected FF 00 FF within 500 ms, got FF 00 FE");
                check.text = QStringLiteral("expected: FF 00 FF within 500 ms\nreceived: FF 00 FE "
                                            "after 0.4 ms\nmeaning: FF 00 FE  \"...\"\n");
            }
            c.checks << check;
            c.lines << QStringLiteral("13:45:09.123 发送数据->:AA550364000100001818AF  (01 query "
                                      "version)")
                    << QStringLiteral("13:45:09.124 接收数据<-:FF00FF  (FF 00 FF  \"...\")");
            t.cases << c;
        }
        boards << t;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.xml"));
    QList<double> ms;
    qsizetype bytes = 0;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer t;
        t.start();
        const QByteArray xml = cli::JUnitXml(plan, boards, QStringLiteral("bench-1"));
        QString why;
        if (!cli::WriteJUnit(path, xml, &why)) {
            std::fprintf(stderr, "the report could not be written: %s\n", qPrintable(why));
            std::exit(1);
        }
        ms << double(t.nsecsElapsed()) / 1e6;
        bytes = xml.size();
    }
    std::printf("%-58s median %6.1f ms, best %6.1f ms (%.1f MiB)  goal <= 200 ms\n",
                "JUnit report of 64 boards x 100 cases, built and written", percentile(ms, 0.5),
                percentile(ms, 0.0), double(bytes) / 1048576.0);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--tests"))) { // the test runs' figures only
        std::printf("ledbench-cli test runs\n");
        checkTime();
        junitReport();
        return 0;
    }

    // 10,000 commands of every kind that sends, texts in Chinese and ASCII.
    const char* lines[] = {
        "ad 1 red 欢迎光临",
        "ad 2 green \"车牌 识别\"",
        "cancel-ad 3 yellow",
        "temp 4 9 red 减速慢行",
        "temp-timed 1 100 绿 ABC",
        "temp-plain 2 0 一车一杆",
        "cancel-temp",
        "page-ad 1 19",
        "page-temp 0 页切换模式",
        "clock-set 2024-05-17 13:45:09",
        "clock-query",
        "clock-mode 4 黄",
        "light green",
        "drive voltage",
        "volume 7",
        "version",
        "voice-prompt 粤B12345 welcome",
        "voice 255",
        "voice-run 1 10",
        "raw 12 01",
        "raw-text 30 hello",
    };
    QTemporaryFile script;
    if (!script.open())
        return 1;
    script.write("# benchmark script\n");
    const int count = 10000;
    for (int i = 0; i < count; ++i) {
        script.write(lines[i % int(std::size(lines))]);
        script.write("\n");
    }
    script.close();

    std::printf("ledbench-cli, whole process, median of the runs after one warm-up\n");
    print("dry run of 10,000 commands from a file (-f)",
          runs({QStringLiteral("--dry-run"), QStringLiteral("-f"), script.fileName()}, 5), 1000);
    print("start to exit of --dry-run version",
          runs({QStringLiteral("--dry-run"), QStringLiteral("version")}, 21), 50);

    std::printf("\nledbench-cli on many ports, virtual boards on ptys, one run each\n");
    manyBoardsTime();
    manyBoardsMemory();

    std::printf("\nledbench-cli test runs\n");
    checkTime();
    junitReport();

    std::printf("\nledbench-cli stopped by Ctrl+C, and a large download to many boards\n");
    interruptTo5900();
    bigDownloadMemory();
    return 0;
}
