/*
 * Runs each of the three programs as a child process in a chosen environment and checks how it
 * ends: exit code, a piece of its output, and how many lines it printed. answers_data builds one
 * row per case, and answers runs that row and judges the result. The child's display variables are
 * removed, and the offscreen platform is added back only for Offscreen rows. Standard output and
 * error are read as one stream, so a message counts wherever the program wrote it. Across the
 * rows, exit 0 goes with help, version and the dry run, 1 with a missing display, and 2 with a bad
 * option or value.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The three installed programs as a terminal runs them: --help and --version without a
// display, a window program started without one, and options they do not take.
class TestProgramOptions : public QObject {
    Q_OBJECT

    enum Env { NoDisplay, Offscreen };

private Q_SLOTS:
    void answers_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        // An Env value kept as an int, so the column needs no metatype of its own.
        QTest::addColumn<int>("env");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("contains");
        // Counts '\n' characters in the output, so a last line with no newline is not counted.
        QTest::addColumn<int>("lines"); // -1: any number

        const QString app = QStringLiteral(LEDBENCH_PROGRAM);
        const QString board = QStringLiteral(BOARD_PROGRAM);
        const QString cli = QStringLiteral(CLI_PROGRAM);
        // Adjacent literals join into one string, so a version row expects exactly the name, a
        // space, the version and a newline, and its line count of 1 allows nothing more.
        const QString version = QStringLiteral(" " LEDBENCH_VERSION "\n");
        // Turns a braced list of C strings into the argument list; L({}) gives a run with no
        // arguments.
        const auto L = [](std::initializer_list<const char*> words) {
            QStringList args;
            for (const char* w : words)
                args << QString::fromUtf8(w);
            return args;
        };

        QTest::newRow("ledbench --help")
            << app << L({"--help"}) << int(NoDisplay) << 0 << QStringLiteral("F12") << -1;
        QTest::newRow("ledbench -h")
            << app << L({"-h"}) << int(NoDisplay) << 0 << QStringLiteral("usage: ledbench") << -1;
        QTest::newRow("ledbench --version") << app << L({"--version"}) << int(NoDisplay) << 0
                                            << QStringLiteral("ledbench") + version << 1;
        QTest::newRow("ledbench without a display")
            << app << L({}) << int(NoDisplay) << 1 << QStringLiteral("no display") << 1;
        // With the offscreen platform set, a display is present, so exit 2 here comes from the
        // option and not from the missing display.
        QTest::newRow("ledbench unknown option")
            << app << L({"--bogus"}) << int(Offscreen) << 2 << QStringLiteral("\"--bogus\"") << 1;
        // Qt takes its own options out first: -platform is no unknown argument, and it counts
        // as a display.
        QTest::newRow("ledbench -platform and a stray word")
            << app << L({"-platform", "offscreen", "stray"}) << int(NoDisplay) << 2
            << QStringLiteral("unknown argument \"stray\"") << 1;

        QTest::newRow("board --help")
            << board << L({"--help"}) << int(NoDisplay) << 0 << QStringLiteral("--headless") << -1;
        QTest::newRow("board --version") << board << L({"--version"}) << int(NoDisplay) << 0
                                         << QStringLiteral("ledbench-board") + version << 1;
        QTest::newRow("board without a display")
            << board << L({}) << int(NoDisplay) << 1 << QStringLiteral("use --headless") << 1;
        QTest::newRow("board unknown option, window")
            << board << L({"--bogus"}) << int(Offscreen) << 2 << QStringLiteral("bogus") << 1;
        QTest::newRow("board unknown option, headless")
            << board << L({"--headless", "--bogus"}) << int(NoDisplay) << 2
            << QStringLiteral("bogus") << 1;
        QTest::newRow("board bad value")
            << board << L({"--headless", "--delay", "soon"}) << int(NoDisplay) << 2
            << QStringLiteral("--delay wants milliseconds") << 1;
        QTest::newRow("board --reply-bytes not starting with 00")
            << board << L({"--headless", "--reply-bytes", "01AA"}) << int(NoDisplay) << 2
            << QStringLiteral("--reply-bytes wants pairs of hex digits starting with 00") << 1;
        QTest::newRow("board --reply-bytes half a byte")
            << board << L({"--headless", "--reply-bytes", "00A"}) << int(NoDisplay) << 2
            << QStringLiteral("--reply-bytes wants pairs of hex digits") << 1;
        QTest::newRow("board --reply-gap below 0")
            << board << L({"--headless", "--reply-gap", "-5"}) << int(NoDisplay) << 2
            << QStringLiteral("--reply-gap wants milliseconds") << 1;
        // Captures: one that cannot be written, or read, stops the board before it opens a port.
        QTest::newRow("board --capture into no folder")
            << board << L({"--headless", "--capture", "/nonexistent/dir/b.pcapng"})
            << int(NoDisplay) << 2
            << QStringLiteral("--capture: cannot write /nonexistent/dir/b.pcapng") << 1;
        QTest::newRow("board --replay of no file")
            << board << L({"--headless", "--replay", "/nonexistent.pcapng"}) << int(NoDisplay) << 2
            << QStringLiteral("--replay: cannot read /nonexistent.pcapng") << 1;
        // /proc/self/status always exists and can be read, so this row reaches the format check
        // instead of failing to open the file.
        QTest::newRow("board --replay of a file that is no capture")
            << board << L({"--headless", "--replay", "/proc/self/status"}) << int(NoDisplay) << 2
            << QStringLiteral("not a pcapng file") << 1;
        // Both conflict rows expect the message about the clashing option, not a read failure,
        // even though x.pcapng is a relative path that may not exist.
        QTest::newRow("board --replay with --refuse")
            << board << L({"--headless", "--replay", "x.pcapng", "--refuse", "2"}) << int(NoDisplay)
            << 2 << QStringLiteral("--refuse does not go with it") << 1;
        QTest::newRow("board --replay with --reply-gap")
            << board << L({"--headless", "--replay", "x.pcapng", "--reply-gap", "25"})
            << int(NoDisplay) << 2 << QStringLiteral("--reply-gap does not go with it") << 1;
        QTest::newRow("board -platform and an unknown option")
            << board << L({"-platform", "offscreen", "--bogus"}) << int(NoDisplay) << 2
            << QStringLiteral("bogus") << 1;

        QTest::newRow("cli --help") << cli << L({"--help"}) << int(NoDisplay) << 0
                                    << QStringLiteral("usage: ledbench-cli") << -1;
        QTest::newRow("cli --version") << cli << L({"--version"}) << int(NoDisplay) << 0
                                       << QStringLiteral("ledbench-cli") + version << 1;
        QTest::newRow("cli unknown option") << cli << L({"--bogus"}) << int(NoDisplay) << 2
                                            << QStringLiteral("unknown option") << 1;
        QTest::newRow("cli --capture into no folder")
            << cli
            << L({"--capture", "/nonexistent/dir/c.pcapng", "--port", "/dev/null", "version"})
            << int(NoDisplay) << 2 << QStringLiteral("--capture: cannot write") << 1;
        QTest::newRow("cli --capture on a dry run")
            << cli << L({"--capture", "c.pcapng", "--dry-run", "version"}) << int(NoDisplay) << 2
            << QStringLiteral("--dry-run opens none") << 1;
        QTest::newRow("cli dry run") << cli << L({"--dry-run", "version"}) << int(NoDisplay) << 0
                                     << QStringLiteral("发送数据->:AA550364000100001818AF") << 1;
    }

    void answers() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, env);
        QFETCH(int, exitCode);
        QFETCH(QString, contains);
        QFETCH(int, lines);

        // Starts from the test's own environment and removes every way it could hand the child a
        // display, so a desktop session running the tests cannot change the outcome.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            e.remove(QString::fromLatin1(name));
        // Adds back only the offscreen platform, which gives the child a display that opens no
        // window.
        if (env == Offscreen)
            e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Without one, Qt's GUI start-up adds a line of its own to the output.
        QTemporaryDir runtimeDir;
        // The temporary directory lives until the end of this method, after the child has exited.
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        QProcess p;
        p.setProcessEnvironment(e);
        // Merged channels let the substring and line checks cover both streams; their relative
        // order is not checked.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        // A program that reaches its event loop never exits on its own, so a timeout here means it
        // got past option handling.
        QVERIFY2(p.waitForFinished(20000), "still running: it opened a window?");
        const QString output = QString::fromUtf8(p.readAll());
        // A crash has no meaningful exit code, so the exit status is checked first and the output
        // is shown if it fails.
        QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(output)); // no abort
        QVERIFY2(p.exitCode() == exitCode,
                 qPrintable(QStringLiteral("exit %1: %2").arg(p.exitCode()).arg(output)));
        QVERIFY2(output.contains(contains), qPrintable(output));
        // A row with -1 skips the count; help text may have any length.
        if (lines >= 0)
            QCOMPARE(output.count(QLatin1Char('\n')), lines);
    }
};

// The test itself needs no display, only the programs it starts are run without one.
QTEST_GUILESS_MAIN(TestProgramOptions)
#include "tst_program_options.moc"
