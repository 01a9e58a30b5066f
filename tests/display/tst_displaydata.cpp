/*
 * Checks the data and framing of the line row and page transition commands without building a
 * window. LineCommandCode picks the command code for a LineCommand, LineCommandData turns a
 * LineRow into hex text, and frameBytes wraps both with BuildCommandFrame so that whole frames can
 * be compared byte for byte. PageStyleData turns a line caption and a mode item into optional hex
 * text, and gives no value when the mode is not an exact item. Each comparison goes through
 * spacedHex so that a failure prints readable hex on both sides.
 */
#include "display/LineData.h"
#include "display/PageStyleData.h"
#include "link/CommandFrame.h"
#include "link/HexText.h"
#include "protocol/Codepage936.h"
#include "support/Hex.h"

#include <QTest>

// Registers LineCommand with the meta-type system so it can serve as a QTest data column and come
// back out through QFETCH.
Q_DECLARE_METATYPE(LineCommand)

namespace {

// The bytes SendCommand would write for this code and data.
QByteArray frameBytes(QByteArrayView code, QByteArrayView data) {
    // BuildCommandFrame works on hex text, so its result is turned back into raw bytes to compare
    // with the hexBytes tables.
    return HexTextToBytes(BuildCommandFrame(code, data));
}

} // namespace

