/*
 * Drives the line rows and page transition buttons through the real window, with the port opened
 * by WindowFixture on a pty, and compares the bytes that reach the other end. The line buttons
 * send one frame per ticked row, from row 1 to row 4, with the 20 ms waits that the timing tests
 * measure. The cancel temporary button and the page mode buttons send a single frame and ignore
 * the ticks. Notices, log lines and received bytes are all checked, so a refused press must send
 * nothing, log nothing and show the expected message. Expected frames are either written out in
 * full or built with frame().
 */
#include "link/CommandFrame.h"
#include "link/CommandSender.h"
#include "link/HexText.h"
#include "support/Hex.h"
#include "support/WindowFixture.h"
#include "widgets/SpinEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

namespace {

// The bytes of one command frame, its CRC worked out by the tool's own frame builder.
QByteArray frame(const char* code, const char* spacedData) {
    // hexBytes parses the spaced data, BytesToHex turns it into the hex text that
    // BuildCommandFrame takes, and the finished frame comes back as raw bytes.
    return HexTextToBytes(BuildCommandFrame(code, BytesToHex(hexBytes(spacedData))));
}

QByteArray joined(const QByteArrayList& frames) {
    // Joins the frames in order with no separator, the way they arrive back to back on the port.
    return frames.join();
}

// Ticks exactly the listed lines and unticks the rest; numbers outside 1 to 4 have no effect.
void tickOnly(WindowFixture& f, std::initializer_list<int> lines) {
    const char* names[] = {"chkLine1", "chkLine2", "chkLine3", "chkLine4"};
    for (int n = 1; n <= 4; ++n)
        f.find<QCheckBox>(names[n - 1])
            ->setChecked(std::find(lines.begin(), lines.end(), n) != lines.end());
}

// Each pair is a message and its title, the form in which notices records them.
const QPair<QString, QString> TickLines{QStringLiteral("请勾选行号！^_^ 朕知道了！"),
                                        QStringLiteral("提示")};
const QPair<QString, QString> OpenPort{QStringLiteral("请打开串口！"),
                                       QStringLiteral("温馨提示：")};

} // namespace

