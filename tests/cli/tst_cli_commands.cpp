/*
 * Checks the ledbench-cli command layer against the GUI window and against frames worked out by
 * hand. Most cases go through runInProcess with --dry-run prefixed, so nothing reaches a board;
 * they compare its exit status, the frames it would send, stdout and stderr. Some cases instead
 * call the layer's pieces directly: ParseCommand, SplitScriptWords, TerminalCodec, Output,
 * StatusLine and DownloadEstimateMs. Status 0 means success and 2 means refused input; every
 * refusal is also expected to leave stdout empty. Window comparisons open a pty-backed
 * WindowFixture with a FixedClock, so both sides see the same time.
 */
#include "CliRun.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "support/FixedClock.h"
#include "support/Hex.h"
#include "support/PtyPair.h"
#include "support/WindowFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using WindowAction = std::function<void(WindowFixture&)>;
// Registers the std::function alias with Qt's meta-type system so it can be a QTest data column;
// without it, addColumn<WindowAction> would not compile.
Q_DECLARE_METATYPE(WindowAction)

namespace {

// Sets the four row checkboxes so that exactly the rows in lines are ticked and all others are
// cleared. A row left ticked from the window's defaults would add its own frame to what the window
// sends. Row numbers are 1-based; values outside 1 to 4 tick nothing.
void tickOnly(WindowFixture& f, std::initializer_list<int> lines) {
    // Indexed with n - 1, so names[0] belongs to row 1.
    const char* names[] = {"chkLine1", "chkLine2", "chkLine3", "chkLine4"};
    for (int n = 1; n <= 4; ++n)
        f.find<QCheckBox>(names[n - 1])
            ->setChecked(std::find(lines.begin(), lines.end(), n) != lines.end());
}

// Splits on single spaces only. Two blanks in a row yield an empty word, and a text with a blank
// cannot be built this way; such rows spell out their QStringList instead.
QStringList words(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(' '));
}

// Concatenates the frames with no separator, so a multi-frame dry run compares byte for byte with
// the window's single received stream.
QByteArray joined(const QByteArrayList& frames) {
    return frames.join();
}

} // namespace

