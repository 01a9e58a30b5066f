/*
 * Drives the main window's custom command group end to end. Each test builds its own WindowFixture
 * and usually opens the port. It then fills the code and data edits, clicks a send button, and
 * checks the bytes the pty received, the notices shown and the lines of the send log. Together the
 * tests pin the frame layout, the order of the refusal checks (data length before the port and
 * before the frame length), and how the log edit treats typed text, markup and its scroll
 * position.
 */
#include "app/SelfCmdGroup.h"
#include "app/SendLogGroup.h"
#include "link/CommandSender.h"
#include "support/Hex.h"
#include "support/WindowFixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTime>

// SendCommand, the send log and the custom command group, through the window and a pty.
class TestSendLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the code and data text, the button to click, the frame the pty must receive
    // and the payload the log line must show.
    void customCommands_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("logged");
        // The expected frame is written as spaced hex text and turned into bytes by hexBytes, so
        // the rows stay readable.
        auto row = [](const char* tag, const char* code, const char* data, const char* button,
                      const char* line, const char* logged) {
            QTest::newRow(tag) << QString::fromUtf8(code) << QString::fromUtf8(data)
                               << QByteArray(button) << hexBytes(line) << QString::fromUtf8(logged);
        };
        row("start values", "AA", "", "btnSendSelfData", "AA 55 03 64 00 AA 00 00 C0 3D AF",
            "AA55036400AA0000C03DAF");
        // This row and the next send the same three bytes, once as text through the string button
        // and once as hex digits through the data button, and expect one and the same frame.
        row("text abc", "AA", "abc", "btnSendSelfStr", "AA 55 03 64 00 AA 00 03 61 62 63 91 93 AF",
            "AA55036400AA00036162639193AF");
        row("hex 616263", "AA", "616263", "btnSendSelfData",
            "AA 55 03 64 00 AA 00 03 61 62 63 91 93 AF", "AA55036400AA00036162639193AF");
        // An empty code leaves out the code byte: the frame is 10 bytes long, against 11 in the
        // first row.
        row("empty code", "", "", "btnSendSelfData", "AA 55 03 64 00 00 00 24 20 AF",
            "AA5503640000002420AF");
        row("three digits", "AA", "123", "btnSendSelfData", "AA 55 03 64 00 AA 00 01 12 32 8B 4A",
            "AA55036400AA000112328B4AF");
        // A null logged text becomes an empty string, so for this row only the time and the form
        // of the log line are checked, not its payload.
        row("chinese text", "22", "车位", "btnSendSelfStr",
            "AA 55 03 64 00 22 00 04 B3 B5 CE BB 42 97 AF", nullptr);
    }
    void customCommands() {
        QFETCH(QString, code);
        QFETCH(QString, data);
        QFETCH(QByteArray, button);
        QFETCH(QByteArray, line);
        QFETCH(QString, logged);
        WindowFixture f;
        QVERIFY(f.openPort());
        f.find<QLineEdit>("edtSelfCmd")->setText(code);
        f.find<QLineEdit>("edtSelfData")->setText(data);
        const QTime now = QTime::currentTime();
        // With now at 10:00:05.700, before becomes 10:00:05, which a log stamp of 10:00:05 still
        // satisfies.
        const QTime before(now.hour(), now.minute(), now.second()); // the log has no fractions
        f.click(button.constData());
        const QTime after = QTime::currentTime();
        QCOMPARE(spacedHex(f.received()), spacedHex(line));
        const QStringList lines = f.logLines();
        // One send must add exactly one log line.
        QCOMPARE(lines.size(), 1);
        // Static, so the pattern is compiled once for all rows; group 1 is the time stamp and
        // group 2 the payload after the arrow.
        static const QRegularExpression form(
            QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d) 发送数据->:(.*)$"));
        const QRegularExpressionMatch m = form.match(lines[0]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[0]));
        const QTime loggedAt = QTime::fromString(m.captured(1), QStringLiteral("HH:mm:ss"));
        // The stamp must fall between the truncated start time and the time taken after the click.
        QVERIFY2(before <= loggedAt && loggedAt <= after, qPrintable(lines[0]));
        if (!logged.isEmpty())
            QCOMPARE(m.captured(2), logged);
    }

    void blankInDataIsSentAndLoggedAsTyped() {
        WindowFixture f;
        QVERIFY(f.openPort());
        f.find<QLineEdit>("edtSelfData")->setText(QStringLiteral("01 02"));
        f.click("btnSendSelfData");
        const QByteArray line = f.received();
        // Only the first ten bytes are pinned, up to the byte that follows 01; the rest of the
        // frame is not checked here.
        QCOMPARE(spacedHex(line.left(10)), QByteArray("AA 55 03 64 00 AA 00 02 01 00"));
        // The log shows the data text as typed, space included, rather than the bytes that were
        // sent.
        QVERIFY(f.logLines().value(0).contains(QStringLiteral("AA55036400AA000201 02")));
    }

    void portClosedShowsTheReminderOnly() {
        WindowFixture f;
        f.click("btnSendSelfData");
        f.click("btnSendSelfStr");
        // Each click yields one reminder notice; with the port closed nothing is logged and
        // nothing reaches the pty.
        QCOMPARE(f.notices().notices.size(), 2);
        QCOMPARE(f.notices().notices[0],
                 qMakePair(QStringLiteral("请打开串口！"), QStringLiteral("温馨提示：")));
        QVERIFY(f.logLines().isEmpty());
        QVERIFY(f.received().isEmpty());
    }

    void dataBeyond255BytesIsRefused() {
        WindowFixture f;
        QVERIFY(f.openPort());
        // 256 characters sent as text are 256 bytes, one over the limit; the refusal comes before
        // anything is written or logged.
        f.find<QLineEdit>("edtSelfData")->setText(QString(256, QLatin1Char('x')));
        f.click("btnSendSelfStr");
        QCOMPARE(f.notices().notices.size(), 1);
        QCOMPARE(f.notices().notices[0], qMakePair(QStringLiteral("数据超过255字节，未发送！"),
                                                   QStringLiteral("温馨提示：")));
        QVERIFY(f.received().isEmpty());
        QVERIFY(f.logLines().isEmpty());

        // Notices are cleared so the second half starts from an empty list.
        f.notices().clear();
        f.find<QLineEdit>("edtSelfData")->setText(QString(255, QLatin1Char('x')));
        f.click("btnSendSelfStr");
        QVERIFY(f.notices().notices.isEmpty());
        // 255 is accepted: the 11 bytes of the empty-data frame in customCommands plus 255 data
        // bytes make 266.
        QCOMPARE(f.received().size(), 255 + 11);
    }

    void refusedEvenWithThePortClosed() {
        WindowFixture f;
        // 600 hex digits are 300 bytes. Only the length notice appears, not the closed-port
        // reminder, so the length check runs before the port check.
        f.find<QLineEdit>("edtSelfData")->setText(QString(600, QLatin1Char('0')));
        f.click("btnSendSelfData");
        QCOMPARE(f.notices().notices.size(), 1);
        QCOMPARE(f.notices().notices[0].first, QStringLiteral("数据超过255字节，未发送！"));
    }

    // A paste longer than a line edit's usual limit stays whole and is refused whole.
    void editsKeepAnyLength() {
        WindowFixture f;
        QVERIFY(f.openPort());
        // 40000 is above QLineEdit's default maxLength of 32767, so the size check shows the limit
        // was raised for both edits.
        const QString longText(40000, QLatin1Char('1'));
        for (const char* name : {"edtSelfCmd", "edtSelfData"}) {
            auto* edit = f.find<QLineEdit>(name);
            edit->setText(longText);
            QCOMPARE(edit->text().size(), longText.size());
        }
        // Both the code and the data are oversized, yet only the data-length notice appears,
        // because that check comes first.
        f.click("btnSendSelfData");
        QCOMPARE(f.notices().notices.size(), 1);
        QCOMPARE(f.notices().notices[0].first, QStringLiteral("数据超过255字节，未发送！"));
        QVERIFY(f.received().isEmpty());
    }

    void overlongCodeIsRefusedNotOverrun() {
        WindowFixture f;
        QVERIFY(f.openPort());
        // The AA code in customCommands becomes one byte per two hex digits, so 1200 digits make
        // 600 bytes, beyond the 512-byte frame limit named in the notice.
        f.find<QLineEdit>("edtSelfCmd")->setText(QString(1200, QLatin1Char('A')));
        f.click("btnSendSelfData");
        QCOMPARE(f.notices().notices.size(), 1);
        QCOMPARE(f.notices().notices[0].first, QStringLiteral("命令帧超过512字节，未发送！"));
        QVERIFY(f.received().isEmpty());
    }

    void clearThenOneLine() {
        WindowFixture f;
        QVERIFY(f.openPort());
        f.click("btnSendSelfData");
        f.click("btnSendSelfData");
        QCOMPARE(f.logLines().size(), 2);
        // Clearing empties the log, and the next send starts it afresh with a single line.
        f.click("btnClearInfo");
        QVERIFY(f.logLines().isEmpty());
        f.click("btnSendSelfData");
        QCOMPARE(f.logLines().size(), 1);
    }

    void typedTextStaysAndTheNextLineFollowsIt() {
        WindowFixture f;
        QVERIFY(f.openPort());
        f.click("btnSendSelfData");
        auto* log = f.find<QPlainTextEdit>("edtShowInfo");
        // The log is editable, so a user can type into it between sends.
        QVERIFY(!log->isReadOnly());
        log->moveCursor(QTextCursor::End);
        QTest::keyClicks(log, QStringLiteral("note"));
        f.click("btnSendSelfData");
        const QStringList lines = f.logLines();
        QCOMPARE(lines.size(), 2);
        // The typed note opens the second line and the next entry follows it on that line. Entries
        // are therefore appended at the document's end, and the first one ended with a line break.
        QVERIFY(lines[1].startsWith(QStringLiteral("note")));
        QVERIFY(lines[1].contains(QStringLiteral(" 发送数据->:AA55036400AA0000C03DAF")));
    }

    void markupShowsAsTyped() {
        WindowFixture f;
        QVERIFY(f.openPort());
        f.find<QLineEdit>("edtSelfCmd")->setText(QStringLiteral("<b>"));
        f.find<QLineEdit>("edtSelfData")->setText(QStringLiteral("&amp;"));
        f.click("btnSendSelfData");
        // The code and data texts show literally, so the log inserts plain text and does not
        // interpret markup or entities.
        QVERIFY(f.logLines().value(0).contains(QStringLiteral("AA55036400<b>0002&amp;")));
    }

    void logScrollsToTheNewestLine() {
        WindowFixture f;
        QVERIFY(f.openPort());
        // Calls SendCommand directly, bypassing the buttons, to fill the log quickly.
        for (int i = 0; i < 60; ++i)
            f.window().sender().SendCommand("01", "");
        QScrollBar* bar = f.find<QPlainTextEdit>("edtShowInfo")->verticalScrollBar();
        // A positive maximum proves the 60 lines overflow the view, so a value equal to the
        // maximum means the view followed the newest line.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(f.logLines().size(), 60);
    }
};

// QTEST_MAIN supplies main; the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestSendLog)
#include "tst_sendlog.moc"
