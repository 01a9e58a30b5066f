/*
 * Tests the text-level framing helpers: hex text and integer conversion, GBK/CP936 text encoding,
 * the 16-bit CRC, and BuildCommandFrame, which puts them together. Frames are built as upper-case
 * hex text and turned into line bytes by HexTextToBytes, so the rules for odd lengths, blanks and
 * non-hex pairs decide what reaches the device. The CRC rows and the frame rows use the same
 * bodies, so a change to either helper shows up in both.
 */
#include "link/CommandFrame.h"
#include "link/HexText.h"
#include "protocol/Codepage936.h"
#include "protocol/Crc16.h"
#include "support/Hex.h"

#include <QRandomGenerator>
#include <QTest>

class TestCommandFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty input returns the starting register value 0xFFFF, so the CRC starts from all ones
    // and no final inversion is applied.
    void crcCheckValue() {
        const QByteArray digits("123456789");
        const auto* p = reinterpret_cast<const quint8*>(digits.constData());
        QCOMPARE(Crc16::Compute(p, digits.size()), quint16(0x4B37));
        QCOMPARE(Crc16::Compute(p, 0), quint16(0xFFFF));
    }

    void crcTablesMatchTheShifts() {
        for (int i = 0; i < 256; ++i) {
            const quint8 b = quint8(i);
            QCOMPARE(Crc16::Compute(&b, 1), Crc16::ComputeBitwise(&b, 1));
        }
        // The fixed seed makes the 200 random buffers, each 1 to 599 bytes long, the same on every
        // run. A failure here can therefore be reproduced.
        QRandomGenerator rng(936);
        for (int round = 0; round < 200; ++round) {
            QByteArray data(int(rng.bounded(1, 600)), '\0');
            for (char& c : data)
                c = char(rng.bounded(256));
            const auto* p = reinterpret_cast<const quint8*>(data.constData());
            QCOMPARE(Crc16::Compute(p, data.size()), Crc16::ComputeBitwise(p, data.size()));
        }
    }

    // HexToInt reads hex digits until the first non-hex character and keeps only 16 bits. A
    // leading blank stops it at once, giving 0, and "12345" drops its top digit to give 0x2345.
    void hexToInt_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("7G stops at G") << QByteArray("7G") << 7;
        QTest::newRow("G7 is zero") << QByteArray("G7") << 0;
        QTest::newRow("blank then 5") << QByteArray(" 5") << 0;
        QTest::newRow("5 then blank") << QByteArray("5 ") << 5;
        QTest::newRow("lower case") << QByteArray("af") << 0xAF;
        QTest::newRow("upper case") << QByteArray("AF") << 0xAF;
        QTest::newRow("16-bit wrap") << QByteArray("12345") << 0x2345;
        QTest::newRow("high byte") << QByteArray("FF") << 255;
    }
    void hexToInt() {
        QFETCH(QByteArray, text);
        QFETCH(int, value);
        QCOMPARE(int(HexToInt(text)), value);
    }

    // The text is cut into two-character pairs from the start, and an odd last character is
    // dropped. A pair that is not valid hex gives 0x00, so a blank shifts every later pair.
    void hexTextToBytes_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("pairs") << QByteArray("AA5503") << hexBytes("AA 55 03");
        QTest::newRow("odd drops the last") << QByteArray("123") << hexBytes("12");
        QTest::newRow("mixed case") << QByteArray("0a0A") << hexBytes("0A 0A");
        QTest::newRow("blank splits pairs") << QByteArray("01 02") << hexBytes("01 00");
        QTest::newRow("non-hex pair") << QByteArray("ZZ1") << hexBytes("00");
    }
    void hexTextToBytes() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(spacedHex(HexTextToBytes(text)), spacedHex(bytes));
    }

    // Each character is encoded as CP936 and shown as upper-case hex. A character with no CP936
    // form, including a lone surrogate or a whole surrogate pair, becomes a single 3F.
    void textToHex_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("ascii") << QStringLiteral("abc") << QByteArray("616263");
        QTest::newRow("chinese") << QStringLiteral("欢迎光临") << QByteArray("BBB6D3ADB9E2C1D9");
        QTest::newRow("plate") << QStringLiteral("粤B12345") << QByteArray("D4C1423132333435");
        QTest::newRow("blanks kept") << QStringLiteral("  ") << QByteArray("2020");
        QTest::newRow("no cp936 form") << QStringLiteral("\U0001F600x") << QByteArray("3F78");
        QTest::newRow("invisible characters")
            << QStringLiteral("a\uFEFF\u200B\uFE02b") << QByteArray("613F3F3F62");
        QTest::newRow("lone surrogate at end") << QString(QChar(0xD800)) << QByteArray("3F");
        QTest::newRow("lone surrogate inside")
            << (QString(QChar(0xDC00)) + QLatin1Char('A')) << QByteArray("3F41");
    }
    void textToHex() {
        QFETCH(QString, text);
        QFETCH(QByteArray, hex);
        QCOMPARE(TextToHex(text), hex);
    }

    // A lead byte with no trail byte at the end becomes U+FFFD, and any complete character before
    // it is still decoded.
    void cp936HalfCharacterAtTheEnd() {
        QCOMPARE(FromCp936(QByteArray::fromHex("BBB6BB")), QStringLiteral("欢\uFFFD"));
        QCOMPARE(FromCp936(QByteArray::fromHex("BB")), QStringLiteral("\uFFFD"));
        QCOMPARE(FromCp936("ab\n"), QStringLiteral("ab\n"));
    }

    void cp936RoundTrip() {
        const QString text = QStringLiteral("一车一杆 ABC 减速慢行");
        QCOMPARE(FromCp936(ToCp936(text)), text);
    }

    // The value is padded with zeros to the requested digit count, but it is never cut, so 256 at
    // two digits gives "100".
    void intToHex_data() {
        QTest::addColumn<quint32>("value");
        QTest::addColumn<int>("digits");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("0") << 0u << 2 << QByteArray("00");
        QTest::newRow("10") << 10u << 2 << QByteArray("0A");
        QTest::newRow("255") << 255u << 2 << QByteArray("FF");
        QTest::newRow("256 grows") << 256u << 2 << QByteArray("100");
        QTest::newRow("four") << 0x2Cu << 4 << QByteArray("002C");
    }
    void intToHex() {
        QFETCH(quint32, value);
        QFETCH(int, digits);
        QFETCH(QByteArray, hex);
        QCOMPARE(IntToHex(value, digits), hex);
    }

    // Each input is the frame text between AA55 and the CRC with "0000" added after it. Compare
    // the buildCommandFrame rows, where these same CRCs appear.
    void calcCrc16_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("crc");
        QTest::newRow("version") << QByteArray("0364000100000000") << QByteArray("1818");
        QTest::newRow("green") << QByteArray("036400120001010000") << QByteArray("954A");
        QTest::newRow("red") << QByteArray("036400120001000000") << QByteArray("551B");
        QTest::newRow("abc") << QByteArray("036400AA00036162630000") << QByteArray("9193");
        QTest::newRow("odd tail ignored")
            << QByteArray("036400AA00011230000") << QByteArray("28B4");
    }
    void calcCrc16() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, crc);
        QCOMPARE(CalcCrc16(input), crc);
    }

    // Frames as text and as the bytes that reach the line.
    void buildCommandFrame_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("line");
        auto row = [](const char* tag, const char* code, const char* data, const char* frame,
                      const char* line) {
            QTest::newRow(tag) << QByteArray(code) << QByteArray(data) << QByteArray(frame)
                               << hexBytes(line);
        };
        // The frame text is AA55, 03 64 00, the code, a four-digit byte count of the data, the
        // data as given, the CRC and AF. For "616263" the count is 3/2 rounded down, which is
        // 0003.
        row("query version", "01", "", "AA550364000100001818AF",
            "AA 55 03 64 00 01 00 00 18 18 AF");
        row("green light", "12", "01", "AA5503640012000101954AAF",
            "AA 55 03 64 00 12 00 01 01 95 4A AF");
        row("red light", "12", "00", "AA5503640012000100551BAF",
            "AA 55 03 64 00 12 00 01 00 55 1B AF");
        row("free abc", "AA", "616263", "AA55036400AA00036162639193AF",
            "AA 55 03 64 00 AA 00 03 61 62 63 91 93 AF");
        row("custom start values", "AA", "", "AA55036400AA0000C03DAF",
            "AA 55 03 64 00 AA 00 00 C0 3D AF");
        // The frame text has 25 characters, so the trailing "F" of AF is dropped when it becomes
        // bytes, and the last line byte is 4A.
        row("three data digits", "AA", "123", "AA55036400AA000112328B4AF",
            "AA 55 03 64 00 AA 00 01 12 32 8B 4A");
        // An empty code adds no characters, so the length field follows 036400 directly.
        row("empty code", "", "", "AA5503640000002420AF", "AA 55 03 64 00 00 00 24 20 AF");
    }
    void buildCommandFrame() {
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, line);
        const QByteArray built = BuildCommandFrame(code, data);
        QCOMPARE(built, frame);
        QCOMPARE(spacedHex(HexTextToBytes(built)), spacedHex(line));
    }

    // The data text is copied into the frame unchanged, so its case survives in the text. The CRC
    // is computed from bytes, so it stays the same in both frames.
    void caseOfDataDoesNotChangeTheBytes() {
        const QByteArray lower = BuildCommandFrame("12", "0a");
        const QByteArray upper = BuildCommandFrame("12", "0A");
        QVERIFY(lower != upper);
        QVERIFY(lower.contains("0a"));
        QCOMPARE(HexTextToBytes(lower), HexTextToBytes(upper));
    }

    void blankInsideDataStraddlesPairs() {
        // "01 02" is five characters: the pairs become 01, " 0" (0x00), then "2" joins the
        // first CRC digit, so every later pair is shifted by one character.
        const QByteArray frame = BuildCommandFrame("AA", "01 02");
        // The length field reads 0002 because the five characters of data count as 5/2 bytes.
        QCOMPARE(frame.left(18), QByteArray("AA55036400AA000201"));
        QVERIFY(frame.contains("01 02"));
        // Because of the shifted pairing, the byte count equals the text length halved and rounded
        // down.
        QCOMPARE(HexTextToBytes(frame).size(), frame.size() / 2);
        QCOMPARE(quint8(HexTextToBytes(frame).at(9)), quint8(0x00));
    }

    void lengthFieldWrapsAt256() {
        const QByteArray data(600, 'A'); // 300 bytes
        // 600 characters give 300 bytes, which is 0x12C. The field holds 002C, so the count is
        // kept modulo 256 in four digits starting at character 12.
        QCOMPARE(BuildCommandFrame("22", data).mid(12, 4), QByteArray("002C"));
    }
};

// This test builds no application object, since none of these helpers needs an event loop.
QTEST_APPLESS_MAIN(TestCommandFrame)
#include "tst_commandframe.moc"
