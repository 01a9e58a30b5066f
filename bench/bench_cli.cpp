// ledbench-cli-bench: how fast ledbench-cli turns commands into frames, and how fast it starts.
// Each figure is the median of several whole-process runs, measured from outside.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>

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
    return 0;
}