// ledbench-cli against the window: the same inputs give the same bytes; its refusals; its
// output forms.
class TestCliCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The window, driven offscreen on a pty, against a dry run with the same inputs.
    void sameBytesAsWindow_data() {
        // Each row pairs an action that drives the window with the command line expected to
        // produce the same bytes.
        QTest::addColumn<WindowAction>("press");
        QTest::addColumn<QStringList>("cli");

        // Uses the window's default row texts with no setup, and shows that 红, red and RED are all
        // accepted for one colour.
        QTest::newRow("ad, all rows at start")
            << WindowAction([](WindowFixture& f) { f.click("btnSetAd"); })
            << words("ad 1 红 欢迎光临 -- ad 2 red 车牌识别 -- ad 3 RED 一车一杆 -- ad 4 红 "
                     "减速慢行");
        // Clicks with the default four rows ticked, and no colour word is given on the command
        // line.
        QTest::newRow("cancel-ad, colour left out")
            << WindowAction([](WindowFixture& f) { f.click("btnCancelAd"); })
            << words("cancel-ad 1 -- cancel-ad 2 -- cancel-ad 3 -- cancel-ad 4");
        // Only row 4 is ticked, so the window sends one frame, matching the single cancel-ad
        // command.
        QTest::newRow("cancel-ad, row 4 yellow") << WindowAction([](WindowFixture& f) {
            tickOnly(f, {4});
            // The colour is typed as edit text rather than picked by index; 黄 pairs with the
            // English word yellow.
            f.find<QComboBox>("cbbLine4Color")->setEditText(QStringLiteral("黄"));
            f.click("btnCancelAd");
        }) << words("cancel-ad 4 yellow");
        // Relies on row 1's default time, colour and text, which match the words 2, red and 欢迎光临.
        QTest::newRow("temp, row 1") << WindowAction([](WindowFixture& f) {
            tickOnly(f, {1});
            f.click("btnLinShiMesg");
        }) << words("temp 1 2 red 欢迎光临");
        // Sets time, colour and text on row 3 in the window; the command line gives the time
        // before the colour for temp-timed.
        QTest::newRow("temp-timed, row 3 green 100 ABC") << WindowAction([](WindowFixture& f) {
            tickOnly(f, {3});
            f.find<QComboBox>("cbbLine3Color")->setEditText(QStringLiteral("绿"));
            f.find<QSpinBox>("seLine3Time")->setValue(100);
            f.find<QLineEdit>("edtLine3")->setText(QStringLiteral("ABC"));
            f.click("btnLinShiMesg2");
        }) << words("temp-timed 3 100 green ABC");
        // A time of 0 and a text holding a blank; the text must stay one word, so the list is
        // spelled out instead of split by words().
        QTest::newRow("temp-plain, row 2, time 0, text with a blank")
            << WindowAction([](WindowFixture& f) {
                   tickOnly(f, {2});
                   f.find<QSpinBox>("seLine2Time")->setValue(0);
                   f.find<QLineEdit>("edtLine2")->setText(QStringLiteral("京A 8"));
                   f.click("btnLinShiMsgNoColor");
               })
            << QStringList{QStringLiteral("temp-plain"), QStringLiteral("2"), QStringLiteral("0"),
                           QStringLiteral("京A 8")};
        QTest::newRow("cancel-temp")
            << WindowAction([](WindowFixture& f) { f.click("btnCancelLinShiText"); })
            << words("cancel-temp");
        QTest::newRow("page-ad, line 3, mode 19") << WindowAction([](WindowFixture& f) {
            f.find<QComboBox>("cbbLineNo")->setCurrentIndex(2);
            f.find<QComboBox>("cbbPageStyle")->setCurrentIndex(19);
            f.click("btnSetAdvPageStyle");
        }) << words("page-ad 3 19");
        QTest::newRow("page-temp, line 0, mode by name") << WindowAction([](WindowFixture& f) {
            f.find<QComboBox>("cbbLineNo")->setEditText(QStringLiteral("x"));
            f.find<QComboBox>("cbbPageStyle")->setCurrentIndex(17);
            f.click("btnSetLinShiPageStyle");
        }) << words("page-temp 0 页切换模式");
        // The typed time has to match the moment the window takes from the FixedClock installed in
        // the test method, or the two frames differ.
        QTest::newRow("clock-set") << WindowAction([](WindowFixture& f) { f.click("btnSetTime"); })
                                   << words("clock-set 2024-05-17 13:45:09");
        QTest::newRow("clock-query")
            << WindowAction([](WindowFixture& f) { f.click("btnShowTime"); })
            << words("clock-query");
        QTest::newRow("clock-mode, line 0 green") << WindowAction([](WindowFixture& f) {
            f.find<QSpinBox>("seTimeLine")->setValue(0);
            f.find<QComboBox>("cbbTimeColor")->setEditText(QStringLiteral("绿"));
            f.click("btnSetTimeMode");
        }) << words("clock-mode 0 green");
        // The light and drive rows each pair one button with an English word (green, voltage) or a
        // Chinese one (红, 恒流), so both spellings are exercised.
        QTest::newRow("light green")
            << WindowAction([](WindowFixture& f) { f.click("btnGledOn"); }) << words("light green");
        QTest::newRow("light red")
            << WindowAction([](WindowFixture& f) { f.click("btnRledOn"); }) << words("light 红");
        QTest::newRow("drive voltage")
            << WindowAction([](WindowFixture& f) { f.click("rbGongYang"); })
            << words("drive voltage");
        QTest::newRow("drive current")
            << WindowAction([](WindowFixture& f) { f.click("rbGongYin"); }) << words("drive 恒流");
        QTest::newRow("volume 3") << WindowAction([](WindowFixture& f) {
            f.find<QSpinBox>("seVol")->setValue(3);
            f.click("btnSetVol");
        }) << words("volume 3");
        QTest::newRow("version") << WindowAction([](WindowFixture& f) { f.click("btnShowInfo"); })
                                 << words("version");
        // Prompt index 9 pairs with the word full. The voice-prompt help row expects "10  车位已满
        // full", so index 9 is prompt 10.
        QTest::newRow("voice-prompt, last phrase by its word")
            << WindowAction([](WindowFixture& f) {
                   f.find<QComboBox>("cbbPromptVoice")->setCurrentIndex(9);
                   f.click("btnPlayVoice");
               })
            << words("voice-prompt 粤B12345 full");
        // Radio button rb2 sends a single voice code from the edit box; 255 is the top of the
        // accepted range.
        QTest::newRow("voice 255") << WindowAction([](WindowFixture& f) {
            f.find<QRadioButton>("rb2")->setChecked(true);
            f.find<QLineEdit>("edtVoiceNo")->setText(QStringLiteral("255"));
            f.click("btnPlayVoice");
        }) << words("voice 255");
        // Radio button rb3 plays a run of codes from the first spin box to the second.
        QTest::newRow("voice-run 3 to 7") << WindowAction([](WindowFixture& f) {
            f.find<QRadioButton>("rb3")->setChecked(true);
            f.find<QSpinBox>("seVoiceNo1")->setValue(3);
            f.find<QSpinBox>("seVoiceNo2")->setValue(7);
            f.click("btnPlayVoice");
        }) << words("voice-run 3 7");
        // Lower-case hex from the window must give the same bytes as lower-case hex on the command
        // line.
        QTest::newRow("raw, lower-case digits") << WindowAction([](WindowFixture& f) {
            f.find<QLineEdit>("edtSelfCmd")->setText(QStringLiteral("12"));
            f.find<QLineEdit>("edtSelfData")->setText(QStringLiteral("0a1b"));
            f.click("btnSendSelfData");
        }) << words("raw 12 0a1b");
        // raw-text sends the text itself rather than hex. The blank inside 欢迎 hi requires an
        // explicit list.
        QTest::newRow("raw-text") << WindowAction([](WindowFixture& f) {
            f.find<QLineEdit>("edtSelfCmd")->setText(QStringLiteral("AB"));
            f.find<QLineEdit>("edtSelfData")->setText(QStringLiteral("欢迎 hi"));
            f.click("btnSendSelfStr");
        })
                                  << QStringList{QStringLiteral("raw-text"), QStringLiteral("AB"),
                                                 QStringLiteral("欢迎 hi")};
    }

    // Runs the window and the dry run separately, then compares them three ways: exit status,
    // frame bytes and printed log lines.
    void sameBytesAsWindow() {
        QFETCH(WindowAction, press);
        QFETCH(QStringList, cli);
        FixedClock clock;
        WindowSeams seams;
        seams.clock = &clock;
        // The seams carry the fixed clock into the window, so a clock-set click always sends the
        // same time.
        WindowFixture f(seams);
        QVERIFY(f.openPort());
        press(f);
        // Everything the window wrote to the pty for this one action. An empty result means the
        // click sent nothing, which the next check catches.
        const QByteArray window = f.received();
        QVERIFY(!window.isEmpty());

        // The command-line run is in-process with --dry-run prepended, so it prints and collects
        // frames without opening a port.
        const CliResult r = runInProcess(QStringList{QStringLiteral("--dry-run")} + cli);
        QCOMPARE(r.status, 0);
        // Compared as spaced hex so a mismatch shows readable bytes. The frames are joined because
        // several commands separated by -- can make up one window click.
        QCOMPARE(spacedHex(joined(r.frames())), spacedHex(window));
        // The dry run prints the send log's own lines.
        const QStringList log = f.logLines();
        // One printed line per frame sent; the counts must match the window's send log before the
        // lines are compared.
        const QStringList printed = r.out.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(printed.size(), log.size());
        // Past the time; the window's log keeps a free field's lower-case digits, the command
        // line prints the whole frame upper-case.
        for (qsizetype i = 0; i < log.size(); ++i)
            QCOMPARE(printed[i].mid(8), log[i].mid(8).toUpper());
    }

    // Frames worked out by hand from the board's protocol, independent of the builders.
    void knownFrames_data() {
        // Each row gives a command and the exact frame as spaced upper-case hex.
        QTest::addColumn<QStringList>("cli");
        QTest::addColumn<QByteArray>("frame");
        // The Chinese text goes out in its two-byte encoding; the expected bytes are fixed and do
        // not depend on the builders.
        QTest::newRow("ad 1") << words("ad 1 red 欢迎光临")
                              << QByteArray("AA 55 03 64 00 25 00 0B 01 01 00 BB B6 D3 AD B9 E2 "
                                            "C1 D9 E3 47 AF");
        QTest::newRow("cancel-ad 3")
            << words("cancel-ad 3 红") << QByteArray("AA 55 03 64 00 25 00 03 03 01 00 23 CC AF");
        QTest::newRow("temp-plain 4") << words("temp-plain 4 2 减速慢行")
                                      << QByteArray("AA 55 03 64 00 20 00 0A 04 02 BC F5 CB D9 C2 "
                                                    "FD D0 D0 47 94 AF");
        QTest::newRow("cancel-temp")
            << words("cancel-temp") << QByteArray("AA 55 03 64 00 21 00 00 DF 99 AF");
        QTest::newRow("clock-set") << words("clock-set 2025-12-31 23:59:59")
                                   << QByteArray("AA 55 03 64 00 10 00 06 19 0C 1F 17 3B 3B A5 5F "
                                                 "AF");
        // A single argument holding both date and time is accepted as well as the split form, and
        // yields the same frame layout.
        QTest::newRow("clock-set, one argument")
            << QStringList{QStringLiteral("clock-set"), QStringLiteral("2024-05-17 13:45:09")}
            << QByteArray("AA 55 03 64 00 10 00 06 18 05 11 0D 2D 09 02 FA AF");
        QTest::newRow("clock-query")
            << words("clock-query") << QByteArray("AA 55 03 64 00 07 00 00 18 90 AF");
        QTest::newRow("clock-mode")
            << words("clock-mode 4 yellow") << QByteArray("AA 55 03 64 00 F6 00 02 04 03 35 04 AF");
        QTest::newRow("light red")
            << words("light red") << QByteArray("AA 55 03 64 00 12 00 01 00 55 1B AF");
        QTest::newRow("version") << words("version")
                                 << QByteArray("AA 55 03 64 00 01 00 00 18 18 AF");
        QTest::newRow("volume 10")
            << words("volume 10") << QByteArray("AA 55 03 64 00 F0 00 01 0A D5 2C AF");
        QTest::newRow("drive current")
            << words("drive current") << QByteArray("AA 55 03 64 00 F5 00 01 00 82 0C AF");
        QTest::newRow("drive voltage")
            << words("drive voltage") << QByteArray("AA 55 03 64 00 F5 00 01 01 42 5D AF");
        QTest::newRow("raw, lower-case digits with blanks")
            << QStringList{QStringLiteral("raw"), QStringLiteral("99"),
                           QStringLiteral("de ad be ef")}
            << QByteArray("AA 55 03 64 00 99 00 04 DE AD BE EF 1A A2 AF");
    }

    // Checks each hand-computed frame three ways: the single frame collected, and the printed form
    // after "->:" with blanks removed.
    void knownFrames() {
        QFETCH(QStringList, cli);
        QFETCH(QByteArray, frame);
        const CliResult r = runInProcess(QStringList{QStringLiteral("--dry-run")} + cli);
        QCOMPARE(r.status, 0);
        // Each row sends exactly one frame, so first() is the whole output.
        QCOMPARE(r.frames().size(), 1);
        QCOMPARE(spacedHex(r.frames().first()), frame);
        // The printed frame is upper-case hex, as the send log's.
        const QString printed = r.out.trimmed().section(QStringLiteral("->:"), 1);
        QCOMPARE(printed, QString::fromLatin1(frame).remove(QLatin1Char(' ')));
    }

    // The page modes by number, hex number, name and the box's own item text agree.
    void pageModeNames() {
        // Every page mode from 0 to 19 by number; byte 9 of the frame carries the mode.
        for (int mode = 0; mode < 20; ++mode) {
            const CliResult byNumber =
                runInProcess({QStringLiteral("--dry-run"), QStringLiteral("page-ad"),
                              QStringLiteral("2"), QString::number(mode)});
            QCOMPARE(byNumber.status, 0);
            // Compared as quint8 because QByteArray::at returns a signed char.
            QCOMPARE(quint8(byNumber.frames().first().at(9)), quint8(mode));
        }
        // Gives mode 19 by name and as hex 0x13 in one run, joined by --, so one dry run yields
        // two frames that must be identical.
        const CliResult named =
            runInProcess({QStringLiteral("--dry-run"), QStringLiteral("page-ad"),
                          QStringLiteral("2"), QStringLiteral("定屏模式"), QStringLiteral("--"),
                          QStringLiteral("page-ad"), QStringLiteral("2"), QStringLiteral("0x13")});
        QCOMPARE(named.status, 0);
        QCOMPARE(named.frames().size(), 2);
        // Both spellings must build the same bytes, not only the same mode byte.
        QCOMPARE(named.frames()[0], named.frames()[1]);
        QCOMPARE(quint8(named.frames()[0].at(9)), quint8(0x13));
    }

    // The longest texts the frame holds go out; one byte more is refused.
    void dataLengthLimit_data() {
        // The command words before the text, split on single spaces by the test method.
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("room"); // bytes the text may take
        // The room differs per command because the other data bytes share the frame's data field
        // with the text. In every row, room plus those bytes fills the field.
        QTest::newRow("ad") << QStringLiteral("ad 1 red") << 252;
        QTest::newRow("temp") << QStringLiteral("temp 1 2 red") << 251;
        QTest::newRow("temp-plain") << QStringLiteral("temp-plain 1 2") << 253;
        QTest::newRow("raw-text") << QStringLiteral("raw-text 30") << 255;
    }

    // First sends a text of exactly room bytes and expects success; then sends one that is one
    // byte over and expects refusal.
    void dataLengthLimit() {
        QFETCH(QString, command);
        QFETCH(int, room);
        const QStringList head =
            QStringList{QStringLiteral("--dry-run")} + command.split(QLatin1Char(' '));
        // room ASCII letters, one byte each, fill the field exactly.
        const CliResult fits = runInProcess(head + QStringList{QString(room, u'A')});
        QCOMPARE(fits.status, 0);
        // Byte 7 reads 255 when the text fills its room, so each row's room brings the data to 255
        // bytes.
        QCOMPARE(quint8(fits.frames().first().at(7)), quint8(255));
        // A Chinese character takes two bytes: one too many across the limit.
        const CliResult over =
            runInProcess(head + QStringList{QString(room - 1, u'A') + QStringLiteral("中")});
        QCOMPARE(over.status, 2);
        // The message must give the byte count of the text, room + 1; stdout stays empty, so no
        // frame is printed as sent.
        QVERIFY2(over.err.contains(QStringLiteral("TEXT takes %1 bytes").arg(room + 1)),
                 qPrintable(over.err));
        QVERIFY(over.out.isEmpty());
    }

    // Each row pairs arguments with a fragment that stderr must contain. The test method prepends
    // --dry-run to every row.
    void badInput_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("named");
        // Takes args by value and a UTF-8 message, so rows can pass brace lists or words()
        // results.
        const auto row = [](const char* name, QStringList args, const char* named) {
            QTest::newRow(name) << args << QString::fromUtf8(named);
        };
        row("unknown command", words("fly 1"), "unknown command \"fly\"");
        row("no command", {}, "no command");
        row("missing argument", words("ad 1 red"), "ad: missing argument: usage is ad LINE");
        row("missing argument, second command", words("version -- temp 1 2 red"),
            "temp: missing argument");
        row("extra argument", words("volume 3 4"), "volume: extra argument \"4\"");
        row("extra argument, no-argument command", words("version now"), "extra argument");
        row("line 5", words("ad 5 red x"), "LINE must be a whole number from 1 to 4, not \"5\"");
        row("line 0 for a row", words("temp 0 2 red x"), "LINE must be a whole number from 1");
        row("line not a number", words("cancel-ad one"), "LINE");
        row("line 5, page mode", words("page-ad 5 0"), "LINE must be a whole number from 0 to 4");
        row("line -1, clock", words("clock-mode -1 red"), "LINE must be a whole number from 0");
        row("colour", words("ad 1 blue x"),
            "COLOUR must be one of 红/red, 绿/green, 黄/yellow, "
            "not \"blue\"");
        row("colour, clock", words("clock-mode 1 蓝"), "COLOUR");
        row("prompt", words("voice-prompt 粤B12345 hello"), "PROMPT must be one of");
        row("prompt 11", words("voice-prompt 粤B12345 11"), "PROMPT");
        // An empty plate cannot come from words(); a default QString is passed as its own
        // argument.
        row("empty plate", {QStringLiteral("voice-prompt"), QString(), QStringLiteral("1")},
            "PLATE is empty");
        row("seconds 101", words("temp 1 101 red x"),
            "SECONDS must be a whole number from 0 to "
            "100, not \"101\"");
        row("seconds negative", words("temp-plain 1 -1 x"), "SECONDS");
        row("volume 11", words("volume 11"), "N must be a whole number from 0 to 10");
        row("voice 256", words("voice 256"), "CODE must be a whole number from 0 to 255");
        row("voice not decimal", words("voice 0x10"), "CODE");
        row("voice-run last", words("voice-run 1 300"), "LAST");
        // 0 to 255 inclusive is 256 codes at one byte each, one more than the 255 data bytes a
        // frame holds.
        row("voice-run 0 to 255 overflows", words("voice-run 0 255"),
            "FIRST..LAST plays 256 voices, one data byte each, but the frame holds 255");
        // U+1F600 has no code page 936 form, so the message names the character and its code
        // point.
        row("character outside code page 936",
            {QStringLiteral("ad"), QStringLiteral("1"), QStringLiteral("red"),
             QStringLiteral("ok😀")},
            "TEXT has \"😀\" (U+1F600), which code page 936 cannot hold");
        row("hangul in a plate",
            {QStringLiteral("voice-prompt"), QStringLiteral("한123"), QStringLiteral("1")},
            "PLATE has \"한\" (U+D55C)");
        row("hex digit", words("raw 12 0G"), "HEX has \"G\" at position 2, which is no hex digit");
        row("odd hex", words("raw 12 ABC"), "HEX has an odd number of hex digits");
        row("code one digit", words("raw 1 00"), "CODE has an odd number of hex digits");
        row("code two bytes", words("raw 1234 00"), "CODE must be one byte");
        row("code not hex", words("raw-text ZZ x"), "CODE has \"Z\"");
        // 512 hex digits make 256 bytes, one past the 255-byte field.
        row("hex too long", {QStringLiteral("raw"), QStringLiteral("30"), QString(512, u'0')},
            "HEX takes 256 bytes");
        row("mode 20", words("page-ad 1 20"), "MODE must be a number from 0 to 19");
        row("mode name", words("page-temp 1 滚动"), "MODE");
        row("clock time", words("clock-set 2024-13-01 00:00:00"), "TIME must be YYYY-MM-DD");
        row("light", words("light blue"), "LIGHT must be one of");
        row("drive", words("drive fast"), "MODE must be one of 恒流/current");
        row("download file missing", words("download /nonexistent/a.bin"),
            "FILE \"/nonexistent/a.bin\" cannot be read");
        row("download folder", words("download /tmp"),
            "FILE \"/tmp\" cannot be read: is a directory");
        row("clock year 1999", words("clock-set 1999-12-31 23:59:59"),
            "clock-set: TIME's year must be from 2000 to 2099 (the board keeps two digits), not "
            "1999");
        row("clock year 2300", words("clock-set 2300-01-01 00:00:00"), "from 2000 to 2099");
        row("help for an unknown command", words("--help frob"),
            "--help: unknown command \"frob\"");
        row("unknown command asking for help", words("frob --help"), "unknown command \"frob\"");
        row("script missing", words("-f /nonexistent/script"), "-f: cannot read");
        row("baud", words("--baud fast version"), "--baud must be a whole number");
        row("baud 0, a hang-up", words("--baud 0 version"),
            "--baud must be a whole number from 50 to 4000000, not \"0\"");
        row("baud 49", words("--baud 49 version"), "--baud must be a whole number from 50");
        row("baud above 4000000", words("--baud 4000001 version"), "from 50 to 4000000");
        row("listen", words("--listen -5 version"), "--listen must be a whole number");
        row("option without value", words("--port"), "--port needs a value");
        row("unknown option", words("--bogus version"), "unknown option \"--bogus\"");
        row("wait", words("version -- wait soon"), "MS must be a whole number");
        row("encoding", words("--encoding latin1 version"),
            "--encoding must be utf-8, gbk or gb18030, not \"latin1\"");
        // Standard input can feed only one -f; naming it twice is refused before any command runs.
        row("standard input twice", words("-f - -f - version"),
            "-f -: standard input can be read once");
        row("timeout 0", words("--timeout 0 version"), "--timeout must be a whole number from 1");
        row("expect: unknown form", words("version -- expect hexx FF"),
            "expect: unknown form \"hexx\": usage is expect [--within MS] hex");
        row("expect: no form", words("version -- expect --within 20"),
            "expect: missing what to expect");
        row("expect: within", words("version -- expect --within soon any"),
            "expect: --within MS must be a whole number from 0 to 3600000, not \"soon\"");
        row("expect: odd pattern", words("version -- expect hex FF 0"),
            "expect: PATTERN has an odd number of digits (3)");
        row("expect: half a wildcard", words("version -- expect hex FF 0?"),
            "expect: PATTERN has \"0?\" as byte 2: ?? stands for a whole byte");
        row("expect: no hex digit", words("version -- expect hex FG"),
            "expect: PATTERN has \"G\", which is neither a hex digit nor ?");
        row("expect: empty pattern", words("version -- expect hex"), "expect: hex needs a PATTERN");
        row("expect: frame code", words("version -- expect frame 7"),
            "expect: CODE must be a command code in two hex digits, not \"7\"");
        row("expect: extra word", words("version -- expect none 5"),
            "expect: extra argument \"5\" after none");
        row("expect: no command before it", words("wait 10 -- step one -- expect any"),
            "expect: no command before it to check");
        // Downloads the test binary itself, which is certain to be readable. The refusal therefore
        // comes only from placing an expect after a download.
        row("expect after a download",
            QStringList{QStringLiteral("download"), QCoreApplication::applicationFilePath()} +
                words("-- wait 300 -- expect any"),
            "expect: the command before it is a download, which judges its own answers");
        row("ask: empty question", {QStringLiteral("ask"), QString()}, "ask: QUESTION is empty");
        row("step: empty name", {QStringLiteral("step"), QStringLiteral(" ")},
            "step: NAME is empty");
        // The row passes no --dry-run of its own; badInput's prepended --dry-run is what conflicts
        // with --junit.
        row("--junit with --dry-run", words("--junit r.xml version -- expect any"),
            "--junit reports a run's checks; --dry-run runs none");
        row("reply silence below 2", words("--reply-silence 1 version"),
            "--reply-silence must be a whole number from 2 to 100, not \"1\"");
        row("reply silence above 100", words("--reply-silence 101 version"), "from 2 to 100");
        row("fast download behind a serial server",
            words("--fast-download --port rfc2217://127.0.0.1:4001 version"),
            "--fast-download: rfc2217://127.0.0.1:4001 (--port) is a port behind a serial server");
        row("a silence is fast too",
            words("--port socket://127.0.0.1:4001 --reply-silence 30 version"),
            "--fast-download: socket://127.0.0.1:4001");
    }

    // Refused with a message naming the argument, and nothing printed as sent.
    void badInput() {
        // Every refusal must give status 2, a stderr message containing the row's fragment, and
        // empty stdout.
        QFETCH(QStringList, args);
        QFETCH(QString, named);
        const CliResult r = runInProcess(QStringList{QStringLiteral("--dry-run")} + args);
        // Status 2 marks refused input in the cases shown; successful runs return 0.
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(named), qPrintable(r.err));
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    }

    // Each row is a script's bytes and the message expected after the script's file name and a
    // colon.
    void badScriptLine_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("named"); // after "FILE:"
        QTest::newRow("bad value")
            << QByteArray("# set up\nlight green\n\nvolume 12\n") << QStringLiteral("4: volume: N");
        // The quote is at column 15: two leading blanks, raw-text in columns 3 to 10, a blank, AA,
        // and another blank.
        QTest::newRow("single quote not closed")
            << QByteArray("light green\n  raw-text AA 'x y\nversion\n")
            << QStringLiteral("2: the single quote at column 15 is not closed on its line");
        // The backslash escapes the closing double quote, leaving the quote at column 10 open.
        QTest::newRow("double quote not closed, its end escaped")
            << QByteArray("ad 1 red \"x\\\"\n")
            << QStringLiteral("1: the double quote at column 10 is not closed");
        QTest::newRow("quote in a comment is no quote, one after it is")
            << QByteArray("# it's fine\nversion # isn't it\nad 1 red it's\n")
            << QStringLiteral("3: the single quote at column 12");
        // A trailing backslash before \r\n is still at the end of the line, so the \r counts as
        // part of the line's end.
        QTest::newRow("backslash at the end") << QByteArray("ad 1 red x \\\r\nversion\n")
                                              << QStringLiteral("1: a backslash ends the line");
        QTest::newRow("split error after a bad value: the first line counts")
            << QByteArray("volume 12\nad 1 red 'x\n") << QStringLiteral("1: volume: N");
        QTest::newRow("expect of an unknown form")
            << QByteArray("version\n\nexpect --within 20 hexa FF\n")
            << QStringLiteral("3: expect: unknown form \"hexa\"");
        QTest::newRow("expect before any command")
            << QByteArray("step first\n# nothing sent yet\nexpect any\nversion\n")
            << QStringLiteral("3: expect: no command before it to check");
    }

    // An error on a script line names the file and the line; nothing before it goes.
    void badScriptLine() {
        // Writes the script to a temporary file, runs it with -f under --dry-run, and expects
        // status 2 with the file-prefixed message.
        QFETCH(QByteArray, script);
        QFETCH(QString, named);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(script);
        file.close();
        const CliResult r =
            runInProcess({QStringLiteral("--dry-run"), QStringLiteral("-f"), file.fileName()});
        QCOMPARE(r.status, 2);
        // The message must carry the temporary file's own name, so file and line are both named.
        QVERIFY2(r.err.contains(file.fileName() + QLatin1Char(':') + named), qPrintable(r.err));
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    }

    // Text not valid in the script's encoding is refused naming the line, the byte where the
    // bad character starts, and the encoding; nothing is sent.
    void scriptNotValidText_data() {
        // options go before -f, so --encoding applies to the script that follows.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("named"); // after "FILE:"
        QTest::newRow("GBK bytes, read as UTF-8")
            << QByteArray("version\nad 1 red \xBB\xB6\xD3\xAD\n") << QStringList()
            << QStringLiteral("2: not valid UTF-8 text: byte 10 (BB); scripts are read as UTF-8: "
                              "give --encoding gbk for a GBK one");
        // Nine bytes of "ad 1 red ", then a complete three-byte character, then a character cut
        // short at E8, the thirteenth byte.
        QTest::newRow("a UTF-8 character cut short at the line's end")
            << QByteArray("ad 1 red \xE6\xAC\xA2\xE8\xBF\r\nversion\n") << QStringList()
            << QStringLiteral("1: not valid UTF-8 text: byte 13 (E8)");
        // The expected text ends with a newline, so when UTF-8 was asked for explicitly, nothing
        // follows the position.
        QTest::newRow("told UTF-8: no hint")
            << QByteArray("ad 1 red \xFF\n")
            << QStringList{QStringLiteral("--encoding"), QStringLiteral("utf-8")}
            << QStringLiteral("1: not valid UTF-8 text: byte 10 (FF)\n");
        QTest::newRow("not GBK either")
            << QByteArray("# \xBB\xB6\nad 1 red \xD3\xFF\n")
            << QStringList{QStringLiteral("--encoding"), QStringLiteral("GBK")}
            << QStringLiteral("2: not valid GBK text: byte 10 (D3)\n");
    }
    // Same checks as badScriptLine, with the row's encoding options placed before -f.
    void scriptNotValidText() {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, options);
        QFETCH(QString, named);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(script);
        file.close();
        const CliResult r = runInProcess(QStringList{QStringLiteral("--dry-run")} + options +
                                         QStringList{QStringLiteral("-f"), file.fileName()});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(file.fileName() + QLatin1Char(':') + named), qPrintable(r.err));
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    }

    // -f again runs the scripts in order, after the commands given on the command line.
    void severalScriptsInOrder() {
        // b is named before a; the expected frames show that -f files run in the order given,
        // after the command-line commands.
        QTemporaryFile a;
        QTemporaryFile b;
        QVERIFY(a.open() && b.open());
        a.write("light green\nvolume 1\n");
        b.write("volume 2\n");
        a.close();
        b.close();
        // version comes last on the command line but is expected first, ahead of both scripts.
        const CliResult r =
            runInProcess({QStringLiteral("--dry-run"), QStringLiteral("-f"), b.fileName(),
                          QStringLiteral("-f"), a.fileName(), QStringLiteral("version")});
        QCOMPARE(r.status, 0);
        // The reference run spells the expected order out as one command line: version, then b's
        // volume 2, then a's two lines.
        QCOMPARE(r.frames(), runInProcess(words("--dry-run version -- volume 2 -- light green -- "
                                                "volume 1"))
                                 .frames());
    }

    // A script line splits into words as sh splits it.
    void scriptWords_data() {
        // Each row pairs a script line with the words SplitScriptWords must return.
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");
        // Builds the list from UTF-8 C strings so rows can hold Chinese text and escapes.
        const auto row = [](const char* name, const char* line,
                            std::initializer_list<const char*> words) {
            QStringList list;
            for (const char* w : words)
                list << QString::fromUtf8(w);
            QTest::newRow(name) << QString::fromUtf8(line) << list;
        };
        row("blanks and tabs", " ad\t1  red\tx ", {"ad", "1", "red", "x"});
        row("single quotes keep blanks", "raw-text AA 'x y'", {"raw-text", "AA", "x y"});
        // Inside single quotes, backslashes stay literal, including one just before the closing
        // quote.
        row("nothing escapes in single quotes", "t 'a\\b\\' c", {"t", "a\\b\\", "c"});
        row("double quote escaped", "t \"it\\\"s\"", {"t", "it\"s"});
        row("backslash escaped in double quotes", "t \"a\\\\b\"", {"t", "a\\b"});
        row("other backslash stays in double quotes", "t \"a\\nb\\x\"", {"t", "a\\nb\\x"});
        row("dollar and backquote escaped in double quotes", "t \"\\$5 \\`\"", {"t", "$5 `"});
        row("single quote inside double quotes", "t \"it's\"", {"t", "it's"});
        row("double quote inside single quotes", "t 'say \"hi\"'", {"t", "say \"hi\""});
        // Outside quotes, a backslash takes the next character literally: a blank, a quote, or
        // another backslash.
        row("backslash outside quotes", "t a\\ b \\'c\\\" \\\\", {"t", "a b", "'c\"", "\\"});
        // Quoted and unquoted pieces with no blank between them form one word: a, 'b c', d, "e f",
        // g.
        row("parts join into one word", "t a'b c'd\"e f\"g", {"t", "ab cde fg"});
        row("empty quoted words", "t '' \"\" x", {"t", "", "", "x"});
        row("empty quotes join", "t a''b", {"t", "ab"});
        row("comment at a word's start", "version # ask it", {"version"});
        row("comment right after blanks", "  # only a comment", {});
        row("hash inside a word", "t a#b", {"t", "a#b"});
        // A hash right after quotes is inside the word and starts no comment.
        row("hash after quotes is in the word", "t ''#x", {"t", "#x"});
        row("quoted hash", "t '#' \"#\" \\#", {"t", "#", "#", "#"});
        // U+3000 is not a word separator; only blanks and tabs split words.
        row("Chinese text with an ideographic space", "ad 1 红 欢迎\u3000光临",
            {"ad", "1", "红", "欢迎\u3000光临"});
        row("empty line", "", {});
    }

    // Calls the splitter directly, without the run that uses it.
    void scriptWords() {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        QCOMPARE(cli::SplitScriptWords(line), words);
    }

    // Quoted texts in a script go out as the same words typed on the command line.
    void scriptQuotingSent() {
        // The script holds single quotes, an escaped double quote, an empty word, a leading tab
        // with a \r\n end, and quotes joining a word.
        QTemporaryFile script;
        QVERIFY(script.open());
        // The comment after the first line must be dropped along with its blanks.
        script.write("raw-text AA 'x y'  # blank kept\n"
                     "raw-text AB \"it\\\"s\"\n"
                     "ad 1 red ''\n"
                     "\tad 2 green 欢迎' '光临\r\n");
        script.close();
        const CliResult r =
            runInProcess({QStringLiteral("--dry-run"), QStringLiteral("-f"), script.fileName()});
        QCOMPARE(r.status, 0);
        // The same four commands typed as separate arguments, with the empty text as a default
        // QString.
        const CliResult typed = runInProcess(
            {QStringLiteral("--dry-run"), QStringLiteral("raw-text"), QStringLiteral("AA"),
             QStringLiteral("x y"), QStringLiteral("--"), QStringLiteral("raw-text"),
             QStringLiteral("AB"), QStringLiteral("it\"s"), QStringLiteral("--"),
             QStringLiteral("ad"), QStringLiteral("1"), QStringLiteral("red"), QString(),
             QStringLiteral("--"), QStringLiteral("ad"), QStringLiteral("2"),
             QStringLiteral("green"), QStringLiteral("欢迎 光临")});
        QCOMPARE(typed.status, 0);
        QCOMPARE(r.frames().size(), 4);
        QCOMPARE(r.frames(), typed.frames());
        // For raw-text the data starts at byte 8, so the escaped quote arrives as a plain quote
        // inside it's.
        QCOMPARE(r.frames()[1].mid(8, 4), QByteArray("it\"s"));
    }

    // The year goes out in two digits: only 2000 to 2099 are taken, whether typed or the
    // computer's clock.
    void clockYearRange_data() {
        // An empty list makes clock-set take its time from now.
        QTest::addColumn<QStringList>("args"); // after clock-set; none: the clock `now`
        QTest::addColumn<QDateTime>("now");
        // The expected data is the year minus 2000 followed by month, day, hour, minute and
        // second, one byte each. 2099-12-31 23:59:59 gives 63 0C 1F 17 3B 3B.
        QTest::addColumn<QByteArray>("data"); // empty: refused
        const QDateTime ordinary(QDate(2024, 5, 17), QTime(13, 45, 9));
        const auto at = [](int y, int mo, int d, int h, int mi, int s) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
        };
        // Years 1999, 2100 and 2300 are refused whether typed or taken from the clock.
        QTest::newRow("typed 1999") << words("1999-12-31 23:59:59") << ordinary << QByteArray();
        QTest::newRow("typed 2000")
            << words("2000-01-01 00:00:00") << ordinary << QByteArray("000101000000");
        QTest::newRow("typed 2099")
            << words("2099-12-31 23:59:59") << ordinary << QByteArray("630C1F173B3B");
        QTest::newRow("typed 2100") << words("2100-01-01 00:00:00") << ordinary << QByteArray();
        // 2300 would give 00 in two digits, so it is refused along with every other year outside
        // the range.
        QTest::newRow("typed 2300, once sent as 00")
            << words("2300-01-01 00:00:00") << ordinary << QByteArray();
        QTest::newRow("clock at 1999")
            << QStringList() << at(1999, 12, 31, 23, 59, 59) << QByteArray();
        QTest::newRow("clock at 2000")
            << QStringList() << at(2000, 1, 1, 0, 0, 0) << QByteArray("000101000000");
        QTest::newRow("clock at 2099")
            << QStringList() << at(2099, 12, 31, 23, 59, 59) << QByteArray("630C1F173B3B");
        QTest::newRow("clock at 2100") << QStringList() << at(2100, 1, 1, 0, 0, 0) << QByteArray();
    }

    // Calls ParseCommand directly with a chosen now. It either returns a step whose data must
    // equal the row's, or throws BadInput, which must happen exactly when the row's data is empty.
    void clockYearRange() {
        QFETCH(QStringList, args);
        QFETCH(QDateTime, now);
        QFETCH(QByteArray, data);
        const QStringList command = QStringList{QStringLiteral("clock-set")} + args;
        try {
            // now matters only when no time is typed; typed rows all pass the same ordinary
            // moment.
            const cli::Step step = cli::ParseCommand(command, now);
            QVERIFY2(!data.isEmpty(), "sent a year the board cannot hold");
            QCOMPARE(step.data, data);
        } catch (const cli::BadInput& e) {
            QVERIFY2(data.isEmpty(), qPrintable(e.message));
            QVERIFY2(e.message.contains(QStringLiteral("2000 to 2099")), qPrintable(e.message));
            // When the time came from the clock, the message also quotes the clock's reading, so
            // the user sees why a run with no typed time failed.
            if (args.isEmpty())
                QVERIFY2(e.message.contains(QStringLiteral("computer's clock says ") +
                                            now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                         qPrintable(e.message));
        }
    }

    // A download file that cannot be read is refused with the system's reason.
    void downloadUnreadable_data() {
        // Names are resolved under a fresh temporary folder, in which the test method creates
        // file.bin, locked.bin, folder and fifo.
        QTest::addColumn<QString>("name"); // under a fresh folder
        QTest::addColumn<int>("error");    // errno; 0: the text below
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QStringLiteral("none.bin") << ENOENT << QString();
        QTest::newRow("in a missing folder") << QStringLiteral("no/a.bin") << ENOENT << QString();
        // file.bin is a regular file, so a path under it fails with ENOTDIR.
        QTest::newRow("under a file") << QStringLiteral("file.bin/a.bin") << ENOTDIR << QString();
        QTest::newRow("folder") << QStringLiteral("folder") << 0
                                << QStringLiteral("is a directory");
        // A FIFO opened for reading would block until a writer came; the run must refuse it
        // without opening it and without waiting.
        QTest::newRow("fifo, not waited on")
            << QStringLiteral("fifo") << 0 << QStringLiteral("is not a regular file");
        QTest::newRow("no read permission") << QStringLiteral("locked.bin") << EACCES << QString();
    }

    // Builds every file kind in one fresh folder, then downloads the row's path and expects status
    // 2 and the reason in stderr.
    void downloadUnreadable() {
        QFETCH(QString, name);
        QFETCH(int, error);
        QFETCH(QString, reason);
        // root is not stopped by missing read permission, so the EACCES row cannot fail there and
        // is skipped.
        if (error == EACCES && ::geteuid() == 0)
            QSKIP("root reads a file without read permission");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("file.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("data");
        file.close();
        QFile locked(dir.filePath(QStringLiteral("locked.bin")));
        QVERIFY(locked.open(QIODevice::WriteOnly));
        locked.close();
        // Leaves only owner write, so the owner's open for reading fails with EACCES.
        QVERIFY(locked.setPermissions(QFileDevice::WriteOwner));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        // Creates the FIFO with mode 0600; mkfifo returns 0 on success.
        QCOMPARE(
            ::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);

        // errno rows take the system's own text from strerror, so the expected message matches the
        // locale's wording.
        if (error != 0)
            reason = QString::fromLocal8Bit(std::strerror(error));
        const QString path = dir.filePath(name);
        const CliResult r =
            runInProcess({QStringLiteral("--dry-run"), QStringLiteral("download"), path});
        QCOMPARE(r.status, 2);
        // The path is quoted and followed by the reason after a colon.
        QVERIFY2(r.err.contains(
                     QStringLiteral("download: FILE \"%1\" cannot be read: %2").arg(path, reason)),
                 qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // The board keeps 12 bytes of a file's name: two files that would reach it under one name
    // are refused naming both; a name that is cut is warned of once, saying what the board
    // gets, and the run goes on.
    void boardFileNames_data() {
        // Each name is a file created under the folder. A "--" ends one download command and
        // starts another, and several names in a row go to one download.
        QTest::addColumn<QStringList>("args"); // file names under a fresh folder, "--" between
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("messages");
        const QString cut = QStringLiteral("ledbench-cli: warning: download: FILE \"%1\" reaches "
                                           "the board as \"%2\": the board keeps 12 bytes of a "
                                           "name");
        // The same file given in two downloads is not a clash and is warned of only once. Its
        // first 12 bytes are voice_prompt.
        QTest::newRow("cut once, warned once")
            << QStringList{QStringLiteral("voice_prompt_1.wav"), QStringLiteral("--"),
                           QStringLiteral("voice_prompt_1.wav")}
            << 0
            << QStringList{cut.arg(QStringLiteral("DIR/voice_prompt_1.wav"),
                                   QStringLiteral("voice_prompt"))};
        // Exactly 12 bytes of ASCII fit without a cut, so nothing is written to stderr.
        QTest::newRow("twelve bytes, not cut")
            << QStringList{QStringLiteral("logo1234.gif")} << 0 << QStringList();
        // With two bytes per Chinese character, as dataLengthLimit counts them, a plus five
        // characters take 11 bytes. The twelfth is the first byte of 六, and the warning says so.
        QTest::newRow("cut inside a character")
            << QStringList{QStringLiteral("a一二三四五六.wav")} << 0
            << QStringList{cut.arg(QStringLiteral("DIR/a一二三四五六.wav"),
                                   QStringLiteral("a一二三四五\" and the first byte of \"六"))};
        // Two distinct files in one download that cut to the same 12 bytes are refused with status
        // 2, naming both.
        QTest::newRow("equal after the cut")
            << QStringList{QStringLiteral("voice_prompt_1.wav"),
                           QStringLiteral("voice_prompt_2.wav")}
            << 2
            << QStringList{QStringLiteral(
                   "ledbench-cli: download: FILE \"DIR/voice_prompt_1.wav\" and FILE "
                   "\"DIR/voice_prompt_2.wav\" both reach the board as \"voice_prompt\" (it keeps "
                   "12 bytes of a name): the second would replace the first; rename one of them")};
        QTest::newRow("equal after the cut, in two downloads")
            << QStringList{QStringLiteral("voice_prompt_1.wav"), QStringLiteral("--"),
                           QStringLiteral("voice_prompt_2.wav")}
            << 2 << QStringList{QStringLiteral("both reach the board as \"voice_prompt\"")};
        // Names are compared by the part the board keeps, so logo.gif in two folders clashes
        // although the paths differ.
        QTest::newRow("one name in two folders")
            << QStringList{QStringLiteral("logo.gif"), QStringLiteral("sub/logo.gif")} << 2
            << QStringList{QStringLiteral("FILE \"DIR/logo.gif\" and FILE \"DIR/sub/logo.gif\" "
                                          "both reach the board as \"logo.gif\"")};
    }
    // Creates each named file with one byte, builds the download commands, and compares stderr
    // line by line after replacing the folder path with DIR.
    void boardFileNames() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QStringList, messages);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        QStringList commands{QStringLiteral("--dry-run"), QStringLiteral("download")};
        // "--" is passed through and followed by a fresh download word, so each group becomes its
        // own command.
        for (const QString& name : args) {
            // The leading --dry-run and download are already in commands before the loop.
            if (name == QStringLiteral("--")) {
                commands << name << QStringLiteral("download");
                continue;
            }
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
            commands << f.fileName();
        }
        const CliResult r = runInProcess(commands);
        QCOMPARE(r.status, status);
        // Replacing the temporary path with DIR keeps the expected messages independent of where
        // the folder is created.
        const QStringList err = QString(r.err)
                                    .replace(dir.path(), QStringLiteral("DIR"))
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(err.size(), messages.size());
        for (qsizetype i = 0; i < err.size(); ++i)
            QVERIFY2(err[i].contains(messages[i]), qPrintable(err[i]));
        // A successful run prints its frames; a refused one prints nothing, warnings going to
        // stderr only.
        QCOMPARE(r.out.isEmpty(), status != 0);
    }

    // The window pauses before line rows 2 to 4, each on its own; nothing else pauses.
    void linePacing() {
        // Any time works here, as no clock-set is parsed.
        const QDateTime now = QDateTime::currentDateTime();
        for (int line = 1; line <= 4; ++line) {
            for (const char* command : {"ad", "cancel-ad", "temp", "temp-timed", "temp-plain"}) {
                QStringList w{QString::fromLatin1(command), QString::number(line)};
                if (w[0] == QStringLiteral("temp") || w[0] == QStringLiteral("temp-timed"))
                    w << QStringLiteral("2") << QStringLiteral("red") << QStringLiteral("x");
                else if (w[0] == QStringLiteral("temp-plain"))
                    w << QStringLiteral("2") << QStringLiteral("x");
                else if (w[0] == QStringLiteral("ad"))
                    w << QStringLiteral("red") << QStringLiteral("x");
                // Rows 2 to 4 of every line command pause 20 ms before sending and row 1 does not,
                // whatever the command.
                QCOMPARE(cli::ParseCommand(w, now).pauseBeforeMs, line > 1 ? 20 : 0);
            }
        }
        QCOMPARE(cli::ParseCommand(words("page-ad 3 0"), now).pauseBeforeMs, 0);
        QCOMPARE(cli::ParseCommand(words("clock-mode 3 red"), now).pauseBeforeMs, 0);
    }

    // With --json each frame printed is one JSON object per line, with command, sent and time
    // fields.
    void json() {
        const CliResult r = runInProcess(words("--dry-run --json light green -- version"));
        QCOMPARE(r.status, 0);
        // Two commands give two lines, and each line must parse on its own.
        const QStringList lines = r.out.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        QCOMPARE(first.value(QStringLiteral("command")).toString(), QStringLiteral("light"));
        QCOMPARE(first.value(QStringLiteral("sent")).toString(),
                 QStringLiteral("AA5503640012000101954AAF"));
        // The time is a wall-clock HH:mm:ss, so only its form is checked.
        QVERIFY(QTime::fromString(first.value(QStringLiteral("time")).toString(),
                                  QStringLiteral("HH:mm:ss"))
                    .isValid());
        QCOMPARE(QJsonDocument::fromJson(lines[1].toUtf8())
                     .object()
                     .value(QStringLiteral("sent"))
                     .toString(),
                 QStringLiteral("AA550364000100001818AF"));
    }

    // Each row gives arguments and a fragment that stdout must contain; every help form exits 0.
    void help_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("shows");
        QTest::newRow("--help") << words("--help") << QStringLiteral("voice-prompt PLATE PROMPT");
        QTest::newRow("--help raw")
            << words("--help raw") << QStringLiteral("anything that is not a hex");
        QTest::newRow("raw --help")
            << words("raw --help") << QStringLiteral("usage: ledbench-cli [OPTIONS] raw CODE HEX");
        QTest::newRow("page-ad --help")
            << words("page-ad --help") << QStringLiteral("19  定屏模式");
        QTest::newRow("voice-prompt --help")
            << words("voice-prompt --help") << QStringLiteral("10  车位已满  full");
        // Only the prefix is checked, so the test does not depend on the exact version.
        QTest::newRow("--version") << words("--version") << QStringLiteral("ledbench-cli 1.");
        QTest::newRow("--help lists the checks")
            << words("--help") << QStringLiteral("expect [--within MS] hex PATTERN|any|none|frame");
        QTest::newRow("--help gives the order of the statuses")
            << words("--help") << QStringLiteral("in the order 5, 3, 4, 6, 0");
        QTest::newRow("expect --help") << words("expect --help") << QStringLiteral("?? any one\n");
        QTest::newRow("--help ask") << words("--help ask") << QStringLiteral("/dev/tty");
    }

    // Help goes to stdout with status 0, unlike refusals, which go to stderr with status 2.
    void help() {
        QFETCH(QStringList, args);
        QFETCH(QString, shows);
        const CliResult r = runInProcess(args);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains(shows), qPrintable(r.out));
    }

    // The codeset name that TerminalCodec gets, and whether it counts as UTF-8.
    void terminalCharacterSet_data() {
        QTest::addColumn<QByteArray>("codeset");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("UTF-8") << QByteArray("UTF-8") << true;
        // The C locale's ASCII codeset and an empty name both count as UTF-8; only GBK and GB18030
        // do not.
        QTest::newRow("C locale") << QByteArray("ANSI_X3.4-1968") << true;
        QTest::newRow("none") << QByteArray() << true;
        QTest::newRow("GBK") << QByteArray("GBK") << false;
        QTest::newRow("GB18030") << QByteArray("GB18030") << false;
    }

    // A terminal set to GBK prints its lines in GBK; a script is UTF-8 whatever the terminal
    // uses, so the same script sends the same frames everywhere.
    void terminalCharacterSet() {
        QFETCH(QByteArray, codeset);
        QFETCH(bool, utf8);
        // Built straight from the codeset name, with no locale involved.
        const cli::TerminalCodec terminal(codeset);
        QCOMPARE(terminal.isUtf8(), utf8);
        const QString text = QStringLiteral("欢迎光临 粤B12345");
        // Chinese text and a plate must survive encode then decode unchanged in every codeset
        // shown.
        QCOMPARE(terminal.decode(terminal.encode(text)), text);

        QTemporaryFile script;
        QVERIFY(script.open());
        script.write(
            QStringLiteral("ad 1 红 \"欢迎 光临\"\nvoice-prompt 粤B12345 欢迎光临\n").toUtf8());
        script.close();
        // The run is given the terminal codec, and the script is UTF-8 whatever that codec is.
        const CliResult r = runInProcess(
            {QStringLiteral("--dry-run"), QStringLiteral("-f"), script.fileName()}, terminal);
        QCOMPARE(r.status, 0);
        const CliResult reference = runInProcess(
            {QStringLiteral("--dry-run"), QStringLiteral("ad"), QStringLiteral("1"),
             QStringLiteral("red"), QStringLiteral("欢迎 光临"), QStringLiteral("--"),
             QStringLiteral("voice-prompt"), QStringLiteral("粤B12345"), QStringLiteral("1")});
        QCOMPARE(r.frames(), reference.frames());
        // rawOut holds the undecoded bytes, so the send-log label must appear in the terminal's
        // own encoding.
        QVERIFY(r.rawOut.contains(terminal.encode(QStringLiteral(" 发送数据->:"))));
    }

    // Download progress off a terminal: a line at a tenth with bytes, rate and time left, and
    // one when the file is done; the right sizes, an empty file's too.
    void progressLines() {
        // A temporary FILE stands in for a non-terminal output, so progress is written as plain
        // lines.
        std::FILE* file = std::tmpfile();
        {
            // The inner block destroys out before the file is rewound, so anything it still holds
            // is written first.
            cli::Output out(file, stderr, false);
            out.fileProgress({QStringLiteral("图.bin"), 4100, 10000, 2000});
            out.fileDone({QStringLiteral("图.bin"), 10000, 10000, 5000});
            out.fileDone({QStringLiteral("empty.bin"), 0, 0, 150});
        }
        // Reads at most 511 bytes, keeping the zeroed last byte as a terminator.
        std::rewind(file);
        char buf[512] = {};
        const size_t n = std::fread(buf, 1, sizeof buf - 1, file);
        std::fclose(file);
        const QStringList lines =
            QString::fromUtf8(buf, qsizetype(n)).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        // mid(8) skips the HH:mm:ss stamp. 4100 of 10000 is 41 %; 4100 bytes in 2 s is 2.05 kB/s,
        // shown as 2.0; 5900 bytes left at that rate is about 2.9 s, shown as 3 s.
        QCOMPARE(lines[0].mid(8), QStringLiteral(" 图.bin 41 %, 4100 of 10000 bytes, 2.0 kB/s, "
                                                 "3 s left"));
        // 10000 bytes in 5000 ms is 2.0 kB/s.
        QCOMPARE(lines[1].mid(8), QStringLiteral(" 图.bin 10000 bytes, done in 5.0 s, 2.0 kB/s"));
        // A zero-byte file shows no rate; its 150 ms is printed as 0.1 s.
        QCOMPARE(lines[2].mid(8), QStringLiteral(" empty.bin 0 bytes, done in 0.1 s"));
    }

    // On a terminal one status line, rewritten in place and cleared for every other line; the
    // tenths print nothing of their own there.
    void progressOnATerminal() {
        // The slave end of the pty looks like a terminal, so Output and StatusLine draw in place
        // there.
        PtyPair pty;
        QVERIFY(pty.isValid());
        // Opened for writing by path, so the test can read what was drawn from the master side.
        std::FILE* terminal = std::fopen(pty.slavePath().toLocal8Bit().constData(), "w");
        QVERIFY(terminal);
        {
            // The status line is made before the Output that uses it and is destroyed after it,
            // since objects in a block are destroyed in reverse order.
            cli::StatusLine status(terminal, cli::TerminalCodec(), 1);
            cli::Output out(terminal, stderr, false);
            out.setStatusLine(&status, 0);
            cli::BoardProgress board;
            board.active = true;
            board.file = {QStringLiteral("a.bin"), 500, 1000, 1000};
            board.bytes = 500;
            board.total = 1000;
            board.elapsedMs = 1000;
            // Draws the bar for 500 of 1000 bytes: 50 % fills 10 of its 20 cells.
            out.boardProgress(board);
            // On a terminal a file tenth prints nothing of its own; the bar already shows it.
            out.fileProgress(board.file);
            // A log line must clear the bar, print itself on a line, and redraw the bar below.
            out.sent(QStringLiteral("version"), "AA550364000100001818AF");
            board.active = false;
            board.finished = true;
            // A finished board with none active clears the line for good.
            out.boardProgress(board);
        }
        std::fclose(terminal);
        // The expected bar: ten of twenty cells filled, 500 B/s, and 500 bytes left at that rate,
        // 1 s.
        const QByteArray bar = "a.bin [##########          ] 50 %, 500 B/s, 1 s left";
        // Reads until the pty has been quiet for 200 ms, so all buffered drawing is collected.
        const QByteArray shown = pty.readUntilQuiet(200);
        // The log line's time stamp is taken from the output itself: it starts after \r, the bar,
        // \x1b[K and \r\x1b[K, that is at bar.size() + 8, and is 8 characters long.
        QCOMPARE(shown, "\r" + bar + "\x1b[K" + // drawn
                            "\r\x1b[K" + shown.mid(bar.size() + 8, 8) +
                            " 发送数据->:AA550364000100001818AF\n" + // cleared for a line
                            "\r" + bar + "\x1b[K" +                  // and back
                            "\r\x1b[K");                             // gone at the end
    }

    // Several boards on a terminal: one line for all of them.
    void statusLineSumsTheBoards_data() {
        // Each board's four numbers are bytes, total, milliseconds and a state from the enum
        // below.
        QTest::addColumn<QList<QList<int>>>("boards"); // bytes, total, ms, state
        QTest::addColumn<QString>("text");
        // Active is 0 and Failed is 3. The test method marks Done and Failed as finished and only
        // Failed as failed.
        enum { Active, Idle, Done, Failed };
        QTest::newRow("none running") << QList<QList<int>>{{0, 100, 0, Idle}} << QString();
        // 1600 of 3000 bytes is 53 %; the two active boards give 400 + 200 = 600 B/s. The 4 s
        // matches the slower board's 800 bytes at 200 B/s, not 1400 bytes at 600 B/s.
        QTest::newRow("two running, one done")
            << QList<QList<int>>{{400, 1000, 1000, Active},
                                 {200, 1000, 1000, Active},
                                 {1000, 1000, 2000, Done}}
            << QStringLiteral("1/3 boards, 53 %, 600 B/s, 4 s left");
        // The failed board's bytes are left out: 500 of 1000 is 50 % at 500 B/s, with 500 bytes
        // left taking 1 s.
        QTest::newRow("a failed board is left out of the sum")
            << QList<QList<int>>{{500, 1000, 1000, Active}, {100, 1000, 1000, Failed}}
            << QStringLiteral("0/2 boards, 1 failed, 50 %, 500 B/s, 1 s left");
        // A single board shows its file's name and a bar: 25 % fills 5 of 20 cells, 2500 B/s is
        // 2.5 kB/s, and 7500 bytes left take 3 s.
        QTest::newRow("one board: its file with a bar")
            << QList<QList<int>>{{2500, 10000, 1000, Active}}
            << QStringLiteral("f.bin [#####               ] 25 %, 2.5 kB/s, 3 s left");
    }
    // Builds BoardProgress values from each row and checks the static text() directly, without a
    // terminal.
    void statusLineSumsTheBoards() {
        QFETCH(QList<QList<int>>, boards);
        QFETCH(QString, text);
        std::vector<cli::BoardProgress> list;
        for (const QList<int>& b : boards) {
            cli::BoardProgress p;
            p.bytes = b[0];
            p.total = b[1];
            p.elapsedMs = b[2];
            // Only state 0 is active; Idle is neither active nor finished.
            p.active = b[3] == 0;
            p.finished = b[3] >= 2;
            p.failed = b[3] == 3;
            p.file = {QStringLiteral("f.bin"), b[0], b[1], b[2]};
            list.push_back(p);
        }
        QCOMPARE(cli::StatusLine::text(list), text);
    }

    // How long a download takes at the least: per 128-byte block its wire time at 115200
    // baud and the 100 ms of silence that ends the board's answer, or the fast download's.
    void estimate_data() {
        // The file size in bytes, the reply silence, and the expected duration text.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("silenceMs"); // 0: the line's own
        QTest::addColumn<QString>("text");
        // Even an empty file is estimated at 1 s.
        QTest::newRow("empty") << qint64(0) << 0 << QStringLiteral("1 s");
        QTest::newRow("64 KiB") << qint64(64 * 1024) << 0 << QStringLiteral("58 s");
        QTest::newRow("1 MiB") << qint64(1 << 20) << 0 << QStringLiteral("15 min");
        QTest::newRow("1 GiB") << qint64(1) * 1024 * 1024 * 1024 << 0
                               << QStringLiteral("10 days 21 h");
        QTest::newRow("64 KiB, 20 ms") << qint64(64 * 1024) << 20 << QStringLiteral("17 s");
        QTest::newRow("1 MiB, 20 ms") << qint64(1 << 20) << 20 << QStringLiteral("4 min");
    }
    // Passes one size, a baud of 9600 and the row's silence, and formats the milliseconds with
    // DurationText.
    void estimate() {
        QFETCH(qint64, size);
        QFETCH(int, silenceMs);
        QFETCH(QString, text);
        // A silence of 0 leaves the line's own silence in use. The 20 ms rows expect much shorter
        // times for the same sizes.
        QCOMPARE(cli::DurationText(cli::DownloadEstimateMs({size}, 9600, silenceMs)), text);
    }

    // A dry run of a download prints the two mode commands the send log would list.
    void downloadDryRun() {
        // A four-byte file is enough; the dry run lists the two mode commands, not the file's
        // data.
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("data");
        file.close();
        const CliResult r = runInProcess(
            {QStringLiteral("--dry-run"), QStringLiteral("download"), file.fileName()});
        QCOMPARE(r.status, 0);
        // The expected frames are written as unspaced hex and differ only in their data and check
        // bytes.
        QCOMPARE(r.frames(), (QByteArrayList{QByteArray::fromHex("AA55036400590001012E45AF"),
                                             QByteArray::fromHex("AA5503640059000100EE14AF")}));
    }
};

// Runs the suite with a QApplication, which the widget-driven cases need.
QTEST_MAIN(TestCliCommands)
#include "tst_cli_commands.moc"
