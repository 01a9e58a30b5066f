/*
 * Checks that DownloadFrame turns a file into the byte frames sent for it, and that ByteSum adds
 * bytes as unsigned values. Each test presets the frame's constant bytes, builds a header carrying
 * size, content sum and a 12-byte name, then one block frame per chunk, and compares the copied
 * bytes with hex strings. Every frame starts AA 55, a length byte, 11 22 33 44 and a type byte (90
 * header, 91 block), and ends with the low byte of the sum of all bytes before it. One buffer is
 * reused for every frame, so each frame is copied out before the next is built.
 */
#include "download/DownloadFrame.h"
#include "protocol/Codepage936.h"
#include "support/Hex.h"

#include <QTest>

namespace {

// Copies the first length bytes of the frame buffer, because the next build call overwrites that
// same buffer.
QByteArray frameBytes(const DownloadFrame& f, int length) {
    return QByteArray(reinterpret_cast<const char*>(f.data()), length);
}

// Fills bytes 0, 1, 2, ... wrapping every 256, so both the contents and their sum are easy to
// predict.
QByteArray counting(int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(i & 0xFF);
    return b;
}

const quint8* u8(const QByteArray& b) {
    return reinterpret_cast<const quint8*>(b.constData());
}

// All frames of one file in the order they go out: header, full blocks, final block.
QList<QByteArray> framesOf(DownloadFrame& f, const QString& name, const QByteArray& contents) {
    QList<QByteArray> frames;
    const int size = int(contents.size());
    int len = f.buildHeader(quint32(size), ByteSum(u8(contents), size), ToCp936(name));
    frames << frameBytes(f, len);
    const int q = size / DownloadFrame::BlockBytes;
    for (int k = 0; k < q; ++k) {
        len = f.buildBlock(quint32(k), u8(contents) + 128 * k, 128);
        frames << frameBytes(f, len);
    }
    // A final block is always built, even with zero bytes: 256 bytes of contents give full blocks
    // 0 and 1 plus an empty block 2.
    len = f.buildBlock(quint32(q), u8(contents) + 128 * q, size % 128);
    frames << frameBytes(f, len);
    return frames;
}

} // namespace

class TestDownloadFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void byteSum_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("count");
        QTest::addColumn<quint32>("sum");
        QTest::newRow("nothing") << QByteArray() << 0 << 0u;
        // A negative count sums nothing and gives 0.
        QTest::newRow("negative count") << hexBytes("01 02") << -3 << 0u;
        // 0xFF + 0xFF = 0x1FE shows the bytes are added unsigned, not sign-extended.
        QTest::newRow("FF FF adds unsigned") << hexBytes("FF FF") << 2 << 0x1FEu;
        // 0 + 1 + ... + 255 = 255 * 256 / 2 = 32640 = 0x7F80.
        QTest::newRow("0..255") << counting(256) << 256 << 0x7F80u;
    }
    void byteSum() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, count);
        QFETCH(quint32, sum);
        QCOMPARE(ByteSum(u8(bytes), count), sum);
    }

    void zeroUntilPreset() {
        DownloadFrame f;
        for (int i = 0; i < DownloadFrame::Size; ++i)
            QCOMPARE(f[i], quint8(0));
        f.presetConstants();
        // The preset leaves the length byte at offset 2 and the type byte at offset 7 zero, for
        // the build calls to fill.
        QCOMPARE(spacedHex(frameBytes(f, 8)), QByteArray("AA 55 00 11 22 33 44 00"));
    }

    void files_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QList<QByteArray>>("expected"); // blank entries are only counted

        // Header: size 5 and content sum 0x147 as little-endian words, then the name padded to 12
        // bytes, length 0x1D = 29. Block: index 0, count 5, length 0x10 = 11 + 5.
        QTest::newRow("1.gif, five bytes")
            << QStringLiteral("1.gif") << hexBytes("47 49 46 38 39")
            << QList<QByteArray>{
                   hexBytes("AA 55 1D 11 22 33 44 90 05 00 00 00 47 01 00 00 31 2E 67 69 66 00 "
                            "00 00 00 00 00 00 38"),
                   hexBytes("AA 55 10 11 22 33 44 91 00 05 47 49 46 38 39 96")};

        QByteArray block0 =
            hexBytes("AA 55 8B 11 22 33 44 91 00 80") + counting(256).left(128) + hexBytes("05");
        QByteArray block1 =
            hexBytes("AA 55 8B 11 22 33 44 91 01 80") + counting(256).mid(128) + hexBytes("06");
        QTest::newRow("logo.bmp, 256 bytes")
            << QStringLiteral("logo.bmp") << counting(256)
            << QList<QByteArray>{hexBytes("AA 55 1D 11 22 33 44 90 00 01 00 00 80 7F 00 00 6C 6F "
                                          "67 6F 2E 62 6D 70 00 00 00 00 74"),
                                 block0, block1, hexBytes("AA 55 0B 11 22 33 44 91 02 00 47")};

        // Empty block check byte: AA + 55 + 0B + 11 + 22 + 33 + 44 + 91 = 0x245, whose low byte is
        // 0x45.
        QTest::newRow("empty file")
            << QStringLiteral("e") << QByteArray()
            << QList<QByteArray>{QByteArray(), hexBytes("AA 55 0B 11 22 33 44 91 00 00 45")};

        QTest::newRow("16-byte chinese name cut to 12")
            << QStringLiteral("欢迎光临动画.gif") << QByteArray()
            << QList<QByteArray>{hexBytes("AA 55 1D 11 22 33 44 90 00 00 00 00 00 00 00 00 BB B6 "
                                          "D3 AD B9 E2 C1 D9 B6 AF BB AD 49"),
                                 QByteArray()};
    }
    void files() {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        QFETCH(QList<QByteArray>, expected);
        DownloadFrame f;
        f.presetConstants();
        const QList<QByteArray> frames = framesOf(f, name, contents);
        QCOMPARE(frames.size(), expected.size());
        for (int i = 0; i < frames.size(); ++i) {
            if (!expected[i].isEmpty())
                QCOMPARE(spacedHex(frames[i]), spacedHex(expected[i]));
        }
    }

    void emptyFileHeaderHasZeroSizeAndSum() {
        DownloadFrame f;
        f.presetConstants();
        QCOMPARE(f.buildHeader(0, 0, "e"), 29);
        QCOMPARE(spacedHex(frameBytes(f, 16).mid(8)), QByteArray("00 00 00 00 00 00 00 00"));
    }

    void nameCutInsideADoubleByteCharacter() {
        DownloadFrame f;
        f.presetConstants();
        // "a" and six Chinese characters: the 12th byte is the first half of the sixth one.
        const QByteArray name = ToCp936(QStringLiteral("a欢迎光临动画"));
        QCOMPARE(name.size(), 13);
        f.buildHeader(0, 0, name);
        // The field keeps the first 12 bytes even though the twelfth is only half of a character,
        // and the check byte at offset 28 still covers the whole header.
        QCOMPARE(frameBytes(f, 29).mid(16, 12), name.left(12));
        QCOMPARE(f[28], quint8(ByteSum(f.data(), 28)));
    }

    void twelveByteNameFillsTheField() {
        DownloadFrame f;
        f.presetConstants();
        f.buildHeader(1, 2, "abcdefgh.gif");
        QCOMPARE(frameBytes(f, 29).mid(16, 12), QByteArray("abcdefgh.gif"));
    }

    void shorterNameAfterLongerIsPadded() {
        DownloadFrame f;
        f.presetConstants();
        f.buildHeader(1, 2, "abcdefgh.gif");
        f.buildHeader(1, 2, "1.gif");
        // The name field is zero-filled on each build, so no bytes of the earlier, longer name
        // remain.
        QCOMPARE(frameBytes(f, 29).mid(16, 12), QByteArray("1.gif") + QByteArray(7, '\0'));
    }

    void blockIndexWrapsAt256() {
        DownloadFrame f;
        f.presetConstants();
        const QByteArray contents(33000, 'x');
        const QList<QByteArray> frames = framesOf(f, QStringLiteral("big.wav"), contents);
        // 33000 = 257 * 128 + 104, giving the header, 257 full blocks, then a 104-byte final
        // block.
        QCOMPARE(frames.size(), 1 + 257 + 1);
        // Only the low byte of the block index is sent: frames[256] carries block 255 as FF, and
        // block 256 wraps to 00.
        QCOMPARE(quint8(frames[1 + 255].at(8)), quint8(0xFF));
        QCOMPARE(quint8(frames[1 + 256].at(8)), quint8(0x00)); // block 256
        const QByteArray last = frames.last();
        QCOMPARE(quint8(last.at(2)), quint8(0x73)); // LEN 115
        QCOMPARE(quint8(last.at(8)), quint8(0x01)); // block 257
        QCOMPARE(quint8(last.at(9)), quint8(104));
        for (const QByteArray& frame : frames) {
            // In every frame the length byte equals the frame's total size, and the last byte is
            // the low byte of the sum of all the others.
            QCOMPARE(quint8(frame.at(2)), quint8(frame.size()));
            QCOMPARE(quint8(frame.back()), quint8(ByteSum(u8(frame), int(frame.size()) - 1)));
        }
    }

    void fileSumWrapsAt32Bits() {
        DownloadFrame f;
        f.presetConstants();
        f.buildHeader(0xFFFFFFFFu, 0x01020304u, "x");
        // Size and sum go out little-endian, so 0x01020304 is sent as 04 03 02 01.
        QCOMPARE(spacedHex(frameBytes(f, 16).mid(8)), QByteArray("FF FF FF FF 04 03 02 01"));
    }
};

// Runs the tests without creating a QApplication.
QTEST_APPLESS_MAIN(TestDownloadFrame)
#include "tst_downloadframe.moc"
