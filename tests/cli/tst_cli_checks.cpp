/*
 * Checks the parts of the command line's test runs that need no port, using Qt Test: how an
 * expectation judges bytes fed to it, which received bytes a running check counts by their arrival
 * times, how a script's steps are grouped into named cases, how a port name becomes a JUnit class
 * name, and whether the JUnit report stays well-formed XML. Script lines become steps through the
 * local parser and are planned into cases by PlanTests. The steps are then judged directly by
 * ExpectJudge, or played through a TestRun whose results feed the report.
 */
#include "cli/Commands.h"
#include "cli/Expect.h"
#include "cli/JUnit.h"
#include "cli/Output.h"
#include "cli/TestPlan.h"
#include "cli/TestRun.h"
#include "link/Comm.h"
#include "link/CommandFrame.h"

#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>

namespace {

using Verdict = cli::ExpectJudge::Verdict;

// BuildCommandFrame gives the frame as hex text, so it is decoded back to raw bytes; frame("07",
// "1A051D0E2D09") gives the bytes of a code 07 frame carrying those six data bytes.
QByteArray frame(const char* code, const char* data = "") {
    return QByteArray::fromHex(BuildCommandFrame(code, data));
}

// Script lines as steps; a download's file need not be there.
QList<cli::Step> parse(const QList<const char*>& lines) {
    QList<cli::Step> steps;
    for (const char* line : lines) {
        const QStringList words = cli::SplitScriptWords(QString::fromUtf8(line));
        // Every other line goes through ParseCommand; a download step is built by hand, so its
        // files are only recorded and never looked for.
        if (words.first() != QStringLiteral("download")) {
            steps << cli::ParseCommand(words, {});
            continue;
        }
        cli::Step download;
        download.kind = cli::Step::Kind::Download;
        download.command = words.first();
        download.files = words.mid(1);
        steps << download;
    }
    return steps;
}

} // namespace

// Registers Verdict with the meta-type system so QTest can carry it in a data column.
Q_DECLARE_METATYPE(Verdict)

