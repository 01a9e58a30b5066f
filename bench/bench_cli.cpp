// ledbench-cli-bench: how fast ledbench-cli turns commands into frames, and how fast it starts;
// how a run on many boards compares with one board alone, in time and in memory; the memory of
// a large download to many boards; how soon Ctrl+C brings a board out of download mode. Each
// figure is measured from outside the program, on virtual boards on real ptys for the port
// runs.
#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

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

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);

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

    std::printf("\nledbench-cli stopped by Ctrl+C, and a large download to many boards\n");
    interruptTo5900();
    bigDownloadMemory();
    return 0;
}