// The line rows and the page transition group, pressed through the window on a real pty.
class TestShowText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void buttonsAtStart_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QByteArrayList>("frames");
        QTest::newRow("set ad") << QByteArray("btnSetAd")
                                << QByteArrayList{
                                       hexBytes("AA 55 03 64 00 25 00 0B 01 01 00 BB B6 D3 AD B9 "
                                                "E2 C1 D9 E3 47 AF"),
                                       hexBytes("AA 55 03 64 00 25 00 0B 02 01 00 B3 B5 C5 C6 CA "
                                                "B6 B1 F0 1D 7D AF"),
                                       hexBytes("AA 55 03 64 00 25 00 0B 03 01 00 D2 BB B3 B5 D2 "
                                                "BB B8 CB 06 F8 AF"),
                                       hexBytes("AA 55 03 64 00 25 00 0B 04 01 00 BC F5 CB D9 C2 "
                                                "FD D0 D0 15 A1 AF")};
        QTest::newRow("cancel ad")
            << QByteArray("btnCancelAd")
            << QByteArrayList{hexBytes("AA 55 03 64 00 25 00 03 01 01 00 E3 B5 AF"),
                              hexBytes("AA 55 03 64 00 25 00 03 02 01 00 E3 F1 AF"),
                              hexBytes("AA 55 03 64 00 25 00 03 03 01 00 23 CC AF"),
                              hexBytes("AA 55 03 64 00 25 00 03 04 01 00 E3 79 AF")};
        QTest::newRow("temporary")
            << QByteArray("btnLinShiMesg")
            << QByteArrayList{
                   hexBytes("AA 55 03 64 00 26 00 0C 01 02 01 00 BB B6 D3 AD B9 E2 C1 D9 90 54 AF"),
                   frame("26", "02 02 01 00 B3 B5 C5 C6 CA B6 B1 F0"),
                   frame("26", "03 02 01 00 D2 BB B3 B5 D2 BB B8 CB"),
                   hexBytes(
                       "AA 55 03 64 00 26 00 0C 04 02 01 00 BC F5 CB D9 C2 FD D0 D0 66 BB AF")};
        QTest::newRow("time-limited")
            << QByteArray("btnLinShiMesg2")
            << QByteArrayList{
                   hexBytes("AA 55 03 64 00 27 00 0C 01 02 01 00 BB B6 D3 AD B9 E2 C1 D9 00 05 AF"),
                   frame("27", "02 02 01 00 B3 B5 C5 C6 CA B6 B1 F0"),
                   frame("27", "03 02 01 00 D2 BB B3 B5 D2 BB B8 CB"),
                   hexBytes(
                       "AA 55 03 64 00 27 00 0C 04 02 01 00 BC F5 CB D9 C2 FD D0 D0 F6 EA AF")};
        QTest::newRow("no colour")
            << QByteArray("btnLinShiMsgNoColor")
            << QByteArrayList{
                   hexBytes("AA 55 03 64 00 20 00 0A 01 02 BB B6 D3 AD B9 E2 C1 D9 B8 72 AF"),
                   frame("20", "02 02 B3 B5 C5 C6 CA B6 B1 F0"),
                   frame("20", "03 02 D2 BB B3 B5 D2 BB B8 CB"),
                   hexBytes("AA 55 03 64 00 20 00 0A 04 02 BC F5 CB D9 C2 FD D0 D0 47 94 AF")};
        // The cancel temporary button and the two page mode buttons send one frame each.
        QTest::newRow("cancel temporary")
            << QByteArray("btnCancelLinShiText")
            << QByteArrayList{hexBytes("AA 55 03 64 00 21 00 00 DF 99 AF")};
        QTest::newRow("advertisement mode")
            << QByteArray("btnSetAdvPageStyle")
            << QByteArrayList{hexBytes("AA 55 03 64 00 51 00 02 01 00 33 22 AF")};
        QTest::newRow("temporary mode")
            << QByteArray("btnSetLinShiPageStyle")
            << QByteArrayList{hexBytes("AA 55 03 64 00 52 00 02 01 00 33 11 AF")};
    }
    void buttonsAtStart() {
        QFETCH(QByteArray, button);
        QFETCH(QByteArrayList, frames);
        WindowFixture f;
        QVERIFY(f.openPort());
        f.click(button.constData());
        // received returns only the bytes that came through the pty since it was last read, and
        // they must match all the frames in order.
        QCOMPARE(spacedHex(f.received()), spacedHex(joined(frames)));
        const QStringList lines = f.logLines();
        // There is one log line for each frame sent.
        QCOMPARE(lines.size(), frames.size());
        for (int i = 0; i < frames.size(); ++i)
            QVERIFY2(lines[i].endsWith(QString::fromLatin1(BytesToHex(frames[i]))),
                     qPrintable(lines[i]));
        QVERIFY(f.notices().notices.isEmpty());
        QVERIFY(f.notices().errors.isEmpty());
    }

    void onlyRowThreeTicked() {
        WindowFixture f;
        QVERIFY(f.openPort());
        tickOnly(f, {3});
        QElapsedTimer clock;
        qint64 sentAt = -1;
        // frameLogged fires once per frame sent, so sentAt keeps the time of the last frame.
        connect(&f.window().sender(), &CommandSender::frameLogged, this,
                [&] { sentAt = clock.nsecsElapsed(); });
        clock.start();
        f.click("btnSetAd");
        QCOMPARE(spacedHex(f.received()),
                 QByteArray("AA 55 03 64 00 25 00 0B 03 01 00 D2 BB B3 B5 D2 BB B8 CB 06 F8 AF"));
        // nsecsElapsed counts nanoseconds from the click, so 20'000'000 is 20 ms.
        QVERIFY2(sentAt >= 20'000'000, "a ticked row 3 waits even when nothing went before it");
        QVERIFY(f.notices().notices.isEmpty());
    }

    void rowsOneAndFour() {
        WindowFixture f;
        QVERIFY(f.openPort());
        tickOnly(f, {1, 4});
        QElapsedTimer clock;
        QList<qint64> sentAt;
        connect(&f.window().sender(), &CommandSender::frameLogged, this,
                [&] { sentAt << clock.nsecsElapsed(); });
        clock.start();
        f.click("btnLinShiMesg");
        QCOMPARE(spacedHex(f.received()),
                 spacedHex(hexBytes("AA 55 03 64 00 26 00 0C 01 02 01 00 BB B6 D3 AD B9 E2 C1 "
                                    "D9 90 54 AF"
                                    "AA 55 03 64 00 26 00 0C 04 02 01 00 BC F5 CB D9 C2 FD D0 "
                                    "D0 66 BB AF")));
        // Rows 2 and 3 are skipped entirely, which leaves two frames with one time each.
        QCOMPARE(sentAt.size(), 2);
        QVERIFY2(sentAt[1] - sentAt[0] >= 20'000'000, "line 4 waits 20 ms before it goes");
        QVERIFY(f.notices().notices.isEmpty());
    }

    void noRowTicked_data() {
        QTest::addColumn<QByteArray>("button");
        for (const char* b :
             {"btnSetAd", "btnCancelAd", "btnLinShiMesg", "btnLinShiMesg2", "btnLinShiMsgNoColor"})
            QTest::newRow(b) << QByteArray(b);
    }
    void noRowTicked() {
        QFETCH(QByteArray, button);
        WindowFixture f;
        QVERIFY(f.openPort());
        // With every tick cleared, each line button refuses with the TickLines notice before it
        // sends anything.
        tickOnly(f, {});
        f.click(button.constData());
        // There is exactly one notice, not one per row.
        QCOMPARE(f.notices().notices, QList{TickLines});
        QVERIFY(f.received().isEmpty());
        QVERIFY(f.logLines().isEmpty());
    }

    // The tick boxes belong to the line buttons only.
    void singleFrameButtonsIgnoreTheTicks_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("cancel temporary")
            << QByteArray("btnCancelLinShiText") << hexBytes("AA 55 03 64 00 21 00 00 DF 99 AF");
        QTest::newRow("advertisement mode") << QByteArray("btnSetAdvPageStyle")
                                            << hexBytes("AA 55 03 64 00 51 00 02 01 00 33 22 AF");
        QTest::newRow("temporary mode") << QByteArray("btnSetLinShiPageStyle")
                                        << hexBytes("AA 55 03 64 00 52 00 02 01 00 33 11 AF");
    }
    void singleFrameButtonsIgnoreTheTicks() {
        QFETCH(QByteArray, button);
        QFETCH(QByteArray, frame);
        WindowFixture f;
        QVERIFY(f.openPort());
        // Two passes, one with no ticks and one with rows 2 and 3 ticked, must give the same
        // frame.
        for (auto ticks : {std::initializer_list<int>{}, {2, 3}}) {
            tickOnly(f, ticks);
            f.click(button.constData());
            // received is read after each click, so each pass compares a single frame.
            QCOMPARE(spacedHex(f.received()), spacedHex(frame));
        }
        QVERIFY(f.notices().notices.isEmpty());
    }

    void portClosed_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<int>("reminders");
        for (const char* b :
             {"btnSetAd", "btnCancelAd", "btnLinShiMesg", "btnLinShiMesg2", "btnLinShiMsgNoColor"})
            QTest::newRow(b) << QByteArray(b) << 4;
        for (const char* b : {"btnCancelLinShiText", "btnSetAdvPageStyle", "btnSetLinShiPageStyle"})
            QTest::newRow(b) << QByteArray(b) << 1;
    }
    void portClosed() {
        QFETCH(QByteArray, button);
        QFETCH(int, reminders);
        // openPort is not called, so the port stays closed.
        WindowFixture f;
        f.click(button.constData());
        // A list of reminders copies of the OpenPort pair.
        const QList<QPair<QString, QString>> expected(reminders, OpenPort);
        QCOMPARE(f.notices().notices, expected);
        QVERIFY(f.logLines().isEmpty());
        QVERIFY(f.received().isEmpty());
    }

    // Row 1 alone, changed as the operator would; the frame holds what the row shows.
    void rowAsTyped_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("typedTime"); // empty: left as it is
        QTest::addColumn<QByteArray>("frame");
        auto row = [](const char* tag, const char* button, const char* text, const char* color,
                      const char* time, const char* code, const char* data) {
            QTest::newRow(tag) << QByteArray(button) << QString::fromUtf8(text)
                               << QString::fromUtf8(color) << QString::fromUtf8(time)
                               << frame(code, data);
        };
        // With empty text, the data holds only its fixed bytes.
        row("set ad, empty text", "btnSetAd", "", "红", "", "25", "01 01 00");
        row("cancel ad", "btnCancelAd", "", "红", "", "25", "01 01 00");
        row("temporary, empty text", "btnLinShiMesg", "", "红", "", "26", "01 02 01 00");
        row("no colour, empty text", "btnLinShiMsgNoColor", "", "红", "", "20", "01 02");
        // The typed colour 蓝 is not an item and goes out as 00, and the text A goes out as 41.
        row("colour typed, not in the list", "btnSetAd", "A", "蓝", "", "25", "01 00 00 41");
        // The typed 黄 matches the third item and gives 03.
        row("colour typed, one of the items", "btnLinShiMesg2", "", "黄", "", "27", "01 02 03 00");
        row("no colour never reads the colour", "btnLinShiMsgNoColor", "A", "蓝", "", "20",
            "01 02 41");
        row("time 0", "btnLinShiMesg", "", "红", "0", "26", "01 00 01 00");
        row("time 100", "btnLinShiMesg", "", "红", "100", "26", "01 64 01 00");
        // A typed 150 is held at the maximum of 100, which is sent as 64.
        row("time above the range", "btnLinShiMesg2", "", "红", "150", "27", "01 64 01 00");
        // An emptied time box goes out as 0.
        row("time emptied", "btnLinShiMsgNoColor", "", "红", "-", "20", "01 00");
        // Set ad carries no time byte, so 77 leaves no trace, and 绿 gives 02.
        row("advertisement carries no time", "btnSetAd", "", "绿", "77", "25", "01 02 00");
    }
    void rowAsTyped() {
        QFETCH(QByteArray, button);
        QFETCH(QString, text);
        QFETCH(QString, color);
        QFETCH(QString, typedTime);
        QFETCH(QByteArray, frame);
        WindowFixture f;
        QVERIFY(f.openPort());
        tickOnly(f, {1});
        f.find<QLineEdit>("edtLine1")->setText(text);
        // setEditText types into the editable box without choosing an item, as an operator would.
        f.find<QComboBox>("cbbLine1Color")->setEditText(color);
        if (!typedTime.isEmpty()) {
            auto* time = f.find<SpinEdit>("seLine1Time");
            time->setFocus();
            // Selecting all and pressing Backspace empties the box, so the typed digits replace
            // the start value of 2.
            time->selectAll();
            QTest::keyClick(time, Qt::Key_Backspace);
            if (typedTime != QLatin1String("-")) // "-": left empty
                QTest::keyClicks(time, typedTime);
        }
        f.click(button.constData());
        QCOMPARE(spacedHex(f.received()), spacedHex(frame));
        QVERIFY(f.notices().notices.isEmpty());
    }

    // The same rows pressed with 0x26 and 0x27 differ in the code byte and the CRC only.
    void temporaryVariantsDifferInTheCodeAlone() {
        WindowFixture f;
        QVERIFY(f.openPort());
        tickOnly(f, {2});
        f.click("btnLinShiMesg");
        // received gives only the row 2 frame from the first click.
        const QByteArray plain = f.received();
        f.click("btnLinShiMesg2");
        const QByteArray limited = f.received();
        QCOMPARE(plain.size(), limited.size());
        QCOMPARE(plain[5], '\x26');
        QCOMPARE(limited[5], '\x27');
        // mid(6, size - 9) drops the first six bytes, up to and including the code, and the last
        // three, where the CRC sits, so what remains must be equal.
        QCOMPARE(plain.mid(6, plain.size() - 9), limited.mid(6, limited.size() - 9));
    }

    void textTooLongForAFrame() {
        WindowFixture f;
        QVERIFY(f.openPort());
        tickOnly(f, {1, 2});
        f.find<QLineEdit>("edtLine1")->setText(QString(126, QChar(u'车'))); // 252 bytes: fits
        f.find<QLineEdit>("edtLine2")->setText(QString(253, QLatin1Char('x')));
        f.click("btnSetAd");
        QCOMPARE(f.received().size(), 255 + 11);
        QCOMPARE(f.notices().notices.size(), 1);
        QCOMPARE(f.notices().notices[0].first, QStringLiteral("数据超过255字节，未发送！"));
    }

    // Each item, picked from the list, sends the code printed at its start.
    void everyModePicked() {
        WindowFixture f;
        QVERIFY(f.openPort());
        auto* modes = f.find<QComboBox>("cbbPageStyle");
        QCOMPARE(modes->count(), 20);
        for (int i = 0; i < modes->count(); ++i) {
            modes->setCurrentIndex(i);
            QCOMPARE(modes->lineEdit()->cursorPosition(), 0); // the code stays in sight
            // Characters 2 and 3 of each item are the two hex digits after 0x, which become the
            // mode byte.
            const QByteArray code = modes->itemText(i).mid(2, 2).toLatin1();
            f.click("btnSetLinShiPageStyle");
            // The line byte is 01 because cbbLineNo stays at its first item.
            QCOMPARE(spacedHex(f.received()),
                     spacedHex(frame("52", QByteArray("01 " + code).constData())));
        }
        QVERIFY(f.notices().notices.isEmpty());
    }

    void pageStyleAsTyped_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("frame"); // empty: nothing goes out
        auto row = [](const char* tag, const char* button, const char* line, const char* mode,
                      const QByteArray& frame) {
            QTest::newRow(tag) << QByteArray(button) << QString::fromUtf8(line)
                               << QString::fromUtf8(mode) << frame;
        };
        row("line 3 still page", "btnSetAdvPageStyle", "第三行", "0x13:定屏模式 ",
            hexBytes("AA 55 03 64 00 51 00 02 03 13 4E D2 AF"));
        row("line 2 wipe left", "btnSetLinShiPageStyle", "第二行", "0x0A:左画刷(清除)        ",
            hexBytes("AA 55 03 64 00 52 00 02 02 0A 75 31 AF"));
        row("line 4 page switch", "btnSetAdvPageStyle", "第四行", "0x11:页切换模式          ",
            hexBytes("AA 55 03 64 00 51 00 02 04 11 FA 72 AF"));
        row("line typed, none of the items", "btnSetAdvPageStyle", "第5行",
            "0x00:从右往左滚动模式    ", frame("51", "00 00"));
        // Without its trailing blanks the mode matches no item, so nothing is sent.
        row("mode without its blanks", "btnSetAdvPageStyle", "第一行", "0x01:下翻页(移动)", {});
        row("mode emptied", "btnSetLinShiPageStyle", "第一行", "", {});
    }
    void pageStyleAsTyped() {
        QFETCH(QByteArray, button);
        QFETCH(QString, line);
        QFETCH(QString, mode);
        QFETCH(QByteArray, frame);
        WindowFixture f;
        QVERIFY(f.openPort());
        f.find<QComboBox>("cbbLineNo")->setEditText(line);
        f.find<QComboBox>("cbbPageStyle")->setEditText(mode);
        f.click(button.constData());
        QCOMPARE(spacedHex(f.received()), spacedHex(frame));
        // A refused mode gives one notice and leaves the log empty.
        if (frame.isEmpty()) {
            QCOMPARE(f.notices().notices,
                     QList{qMakePair(QStringLiteral("请选择换页模式！"), QStringLiteral("提示"))});
            QVERIFY(f.logLines().isEmpty());
        } else {
            QVERIFY(f.notices().notices.isEmpty());
        }
    }

    void changingTheModeSendsNothing() {
        WindowFixture f;
        QVERIFY(f.openPort());
        auto* modes = f.find<QComboBox>("cbbPageStyle");
        // Picking items, including the last one, and typing into the box must send nothing; only
        // the two page mode buttons send.
        modes->setCurrentIndex(5);
        modes->setCurrentIndex(19);
        modes->setFocus();
        QTest::keyClicks(modes, QStringLiteral("x"));
        QVERIFY(f.received().isEmpty());
        QVERIFY(f.logLines().isEmpty());
        QVERIFY(f.notices().notices.isEmpty());
        QVERIFY(f.notices().errors.isEmpty());
    }
};

QTEST_MAIN(TestShowText)
#include "tst_showtext.moc"