// The parts of a test run that need no port: the judgement of an expect, the cases a script
// makes, the report's XML.
class TestCliChecks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Reads fed one by one, then maybe the time up: the verdict, and after which read it came
    // (-1: only once the time was up). A check decides as soon as it can.
    void judge_data() {
        QTest::addColumn<QString>("expect");
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<int>("decidedAfter");
        // Each entry in reads is handed to one feed call; after is the index of the read after
        // which the judge first leaves Pending, or -1 if only timeUp decides.
        const auto row = [](const char* name, const char* expect, QByteArrayList reads, Verdict v,
                            int after) {
            QTest::newRow(name) << QString::fromLatin1(expect) << reads << v << after;
        };
        const QByteArray ff("\xFF\x00\xFF", 3);
        row("hex, one read", "hex FF 00 FF", {ff}, Verdict::Pass, 0);
        // Fed a byte at a time, FF 00 FF is only complete with the third read, so the verdict
        // comes after read 2.
        row("hex, byte by byte", "hex FF00FF", {ff.first(1), ff.sliced(1, 1), ff.last(1)},
            Verdict::Pass, 2);
        // A 00 where FF is expected fails at read 0, whatever the second read holds.
        row("hex, the first byte differs", "hex FF 00 FF", {QByteArray(1, '\0'), ff}, Verdict::Fail,
            0);
        row("hex, the last byte differs", "hex FF 00 FF", {ff.first(2), QByteArray("\x01")},
            Verdict::Fail, 1);
        row("hex, one byte too many in one read", "hex FF 00", {ff}, Verdict::Fail, 0);
        // The first read already matches FF 00, and the FF fed after it does not turn the pass
        // into a fail.
        row("hex, more after a match is not judged", "hex FF 00", {ff.first(2), ff.last(1)},
            Verdict::Pass, 0);
        row("hex, wildcards", "hex ?? 00 ??", {ff}, Verdict::Pass, 0);
        // Being two bytes short is no failure while more could still come; only timeUp settles it.
        row("hex, too few", "hex FF 00 FF 00", {ff}, Verdict::Fail, -1);
        row("hex, nothing", "hex FF", {}, Verdict::Fail, -1);
        row("any", "any", {QByteArray(1, '\0')}, Verdict::Pass, 0);
        row("any, nothing", "any", {}, Verdict::Fail, -1);
        row("none", "none", {}, Verdict::Pass, -1);
        // --within 20 sets the window: any byte inside it fails "none" at once, while no bytes at
        // all pass only at time up.
        row("none, a byte", "--within 20 none", {QByteArray(1, '\0')}, Verdict::Fail, 0);
        const QByteArray clock = frame("07", "1A051D0E2D09");
        // Two noise bytes and the frame's first five bytes come first, then the rest, so the frame
        // is only whole at read 1.
        row("frame split, after noise", "frame 07",
            {QByteArray("\x00\x01", 2) + clock.first(5), clock.sliced(5)}, Verdict::Pass, 1);
        // A whole frame with another code does not fail the check; the judge keeps waiting until
        // time up.
        row("frame of another code", "frame 10", {clock}, Verdict::Fail, -1);
        QByteArray broken = clock;
        // Flipping the low bit of the byte before the last breaks the frame, so it never counts as
        // a code 07 frame.
        broken[broken.size() - 2] = char(broken[broken.size() - 2] ^ 0x01); // its CRC
        row("frame, malformed", "frame 07", {broken}, Verdict::Fail, -1);
    }
    void judge() {
        QFETCH(QString, expect);
        QFETCH(QByteArrayList, reads);
        QFETCH(Verdict, verdict);
        QFETCH(int, decidedAfter);
        // The expectation text is split on single spaces into words, as a script line would give
        // them after its command word.
        cli::ExpectJudge j(
            cli::ParseExpectation(QStringLiteral("expect"), expect.split(QLatin1Char(' '))));
        // decided keeps only the first read that settled the verdict, even though later reads are
        // still fed.
        int decided = -1;
        for (int i = 0; i < reads.size(); ++i) {
            if (j.feed(reads[i]) != Verdict::Pending && decided < 0)
                decided = i;
        }
        // timeUp is compared even for rows decided early, so it must give back the verdict already
        // reached.
        QCOMPARE(j.timeUp(), verdict);
        QCOMPARE(decided, decidedAfter);
    }

    // The bytes judged are those read after the frame was written and before the time was
    // up, by their arrival times, whenever the line got round to telling them.
    void arrivalTimesDecide_data() {
        // Each entry is the number of ms after the write at which one FF arrived; a negative
        // number means before the write.
        QTest::addColumn<QList<int>>("readAtMs"); // after the write; one byte FF each
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("received");
        QTest::newRow("in time") << QList<int>{120} << QStringLiteral("pass")
                                 << QStringLiteral("FF");
        QTest::newRow("read before the write: another command's")
            << QList<int>{-1} << QStringLiteral("fail") << QString();
        // 501 ms is past the 500 ms window, so the byte is not counted even though it was reported
        // before the check started.
        QTest::newRow("read after the time, told before the timer")
            << QList<int>{501} << QStringLiteral("fail") << QString();
        // Only the FF at 499 ms falls inside the window, so received shows one FF rather than two.
        QTest::newRow("one before the write, one in time")
            << QList<int>{-5, 499} << QStringLiteral("pass") << QStringLiteral("FF");
    }
    void arrivalTimesDecide() {
        QFETCH(QList<int>, readAtMs);
        QFETCH(QString, result);
        QFETCH(QString, received);
        const QList<cli::Step> steps = parse({"version", "expect --within 500 hex FF"});
        const cli::TestPlan plan = cli::PlanTests(steps, false);
        // A temporary file takes the run's output on both streams, keeping it out of the test log.
        std::FILE* sink = std::tmpfile();
        cli::Output out(sink, sink, true);
        cli::TestRun run(plan, steps, out, nullptr, false, QStringLiteral("COM1"));
        // Step 0 is the version command whose frame sent() records; step 1 is the expect that
        // checks it.
        run.reach(0);
        // Written a second ago: the time is up as the check starts, and all was told.
        const qint64 written = TComm::SteadyNowNs() - 1'000'000'000;
        run.sent(frame("01"), written, true);
        // Arrival times are nanoseconds on the same steady clock as the write, so ms * 1'000'000
        // is an offset from it.
        for (const int ms : readAtMs)
            run.arrived("\xFF", written + qint64(ms) * 1'000'000, true);
        run.reach(1);
        run.startExpect(1);
        // checking() being false shows the check ended inside startExpect without waiting for more
        // reads.
        QVERIFY(!run.checking());
        // The version case is case 0, and its expect is that case's only check.
        const cli::CheckOutcome& c = run.results().cases.at(0).checks.at(0);
        QCOMPARE(cli::ResultWord(c.result), result);
        QCOMPARE(c.received, received);
        std::fclose(sink);
    }

    // The cases a script makes: named after the command a lone check checks, a repeated name
    // numbered, a step's checks and download its own; each a span of steps.
    void casesOfAScript() {
        // The trailing number is the step index; after the colon comes the case that the step
        // opens or belongs to.
        const QList<cli::Step> steps = parse({
            "version",             // 0
            "expect hex FF",       // 1: version
            "expect any",          // 2: version (2)
            "light green",         // 3
            "ask 'Is it green?'",  // 4: light
            "step version",        // 5: version (3)
            "clock-query",         // 6
            "wait 10",             // 7
            "expect frame 07",     // 8
            "step flash",          // 9: flash, to the end
            "download x.bin",      // 10
            "ask 'Did it blink?'", // 11
        });
        const cli::TestPlan plan = cli::PlanTests(steps, false);
        QVERIFY(plan.active);
        QStringList names;
        QList<QPair<qsizetype, qsizetype>> spans;
        for (const cli::TestCase& c : plan.cases) {
            names << c.name;
            spans << qMakePair(c.first, c.last);
        }
        QCOMPARE(
            names,
            QStringLiteral("version|version (2)|light|version (3)|flash").split(QLatin1Char('|')));
        // A lone check spans back to the command it checks, so "version" and "version (2)" both
        // begin at step 0; a step line runs up to the next step line, and the last one runs to the
        // end.
        QCOMPARE(spans,
                 (QList<QPair<qsizetype, qsizetype>>{{0, 1}, {0, 2}, {3, 4}, {5, 8}, {9, 11}}));
        // caseOf maps each step to the case it reports into: checks, asks and downloads get their
        // case, while commands, waits and step lines get -1.
        QCOMPARE(plan.caseOf, (QList<int>{-1, 0, 1, -1, 2, -1, -1, -1, 3, -1, 4, 4}));
        // The expect at step 8 checks the clock-query at step 6, passing over the wait at step 7.
        QCOMPARE(plan.anchor.at(8), qsizetype(6));
        // A run begins its cases in this order as it reaches their first steps.
        QVERIFY(std::is_sorted(spans.begin(), spans.end()));

        // Without checks a run is a test run only for a report; its downloads are its cases.
        const QList<cli::Step> plain = parse({"version", "download a.bin", "download b.bin"});
        // The second argument asks for a report; without it, and with no checks, no test run is
        // planned.
        QVERIFY(!cli::PlanTests(plain, false).active);
        const cli::TestPlan reported = cli::PlanTests(plain, true);
        QVERIFY(reported.active);
        QCOMPARE(reported.cases.size(), 2);
        // With only downloads, each one becomes a case named after its command, and the second is
        // numbered like a repeated name.
        QCOMPARE(reported.cases[1].name, QStringLiteral("download (2)"));
    }

    void className_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("classname");
        const auto row = [](const char* name, const char* port, const char* classname) {
            QTest::newRow(name) << QString::fromUtf8(port) << QString::fromUtf8(classname);
        };
        // These rows show every character other than ASCII letters, digits, '-' and '_' becoming
        // one '_', with the word passed to JUnitClassName appended after a dot.
        row("pty", "/dev/pts/3", "_dev_pts_3.gate");
        row("COM", "COM1", "COM1.gate");
        row("by-id", "/dev/serial/by-id/usb-FTDI_FT232R-if00",
            "_dev_serial_by-id_usb-FTDI_FT232R-if00.gate");
        row("network", "rfc2217://10.0.0.5:4001", "rfc2217___10_0_0_5_4001.gate");
        // Each of the two non-ASCII characters becomes one '_', so "/串口" gives three underscores.
        row("not ASCII", "/dev/串口", "_dev___.gate");
    }
    void className() {
        QFETCH(QString, port);
        QFETCH(QString, classname);
        QCOMPARE(cli::JUnitClassName(port, QStringLiteral("gate")), classname);
    }

    // Whatever the names, texts and bytes hold, the report is well-formed XML 1.0 that reads
    // back as written, characters XML forbids replaced; every case is there, with its result.
    void reportIsWellFormed() {
        cli::TestPlan plan;
        plan.active = true;
        // The name mixes characters XML must escape, a tab it allows, a control character and an
        // unpaired surrogate it forbids, and a character outside the basic plane.
        const QString oddName =
            QStringLiteral("a<&>\"'\tb\x01") + QChar(0xD800) + QStringLiteral("c\U0001F600");
        // Each case is given as its name, the word that ends its class name, and its first and
        // last step.
        plan.cases = {{oddName, QStringLiteral("gate"), 0, 0},
                      {QStringLiteral("lights"), QStringLiteral("gate"), 1, 1},
                      {QStringLiteral("clock"), QStringLiteral("gate"), 2, 2},
                      {QStringLiteral("flash"), QStringLiteral("gate"), 3, 3}};
        cli::BoardTests board;
        board.port = QStringLiteral("/dev/pts/7");
        // started supplies the suite's timestamp and elapsedMs its time in seconds: 2345 ms is
        // written as 2.345.
        board.started = QDateTime(QDate(2026, 5, 17), QTime(13, 45, 9));
        board.elapsedMs = 2345;
        board.cases.resize(4);
        cli::CheckOutcome fail;
        fail.kind = QStringLiteral("expect");
        fail.result = cli::TestResult::Fail;
        fail.message = QStringLiteral("expected FF within 500 ms, got 1B");
        // The text holds an escape byte and "]]>", which ends a CDATA section, and the report must
        // hold both and stay well-formed.
        fail.text = QStringLiteral("received: 1B\nmeaning: 1B  \"\x1B\" ]]>\n");
        board.cases[0].checks << fail;
        board.cases[0].lines << QStringLiteral("13:45:09.001 接收数据<-:1B  (\x1B)");
        cli::CheckOutcome skip;
        skip.kind = QStringLiteral("ask");
        skip.result = cli::TestResult::Skip;
        skip.message = QStringLiteral("no operator");
        board.cases[1].checks << skip;
        // Case 2 has no checks and no error, so it passes and adds no result element.
        board.cases[2].elapsedMs = 12;
        board.cases[3].error = QStringLiteral("the device was lost: the device hung up");

        // The third argument becomes the suite's hostname attribute.
        const QByteArray xml = cli::JUnitXml(plan, {board}, QStringLiteral("bench-1"));
        // The raw bytes 01 and 1B must not appear anywhere in the output, including the texts and
        // system-out.
        QVERIFY(!xml.contains('\x01'));
        QVERIFY(!xml.contains('\x1B'));
        QXmlStreamReader r(xml);
        QStringList cases;
        QStringList results;
        QString suiteAttributes;
        while (!r.atEnd()) {
            if (r.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes a = r.attributes();
            if (r.name() == u"testsuite") {
                suiteAttributes =
                    QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                        .arg(a.value(QStringLiteral("name")), a.value(QStringLiteral("tests")),
                             a.value(QStringLiteral("failures")), a.value(QStringLiteral("errors")),
                             a.value(QStringLiteral("skipped")), a.value(QStringLiteral("time")),
                             a.value(QStringLiteral("timestamp")),
                             a.value(QStringLiteral("hostname")));
            } else if (r.name() == u"testcase") {
                cases << a.value(QStringLiteral("name")).toString();
                QCOMPARE(a.value(QStringLiteral("classname")).toString(),
                         QStringLiteral("_dev_pts_7.gate"));
            } else if (r.name() != u"testsuites" && r.name() != u"system-out") {
                results << r.name().toString() + QLatin1Char(' ') +
                               a.value(QStringLiteral("message")).toString();
            }
        }
        QVERIFY2(!r.hasError(), qPrintable(r.errorString()));
        // The suite is named after the board's port and counts four tests, with one failure, one
        // error and one skipped.
        QCOMPARE(suiteAttributes,
                 QStringLiteral("/dev/pts/7 4 1 1 1 2.345 2026-05-17T13:45:09 bench-1"));
        // The control character and the lone surrogate each read back as U+FFFD, while the tab,
        // the escaped markup and the emoji come back as written.
        const QString replaced = QStringLiteral("a<&>\"'\tb") + QChar::ReplacementCharacter +
                                 QChar::ReplacementCharacter + QStringLiteral("c\U0001F600");
        QCOMPARE(cases, (QStringList{replaced, QStringLiteral("lights"), QStringLiteral("clock"),
                                     QStringLiteral("flash")}));
        QCOMPARE(results, (QStringList{QStringLiteral("failure expected FF within 500 ms, got 1B"),
                                       QStringLiteral("skipped no operator"),
                                       QStringLiteral("error the device was lost: the device "
                                                      "hung up")}));
    }
};

// No GUI is needed, so the tests run under a QCoreApplication.
QTEST_GUILESS_MAIN(TestCliChecks)
#include "tst_cli_checks.moc"
