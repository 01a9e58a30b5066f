/*
 * Checks the board-control data builders without widgets or an application object. Each builder
 * returns upper-case hex text, or a VoiceData that holds such text with a send flag and a refusal.
 * The tests turn that text into bytes with HexTextToBytes and compare both sides as spaced hex, so
 * a mismatch prints readable bytes. Worked rows wrap the data in BuildCommandFrame and match whole
 * frames, while other rows check the data bytes alone. The remaining tests pin the prompt codes,
 * the refusals and the error thrown for text that is no number.
 */
#include "common/Convert.h"
#include "control/ControlData.h"
#include "link/CommandFrame.h"
#include "link/HexText.h"
#include "support/Hex.h"

#include <QTest>

// Registered so the refusals_data column can hold a VoiceData, as addColumn and QFETCH need a
// declared metatype.
Q_DECLARE_METATYPE(VoiceData)

// The data of the board-control commands, checked as the whole frames the board receives.
class TestControlData : public QObject {
    Q_OBJECT

    static QDateTime at(int y, int mo, int d, int h, int mi, int s) {
        // Every clock row builds its moment here, so the expected bytes follow from the given
        // fields alone.
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
    }

private Q_SLOTS:
    void workedFrames_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("frame");
        // Only the expected frame is turned into raw bytes here; the data column stays in the
        // builders' own hex-text form.
        auto row = [](const char* tag, const char* code, const QByteArray& data,
                      const char* frame) {
            QTest::newRow(tag) << QByteArray(code) << data << hexBytes(frame);
        };
        using namespace ControlCode;
        // The clock data is year within the century, month, day, hour, minute and second, one byte
        // each: 2024-05-17 13:45:09 gives 18 05 11 0D 2D 09, as seen inside the frame.
        row("clock 2024-05-17 13:45:09", SetClock, SetClockData(at(2024, 5, 17, 13, 45, 9)),
            "AA 55 03 64 00 10 00 06 18 05 11 0D 2D 09 02 FA AF");
        row("clock 2025-12-31 23:59:59", SetClock, SetClockData(at(2025, 12, 31, 23, 59, 59)),
            "AA 55 03 64 00 10 00 06 19 0C 1F 17 3B 3B A5 5F AF");
        row("query clock", QueryClock, "", "AA 55 03 64 00 07 00 00 18 90 AF");
        row("clock line 1 red", ClockLine, ClockLineData(1, QStringLiteral("红")),
            "AA 55 03 64 00 F6 00 02 01 01 39 A5 AF");
        row("clock line 4 yellow", ClockLine, ClockLineData(4, QStringLiteral("黄")),
            "AA 55 03 64 00 F6 00 02 04 03 35 04 AF");
        // The light and drive-mode rows take ready-made data constants from ControlData instead of
        // a builder.
        row("green light", SignalLight, ControlData::GreenLight,
            "AA 55 03 64 00 12 00 01 01 95 4A AF");
        row("red light", SignalLight, ControlData::RedLight, "AA 55 03 64 00 12 00 01 00 55 1B AF");
        row("query version", QueryVersion, "", "AA 55 03 64 00 01 00 00 18 18 AF");
        row("volume 10", Volume, VolumeData(10), "AA 55 03 64 00 F0 00 01 0A D5 2C AF");
        row("volume 0", Volume, VolumeData(0), "AA 55 03 64 00 F0 00 01 00 D7 0C AF");
        row("constant current", DriveMode, ControlData::ConstantCurrent,
            "AA 55 03 64 00 F5 00 01 00 82 0C AF");
        row("constant voltage", DriveMode, ControlData::ConstantVoltage,
            "AA 55 03 64 00 F5 00 01 01 42 5D AF");
        // Plate rows use only the .data of the VoiceData: the plate's bytes as they are, then the
        // prompt's one-based place in PromptVoiceItems, so 欢迎光临 gives 01.
        row("plate and welcome", PlayVoice,
            PlateVoiceData(QStringLiteral("粤B12345"), QStringLiteral("欢迎光临")).data,
            "AA 55 03 64 00 22 00 09 D4 C1 42 31 32 33 34 35 01 EC 6E AF");
        row("code 100", PlayVoice, CodeVoiceData(QStringLiteral("100")).data,
            "AA 55 03 64 00 22 00 01 64 7A 5F AF");
        row("code 1", PlayVoice, CodeVoiceData(QStringLiteral("1")).data,
            "AA 55 03 64 00 22 00 01 01 65 4F AF");
        // A run lists every code from the first number to the last inclusive, one byte each; when
        // the first is larger, as in 10 to 1, the data is empty.
        row("run 1 to 10", PlayVoice, RunVoiceData(1, 10),
            "AA 55 03 64 00 22 00 0A 01 02 03 04 05 06 07 08 09 0A 0F 00 AF");
        row("run 10 to 1", PlayVoice, RunVoiceData(10, 1), "AA 55 03 64 00 22 00 00 DF DD AF");
    }
    void workedFrames() {
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, frame);
        // BuildCommandFrame returns hex text, so it is turned into bytes before both sides are
        // spaced for the comparison.
        QCOMPARE(spacedHex(HexTextToBytes(BuildCommandFrame(code, data))), spacedHex(frame));
    }

    // Data for moments and values that have no worked frame of their own.
    void otherData_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("expected");
        auto row = [](const char* tag, const QByteArray& data, const char* expected) {
            QTest::newRow(tag) << data << hexBytes(expected);
        };
        row("just after midnight", SetClockData(at(2024, 1, 5, 0, 0, 7)), "18 01 05 00 00 07");
        // Only the year within the century is kept: 2100 wraps to 00 and 2099 gives 63.
        row("year 2100", SetClockData(at(2100, 3, 1, 8, 0, 0)), "00 03 01 08 00 00");
        row("year 2099", SetClockData(at(2099, 12, 31, 23, 59, 59)), "63 0C 1F 17 3B 3B");
        row("clock line 0", ClockLineData(0, QStringLiteral("红")), "00 01");
        row("green", ClockLineData(2, QStringLiteral("绿")), "02 02");
        row("colour not in the list", ClockLineData(1, QStringLiteral("蓝")), "01 00");
        row("colour with a blank", ClockLineData(1, QStringLiteral("红 ")), "01 00");
        row("volume 5", VolumeData(5), "05");
        row("full car park",
            PlateVoiceData(QStringLiteral("粤B12345"), QStringLiteral("车位已满")).data,
            "D4 C1 42 31 32 33 34 35 0A");
        // The prompt code follows the plate directly, and blanks and lower-case letters in the
        // plate pass through unchanged.
        row("one-letter plate",
            PlateVoiceData(QStringLiteral("A"), QStringLiteral("欢迎光临")).data, "41 01");
        row("plate of blanks",
            PlateVoiceData(QStringLiteral("  "), QStringLiteral("一路平安")).data, "20 20 02");
        row("lower-case plate kept",
            PlateVoiceData(QStringLiteral(" b1 "), QStringLiteral("请等待人工确认")).data,
            "20 62 31 20 03");
        row("code 0", CodeVoiceData(QStringLiteral("0")).data, "00");
        row("code 255", CodeVoiceData(QStringLiteral("255")).data, "FF");
        // A leading plus sign is read as part of the decimal number.
        row("code with a plus sign", CodeVoiceData(QStringLiteral("+7")).data, "07");
        row("run 5 to 5", RunVoiceData(5, 5), "05");
    }
    void otherData() {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, expected);
        QCOMPARE(spacedHex(HexTextToBytes(data)), spacedHex(expected));
        // This second check makes every builder emit upper-case hex text.
        QCOMPARE(data, data.toUpper());
    }

    void runOfAllCodes() {
        // 1 to 119 covers every code the run spin boxes allow, and each byte equals its position
        // plus one.
        const QByteArray bytes = HexTextToBytes(RunVoiceData(1, 119));
        QCOMPARE(bytes.size(), 119);
        for (int i = 0; i < bytes.size(); ++i)
            QCOMPARE(quint8(bytes[i]), quint8(i + 1));
    }

    void everyPromptHasItsCode() {
        const QStringList prompts = PromptVoiceItems();
        // The prompt list holds ten entries, and its order fixes each prompt's code as its
        // one-based index.
        QCOMPARE(prompts.size(), 10);
        for (int i = 0; i < prompts.size(); ++i) {
            const VoiceData v = PlateVoiceData(QStringLiteral("A"), prompts[i]);
            QVERIFY(v.send);
            QCOMPARE(v.data, QByteArray("41") + IntToHex(quint32(i + 1)));
        }
    }

    // Presses that send nothing: the refusal's text, empty when nothing is shown.
    void refusals_data() {
        QTest::addColumn<VoiceData>("voice");
        QTest::addColumn<QString>("refusal");
        auto row = [](const char* tag, const VoiceData& v, const QString& refusal) {
            QTest::newRow(tag) << v << refusal;
        };
        const QString welcome = QStringLiteral("欢迎光临");
        // An empty plate refuses silently before the prompt is checked: the second row has no
        // listed prompt and still an empty refusal.
        row("empty plate", PlateVoiceData(QString(), welcome), QString());
        row("empty plate, no prompt", PlateVoiceData(QString(), QStringLiteral("x")), QString());
        // A prompt must match a list item exactly. A shortened, emptied or blank-padded prompt
        // gives NoPrompt.
        row("prompt not in the list",
            PlateVoiceData(QStringLiteral("粤B12345"), QStringLiteral("欢迎")),
            VoiceRefusal::NoPrompt);
        row("prompt emptied", PlateVoiceData(QStringLiteral("粤B12345"), QString()),
            VoiceRefusal::NoPrompt);
        row("prompt with a blank", PlateVoiceData(QStringLiteral("A"), welcome + QLatin1Char(' ')),
            VoiceRefusal::NoPrompt);
        // A code outside 0 to 255 refuses with CodeOutOfRange instead of throwing, even a value
        // past 32 bits of either sign.
        row("code 256", CodeVoiceData(QStringLiteral("256")), VoiceRefusal::CodeOutOfRange);
        row("code -1", CodeVoiceData(QStringLiteral("-1")), VoiceRefusal::CodeOutOfRange);
        row("code far out", CodeVoiceData(QStringLiteral("4096")), VoiceRefusal::CodeOutOfRange);
        row("code beyond 32 bits", CodeVoiceData(QStringLiteral("99999999999")),
            VoiceRefusal::CodeOutOfRange);
        row("negative beyond 32 bits", CodeVoiceData(QStringLiteral("-99999999999")),
            VoiceRefusal::CodeOutOfRange);
    }
    void refusals() {
        QFETCH(VoiceData, voice);
        QFETCH(QString, refusal);
        // A refusal leaves send false and the data empty.
        QVERIFY(!voice.send);
        QVERIFY(voice.data.isEmpty());
        QCOMPARE(voice.refusal, refusal);
    }

    // Text that is not a whole decimal number throws instead of refusing, including empty text, a
    // fraction or a trailing blank.
    void codeThatIsNoNumberThrows_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("letters") << QStringLiteral("abc");
        QTest::newRow("empty") << QString();
        QTest::newRow("fraction") << QStringLiteral("1.5");
        QTest::newRow("digits and a blank") << QStringLiteral("12 ");
    }
    void codeThatIsNoNumberThrows() {
        QFETCH(QString, typed);
        try {
            CodeVoiceData(typed);
            QFAIL("no error");
        } catch (const ConvertError& e) {
            // The message quotes the typed text, so the empty case reads “”.
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("“%1”不是有效的整数！").arg(typed));
        }
    }
};

// No QApplication is made, as nothing here builds a widget.
QTEST_APPLESS_MAIN(TestControlData)
#include "tst_controldata.moc"