// The data of the line row and page transition commands, and the frames around it.
class TestDisplayData : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every frame worked out for the start values: colour "红", time 2, the four start texts.
    void lineFramesAtStart_data() {
        QTest::addColumn<LineCommand>("command");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("frame");
        const QString texts[] = {QStringLiteral("欢迎光临"), QStringLiteral("车牌识别"),
                                 QStringLiteral("一车一杆"), QStringLiteral("减速慢行")};
        auto row = [&](const char* tag, LineCommand command, int line, const char* frame) {
            QTest::newRow(tag) << command << line << texts[line - 1] << hexBytes(frame);
        };
        using C = LineCommand;
        // As the lineData rows show, set ad data is the line, the colour, a zero byte and then the
        // text in code page 936. Here that is 01 01 00 followed by eight bytes for the four
        // characters.
        row("set ad 1", C::SetAd, 1,
            "AA 55 03 64 00 25 00 0B 01 01 00 BB B6 D3 AD B9 E2 C1 D9 E3 47 AF");
        row("set ad 2", C::SetAd, 2,
            "AA 55 03 64 00 25 00 0B 02 01 00 B3 B5 C5 C6 CA B6 B1 F0 1D 7D AF");
        row("set ad 3", C::SetAd, 3,
            "AA 55 03 64 00 25 00 0B 03 01 00 D2 BB B3 B5 D2 BB B8 CB 06 F8 AF");
        row("set ad 4", C::SetAd, 4,
            "AA 55 03 64 00 25 00 0B 04 01 00 BC F5 CB D9 C2 FD D0 D0 15 A1 AF");
        // Cancel ad data holds only 01 00 after the line, so the row's text never reaches these
        // frames.
        row("cancel ad 1", C::CancelAd, 1, "AA 55 03 64 00 25 00 03 01 01 00 E3 B5 AF");
        row("cancel ad 2", C::CancelAd, 2, "AA 55 03 64 00 25 00 03 02 01 00 E3 F1 AF");
        row("cancel ad 3", C::CancelAd, 3, "AA 55 03 64 00 25 00 03 03 01 00 23 CC AF");
        row("cancel ad 4", C::CancelAd, 4, "AA 55 03 64 00 25 00 03 04 01 00 E3 79 AF");
        // Temporary and time-limited data put the time byte, 02 here, right after the line.
        row("temporary 1", C::LinShiMesg, 1,
            "AA 55 03 64 00 26 00 0C 01 02 01 00 BB B6 D3 AD B9 E2 C1 D9 90 54 AF");
        row("temporary 4", C::LinShiMesg, 4,
            "AA 55 03 64 00 26 00 0C 04 02 01 00 BC F5 CB D9 C2 FD D0 D0 66 BB AF");
        row("time-limited 1", C::LinShiMesg2, 1,
            "AA 55 03 64 00 27 00 0C 01 02 01 00 BB B6 D3 AD B9 E2 C1 D9 00 05 AF");
        row("time-limited 4", C::LinShiMesg2, 4,
            "AA 55 03 64 00 27 00 0C 04 02 01 00 BC F5 CB D9 C2 FD D0 D0 F6 EA AF");
        // The no-colour command drops both the colour and the zero byte, which leaves the line,
        // the time and the text.
        row("no colour 1", C::LinShiMsgNoColor, 1,
            "AA 55 03 64 00 20 00 0A 01 02 BB B6 D3 AD B9 E2 C1 D9 B8 72 AF");
        row("no colour 4", C::LinShiMsgNoColor, 4,
            "AA 55 03 64 00 20 00 0A 04 02 BC F5 CB D9 C2 FD D0 D0 47 94 AF");
    }
    void lineFramesAtStart() {
        QFETCH(LineCommand, command);
        QFETCH(int, line);
        QFETCH(QString, text);
        QFETCH(QByteArray, frame);
        // Every row shares colour 红 and time 2, so only the line number and its start text vary.
        const LineRow row{line, QStringLiteral("红"), 2, text};
        QCOMPARE(spacedHex(frameBytes(LineCommandCode(command), LineCommandData(command, row))),
                 spacedHex(frame));
    }

    void cancelTemporaryMessagesFrame() {
        // With no data the frame is 11 bytes long, which is the fixed size every frame adds to its
        // data.
        QCOMPARE(spacedHex(frameBytes(CancelLinShiTextCode, {})),
                 QByteArray("AA 55 03 64 00 21 00 00 DF 99 AF"));
    }

    void lineData_data() {
        QTest::addColumn<LineCommand>("command");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("color");
        QTest::addColumn<int>("time");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("data");
        auto row = [](const char* tag, LineCommand command, int line, const char* color, int time,
                      const char* text, const char* data) {
            QTest::newRow(tag) << command << line << QString::fromUtf8(color) << time
                               << QString::fromUtf8(text) << hexBytes(data);
        };
        using C = LineCommand;
        row("row 3 green 100 ABC", C::LinShiMesg, 3, "绿", 100, "ABC", "03 64 02 00 41 42 43");
        // 黄 maps to 03, and set ad leaves the time out, so time 2 does not appear.
        row("row 2 yellow A1", C::SetAd, 2, "黄", 2, "A1", "02 03 00 41 31");
        row("set ad, empty text", C::SetAd, 1, "红", 2, "", "01 01 00");
        // Neither the text ABC nor time 9 leaves any trace in the cancel data.
        row("cancel ad, text and time unread", C::CancelAd, 1, "红", 9, "ABC", "01 01 00");
        row("temporary, empty text", C::LinShiMesg, 1, "红", 2, "", "01 02 01 00");
        row("time-limited, empty text", C::LinShiMesg2, 1, "红", 2, "", "01 02 01 00");
        row("no colour, empty text", C::LinShiMsgNoColor, 1, "红", 2, "", "01 02");
        row("no colour, colour unread", C::LinShiMsgNoColor, 1, "蓝", 2, "A", "01 02 41");
        // A colour other than 红, 绿 or 黄 is sent as 00 rather than refused.
        row("colour not in the list", C::SetAd, 1, "蓝", 2, "A", "01 00 00 41");
        // The colour is matched whole, so a trailing blank turns 绿 into an unknown colour, which
        // gives 00.
        row("colour with a blank", C::LinShiMesg, 1, "绿 ", 2, "", "01 02 00 00");
        row("colour emptied", C::SetAd, 4, "", 2, "", "04 00 00");
        // Time 0 still goes out as a byte of its own.
        row("time 0", C::LinShiMesg, 1, "红", 0, "", "01 00 01 00");
        row("time 100", C::LinShiMsgNoColor, 2, "红", 100, "", "02 64");
        row("blanks kept", C::SetAd, 1, "红", 2, " A ", "01 01 00 20 41 20");
        row("mixed text", C::LinShiMsgNoColor, 3, "红", 15, "车A", "03 0F B3 B5 41");
    }
    void lineData() {
        QFETCH(LineCommand, command);
        QFETCH(int, line);
        QFETCH(QString, color);
        QFETCH(int, time);
        QFETCH(QString, text);
        QFETCH(QByteArray, data);
        // Brace-initialises LineRow in the order line, colour, time, text, the same order
        // lineFramesAtStart uses.
        QCOMPARE(spacedHex(HexTextToBytes(LineCommandData(command, {line, color, time, text}))),
                 spacedHex(data));
    }

    void pageStyleFrames_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("frame");
        auto row = [](const char* tag, const char* code, const char* line, const char* mode,
                      const char* frame) {
            QTest::newRow(tag) << QByteArray(code) << QString::fromUtf8(line)
                               << QString::fromUtf8(mode) << hexBytes(frame);
        };
        // Mode items carry trailing blanks and must be passed exactly as listed. The data is then
        // the line index followed by the mode code.
        row("advertisement at start", AdvPageStyleCode, "第一行", "0x00:从右往左滚动模式    ",
            "AA 55 03 64 00 51 00 02 01 00 33 22 AF");
        row("temporary at start", LinShiPageStyleCode, "第一行", "0x00:从右往左滚动模式    ",
            "AA 55 03 64 00 52 00 02 01 00 33 11 AF");
        row("line 3 still page", AdvPageStyleCode, "第三行", "0x13:定屏模式 ",
            "AA 55 03 64 00 51 00 02 03 13 4E D2 AF");
        row("line 2 wipe left", LinShiPageStyleCode, "第二行", "0x0A:左画刷(清除)        ",
            "AA 55 03 64 00 52 00 02 02 0A 75 31 AF");
        row("line 4 page switch", AdvPageStyleCode, "第四行", "0x11:页切换模式          ",
            "AA 55 03 64 00 51 00 02 04 11 FA 72 AF");
    }
    void pageStyleFrames() {
        QFETCH(QByteArray, code);
        QFETCH(QString, line);
        QFETCH(QString, mode);
        QFETCH(QByteArray, frame);
        // A mode that is not an exact item gives no value, and QVERIFY then ends the row so that
        // *data is never read empty.
        const std::optional<QByteArray> data = PageStyleData(line, mode);
        QVERIFY(data);
        QCOMPARE(spacedHex(frameBytes(code, *data)), spacedHex(frame));
    }

    // The lookup compares whole texts, so each item must be exact to the last blank.
    void everyModeItemCarriesItsCode() {
        const QStringList& items = PageStyleItems();
        // Twenty modes, with codes 0x00 to 0x13.
        QCOMPARE(items.size(), 20);
        for (int i = 0; i < items.size(); ++i) {
            const QString& item = items[i];
            // IntToHex is expected to give two upper-case digits, so item 10 starts with 0x0A:.
            QCOMPARE(item.left(5),
                     QStringLiteral("0x") + QString::fromLatin1(IntToHex(quint32(i))) + u':');
            // Every item pads to 25 bytes in code page 936 except the last, 0x13:定屏模式 with one
            // blank, which is 14 bytes.
            QCOMPARE(ToCp936(item).size(), i == 19 ? 14 : 25);
            // value_or with a marker makes a failed lookup show up as a mismatch rather than as an
            // empty string.
            QCOMPARE(PageStyleData(QStringLiteral("第一行"), item).value_or("none"),
                     "01" + IntToHex(quint32(i)));
        }
        QVERIFY(items[18].endsWith(QStringLiteral("模式")));
        QVERIFY(items[19].endsWith(QStringLiteral("模式 ")));
    }

    void pageStyleLookups_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("data"); // empty: nothing is sent
        auto row = [](const char* tag, const char* line, const char* mode, const char* data) {
            QTest::newRow(tag) << QString::fromUtf8(line) << QString::fromUtf8(mode)
                               << QByteArray(data);
        };
        // A line caption that is not in the list gives line byte 00, and the mode is still sent.
        row("line not in the list", "第五行", "0x01:下翻页(移动)        ", "0001");
        row("line emptied", "", "0x13:定屏模式 ", "0013");
        // The mode is compared without regard to letter case, but the blanks must match, as the
        // next rows show.
        row("letter case ignored", "第二行", "0X0a:左画刷(清除)        ", "020A");
        row("mode without its blanks", "第一行", "0x01:下翻页(移动)", "");
        row("mode with one blank too many", "第一行", "0x13:定屏模式  ", "");
        // An empty mode and a bare code both fail the lookup and give no value.
        row("mode emptied", "第一行", "", "");
        row("mode code alone", "第一行", "0x05", "");
    }
    void pageStyleLookups() {
        QFETCH(QString, line);
        QFETCH(QString, mode);
        QFETCH(QByteArray, data);
        // A failed lookup becomes an empty QByteArray, which matches the rows with empty data.
        QCOMPARE(PageStyleData(line, mode).value_or(QByteArray()), data);
    }
};

// QTEST_GUILESS_MAIN runs without a GUI application because no widget is built here.
QTEST_GUILESS_MAIN(TestDisplayData)
#include "tst_displaydata.moc"
