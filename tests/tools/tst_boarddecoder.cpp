/*
 * Tests FrameDecoder on command frames and download frames. Complete frames decode from a single
 * feed. Each malformed frame gets its own error text, and the good frame behind it is still found.
 * Incomplete tails are held until flush. Any chunking of a stream gives the same items. Random
 * input keeps the held bytes bounded. Throughout, item lengths must add up to the bytes fed, so
 * every byte lands in exactly one item.
 */
#include "BoardFrames.h"
#include "protocol/Crc16.h"
#include "protocol/FrameDecoder.h"
#include "support/Hex.h"

#include <QRandomGenerator>
#include <QTest>

using boardtest::command;
using boardtest::hex;
using protocol::DecodedFrame;
using protocol::FrameDecoder;
using Kind = DecodedFrame::Kind;

// Registers Kind with the meta-type system so it can be a QTest data column read back by QFETCH.
Q_DECLARE_METATYPE(DecodedFrame::Kind)

namespace {

// The flush turns whatever is still held, an incomplete frame or stray bytes, into items as well.
QList<DecodedFrame> decodeAll(const QByteArray& bytes) {
    FrameDecoder d;
    QList<DecodedFrame> out = d.feed(bytes);
    out += d.flush();
    return out;
}

// Chunk sizes repeat in a cycle, and the last chunk is clipped to what is left: sizes {3, 5} over
// 12 bytes feed 3, 5, 3 and 1.
QList<DecodedFrame> decodeInChunks(const QByteArray& bytes, const QList<int>& sizes) {
    FrameDecoder d;
    QList<DecodedFrame> out;
    qsizetype at = 0;
    for (int i = 0; at < bytes.size(); ++i) {
        const qsizetype n = std::min<qsizetype>(sizes[i % sizes.size()], bytes.size() - at);
        out += d.feed(bytes.mid(at, n));
        at += n;
    }
    out += d.flush();
    return out;
}

// One line per item: kind, offset+length, code as two hex digits, data in hex and the error.
// Comparing two summaries shows exactly which item differs.
QString summary(const QList<DecodedFrame>& frames) {
    QStringList s;
    for (const DecodedFrame& f : frames)
        s << QStringLiteral("%1@%2+%3 %4 %5 %6")
                 .arg(int(f.kind))
                 .arg(f.offset)
                 .arg(f.length)
                 .arg(f.code, 2, 16, QLatin1Char('0'))
                 .arg(QString::fromLatin1(f.data.toHex()), f.error);
    return s.join(QLatin1Char('\n'));
}

// Sets a download frame's checksum after its bytes were changed.
QByteArray resum(QByteArray f) {
    // Adds every byte except the last and keeps the low 8 bits of the total, so changing one field
    // does not also break the sum check.
    quint32 sum = 0;
    for (qsizetype i = 0; i + 1 < f.size(); ++i)
        sum += quint8(f[i]);
    f[f.size() - 1] = char(sum);
    return f;
}

// A command frame whose length field says `says` over `data`, with a CRC that matches it.
QByteArray lyingLength(quint8 says, const QByteArray& data) {
    // Builds an honest frame, then overwrites only the length byte at offset 7. The CRC is
    // recomputed over offsets 2 through the end of the data plus two zero bytes, and stored high
    // byte first right after the data. With "abc" the CRC sits at offsets 11 and 12 and AF at 13.
    QByteArray frame = command("25", data.toHex().toUpper());
    frame[7] = char(says);
    const QByteArray crcInput = frame.mid(2, 6 + data.size()) + QByteArray(2, '\0');
    const quint16 crc =
        Crc16::Compute(reinterpret_cast<const quint8*>(crcInput.constData()), crcInput.size());
    frame[8 + data.size()] = char(crc >> 8);
    frame[9 + data.size()] = char(crc & 0xFF);
    return frame;
}

// The "query version" frame, code 01 with no data. It follows each malformed case as the good
// frame that must still be found.
const QByteArray Version = hexBytes("AA 55 03 64 00 01 00 00 18 18 AF");

} // namespace

class TestBoardDecoder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void goodFrames_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("data");
        // The tool's own worked frames, as the line carries them.
        QTest::newRow("query version") << Version << Kind::Command << 0x01 << QByteArray();
        QTest::newRow("light green") << hexBytes("AA 55 03 64 00 12 00 01 01 95 4A AF")
                                     << Kind::Command << 0x12 << hexBytes("01");
        QTest::newRow("free abc") << hexBytes("AA 55 03 64 00 AA 00 03 61 62 63 91 93 AF")
                                  << Kind::Command << 0xAA << QByteArray("abc");
        QTest::newRow("advertisement")
            << command("25", "010100" + hex(QStringLiteral("欢迎光临"))) << Kind::Command << 0x25
            << hexBytes("01 01 00 BB B6 D3 AD B9 E2 C1 D9");
        QTest::newRow("1.gif header")
            << hexBytes("AA 55 1D 11 22 33 44 90 05 00 00 00 47 01 00 00 31 2E 67 69 66 00 00 "
                        "00 00 00 00 00 38")
            << Kind::Download << 0x90
            << hexBytes("05 00 00 00 47 01 00 00 31 2E 67 69 66 00 00 00 00 00 00 00");
        QTest::newRow("1.gif block") << hexBytes("AA 55 10 11 22 33 44 91 00 05 47 49 46 38 39 96")
                                     << Kind::Download << 0x91 << hexBytes("00 05 47 49 46 38 39");
        QTest::newRow("empty final block") << hexBytes("AA 55 0B 11 22 33 44 91 00 00 45")
                                           << Kind::Download << 0x91 << hexBytes("00 00");
        // A frame-start pattern inside the data must not cut the frame in two.
        QTest::newRow("data carrying AA 55 03 64 00")
            << command("AA", "AA55036400") << Kind::Command << 0xAA << hexBytes("AA 55 03 64 00");
    }
    // The frame must come out of the feed in which its last byte arrives. It must be one item with
    // raw equal to the input and nothing left pending.
    void goodFrames() {
        QFETCH(QByteArray, bytes);
        QFETCH(Kind, kind);
        QFETCH(int, code);
        QFETCH(QByteArray, data);
        FrameDecoder d;
        const QList<DecodedFrame> out = d.feed(bytes); // complete: no flush needed
        QCOMPARE(out.size(), 1);
        QVERIFY2(out[0].ok(), qPrintable(out[0].error));
        QCOMPARE(out[0].kind, kind);
        QCOMPARE(int(out[0].code), code);
        QCOMPARE(out[0].data, data);
        QCOMPARE(out[0].raw, bytes);
        QCOMPARE(d.pendingBytes(), 0);
    }

    // Each malformed frame is followed by a good one: the error is named, and the good frame
    // behind it is still found.
    void malformed_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("error");
        const QByteArray green = hexBytes("AA 55 03 64 00 12 00 01 01 95 4A AF");
        auto with = [](QByteArray b, int i, quint8 v) {
            b[i] = char(v);
            return b;
        };
        // "GIF89" is shorter than 128 bytes, so frame 1 is the final block, carrying 5 bytes.
        const QByteArray header = boardtest::fileFrames(QStringLiteral("1.gif"), "GIF89")[0];
        const QByteArray block = boardtest::fileFrames(QStringLiteral("1.gif"), "GIF89")[1];

        QTest::newRow("bad CRC") << with(green, 10, 0x4B) << Kind::Command
                                 << QStringLiteral("bad CRC: got 954B, expected 954A");
        // With one data byte the end byte is at 8 + 1 + 2 = 11.
        QTest::newRow("bad end byte") << with(green, 11, 0xAE) << Kind::Command
                                      << QStringLiteral("missing end byte AF at offset 11: got AE "
                                                        "(length field says 1 data byte)");
        QTest::newRow("constant 64")
            << with(green, 3, 0x65) << Kind::Command
            << QStringLiteral("wrong constant at offset 3: got 65, expected 64");
        QTest::newRow("constant 03")
            << with(green, 2, 0x04) << Kind::Command
            << QStringLiteral("wrong constant at offset 2: got 04, expected 03");
        // Offset 6 is the high byte of the two-byte length; offset 7 is the low byte.
        QTest::newRow("length high byte")
            << with(green, 6, 0x01) << Kind::Command
            << QStringLiteral("length field 01 01: the high byte must be 00");
        QTest::newRow("length says more")
            << lyingLength(5, "abc") << Kind::Command
            << QStringLiteral("length field says 5, but the frame ends "
                              "after 3 data bytes (CRC and end byte AF "
                              "found there)");
        // 600 hex characters make 300 data bytes, and 300 - 256 = 44 is what the length field
        // holds.
        QTest::newRow("length modulo 256")
            << command("AA", QByteArray(600, 'A')) << Kind::Command
            << QStringLiteral("length field says 44, but 300 data bytes "
                              "follow: the field holds the count modulo 256");
        // Free data "123": the odd digit shifts the frame text and drops its last character.
        QTest::newRow("odd hex digits")
            << hexBytes("AA 55 03 64 00 AA 00 01 12 32 8B 4A") << Kind::Command
            << QStringLiteral("missing end byte AF at offset 11: got 4A "
                              "(length field says 1 data byte)");
        // The header is 29 bytes, so offset 28 is its sum byte.
        QTest::newRow("bad sum") << with(header, 28, 0x39) << Kind::Download
                                 << QStringLiteral("bad sum: got 39, expected 38");
        QTest::newRow("tag") << with(header, 5, 0x34) << Kind::Download
                             << QStringLiteral("wrong tag byte at offset 5: got 34, expected 33");
        QTest::newRow("LEN below 11") << with(block, 2, 0x05) << Kind::Download
                                      << QStringLiteral("download LEN 5 is below 11, the shortest "
                                                        "download frame");
        // resum keeps the sum valid, so the check that fails is the one meant. Offset 9 holds the
        // data count's low byte: 4 data bytes need LEN 11 + 4 = 15, but the field still says 16.
        QTest::newRow("LEN and n disagree") << resum(with(block, 9, 0x04)) << Kind::Download
                                            << QStringLiteral("LEN 16 does not match data length 4 "
                                                              "(expected LEN 15)");
        // Offset 7 is the command byte. Changing it to 90 makes a 16-byte block read as a header,
        // which must have LEN 29.
        QTest::newRow("header LEN") << resum(with(block, 7, 0x90)) << Kind::Download
                                    << QStringLiteral("file header LEN 16, expected 29");
        QTest::newRow("unknown CMD") << resum(with(block, 7, 0x92)) << Kind::Download
                                     << QStringLiteral("unknown download command 92");
        QTest::newRow("neither") << hexBytes("AA 55 01 02 03 04 05 06") << Kind::Unknown
                                 << QStringLiteral("AA 55 followed by 01 02 03 04 05: neither a "
                                                   "command frame (03 64 00) nor a download frame "
                                                   "(tag 11 22 33 44)");
        // The appended Version's AA 55 arrives where the cut frame should go on, so the frame ends
        // there. Kind stays Unknown until all three constants have arrived.
        QTest::newRow("cut in the constants") << green.first(4) << Kind::Unknown
                                              << QStringLiteral("cut short: a new frame starts "
                                                                "at offset 4");
        // After 7 bytes, Version's first byte lands at offset 7 and is read as the length's low
        // byte: 0xAA = 170.
        QTest::newRow("cut in the length")
            << green.first(7) << Kind::Command
            << QStringLiteral("cut short: a new frame "
                              "starts at offset 7 (length field says "
                              "170 data bytes)");
        QTest::newRow("cut in the data")
            << green.first(9) << Kind::Command
            << QStringLiteral("cut short: a new frame "
                              "starts at offset 9 (length field says 1 "
                              "data byte)");
    }
    void malformed() {
        QFETCH(QByteArray, bytes);
        QFETCH(Kind, kind);
        QFETCH(QString, error);
        // The good frame goes last so the test can check the decoder resynchronises right after
        // the malformed bytes.
        const QByteArray stream = bytes + Version;
        const QList<DecodedFrame> out = decodeAll(stream);
        QVERIFY2(out.size() >= 2, qPrintable(summary(out)));
        QCOMPARE(out[0].kind, kind);
        QCOMPARE(out[0].error, error);
        QCOMPARE(out[0].offset, 0);
        QVERIFY(!out[0].ok());
        // It must be the last item and start exactly where the malformed bytes end, so none of it
        // was taken into the error item.
        QVERIFY2(out.back().ok() && out.back().code == 0x01, qPrintable(summary(out)));
        QCOMPARE(out.back().offset, bytes.size());
        qint64 accounted = 0;
        for (const DecodedFrame& f : out)
            accounted += f.length;
        QCOMPARE(accounted, stream.size());
    }

    // A frame cut short with nothing behind it is held until the line goes quiet.
    void cutShortAtTheEnd_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        const QByteArray green = hexBytes("AA 55 03 64 00 12 00 01 01 95 4A AF");
        const QByteArray header = boardtest::fileFrames(QStringLiteral("1.gif"), "GIF89")[0];
        QTest::newRow("start") << green.first(5)
                               << QStringLiteral("cut short: 5 bytes arrived, no frame is "
                                                 "shorter than 11");
        QTest::newRow("length") << green.first(7)
                                << QStringLiteral("cut short: 7 bytes arrived, the "
                                                  "length field is incomplete");
        QTest::newRow("data") << green.first(9)
                              << QStringLiteral("cut short: 9 of 12 bytes arrived "
                                                "(length field says 1 data byte)");
        // A header is 29 bytes, so 20 leaves it 9 short.
        QTest::newRow("download") << header.first(20)
                                  << QStringLiteral("cut short: 20 of 29 bytes arrived");
    }
    void cutShortAtTheEnd() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        FrameDecoder d;
        // Nothing is reported while a frame may still be completed: all bytes stay pending until
        // flush, which emits one item covering them.
        QVERIFY(d.feed(bytes).isEmpty());
        QCOMPARE(d.pendingBytes(), bytes.size());
        const QList<DecodedFrame> out = d.flush();
        QCOMPARE(out.size(), 1);
        QCOMPARE(out[0].error, error);
        QCOMPARE(out[0].length, bytes.size());
        QCOMPARE(d.pendingBytes(), 0);
    }

    // Stray bytes, including lone AA and AA + no 55, become one noise item before the frame.
    void garbageBeforeAFrame() {
        const QByteArray garbage = hexBytes("00 FF AA 00 AA AA 13 11");
        // The single AA after Version can only be decided at flush, where it becomes its own
        // one-byte noise item.
        const QList<DecodedFrame> out = decodeAll(garbage + Version + hexBytes("AA"));
        QCOMPARE(out.size(), 3);
        QCOMPARE(out[0].kind, Kind::Noise);
        QCOMPARE(out[0].length, garbage.size());
        QCOMPARE(out[0].raw, garbage);
        QCOMPARE(out[0].error, QStringLiteral("8 stray bytes that are no frame"));
        QVERIFY(out[1].ok());
        QCOMPARE(out[1].offset, garbage.size());
        QCOMPARE(out[2].kind, Kind::Noise);
        QCOMPARE(out[2].length, 1);
    }

    // The same stream in any chunking decodes to exactly the same items.
    void chunkingDoesNotMatter() {
        // The stream mixes a 300-byte file's four download frames, noise, good and malformed
        // command frames, and a lying length followed by a truncated frame start and Version.
        QByteArray stream;
        for (const QByteArray& f :
             boardtest::fileFrames(QStringLiteral("logo.bmp"), QByteArray(300, 'x')))
            stream += f;
        stream += hexBytes("01 02 AA") + Version +
                  command("25", "010100" + hex(QStringLiteral("车牌识别")));
        stream += hexBytes("AA 55 03 64 00 12 00 01 01 95 4B AF"); // bad CRC
        stream += hexBytes("AA 55 03 64 00 AA 00 01 12 32 8B 4A"); // missing end byte
        stream += command("AA", QByteArray(600, '5'));             // length modulo 256
        stream += lyingLength(9, "xy") + hexBytes("AA 55 03 64") + Version;
        const QString whole = summary(decodeAll(stream));
        // First every fixed chunk size from 1 to 40, then cycles of random sizes from 1 to 299.
        // The fixed seed makes a failure repeat.
        for (int size = 1; size <= 40; ++size)
            QCOMPARE(summary(decodeInChunks(stream, {size})), whole);
        QRandomGenerator rng(936);
        for (int round = 0; round < 50; ++round) {
            QList<int> sizes;
            for (int i = 0; i < 30; ++i)
                sizes << int(rng.bounded(1, 300));
            QCOMPARE(summary(decodeInChunks(stream, sizes)), whole);
        }
    }

    // Good frames scattered through random bytes are all found, in order; the decoder holds
    // little, accounts for every byte and takes bounded time.
    void randomBytesAroundGoodFrames() {
        QRandomGenerator rng(55);
        QByteArray stream;
        QList<qsizetype> offsets;
        // Junk of 0 to 39 bytes, so some planted frames sit right next to each other.
        for (int i = 0; i < 2000; ++i) {
            QByteArray junk(int(rng.bounded(0, 40)), '\0');
            for (char& c : junk)
                c = char(rng.bounded(256));
            stream += junk;
            offsets << stream.size();
            // The index as 8 hex digits gives 4 data bytes under code AB. The found list is
            // filtered on exactly that, so it must equal the planted offsets, in order.
            stream += command("AB", QByteArray::number(i, 16).rightJustified(8, '0'));
        }
        FrameDecoder d;
        QList<DecodedFrame> out;
        qsizetype at = 0;
        qsizetype maxPending = 0;
        while (at < stream.size()) {
            // Chunks of 1 to 4999 bytes, so frames and junk are split at every kind of point.
            const qsizetype n = std::min<qsizetype>(rng.bounded(1, 5000), stream.size() - at);
            out += d.feed(stream.mid(at, n));
            at += n;
            maxPending = std::max(maxPending, d.pendingBytes());
        }
        out += d.flush();
        // Held bytes never exceed the longest command frame, even when a large chunk arrives at
        // once.
        QVERIFY2(maxPending <= FrameDecoder::MaxCommandFrame,
                 qPrintable(QString::number(maxPending)));
        QList<qsizetype> found;
        qint64 accounted = 0;
        for (const DecodedFrame& f : out) {
            accounted += f.length;
            if (f.ok() && f.code == 0xAB && f.data.size() == 4)
                found << f.offset;
        }
        QCOMPARE(accounted, stream.size());
        QCOMPARE(found, offsets);
    }

    // The pending bound is checked after every feed. After flush, the sum of item lengths must
    // equal the decoder's own count of bytes fed.
    void arbitraryInputStaysBounded() {
        QRandomGenerator rng(7);
        // Bytes drawn mostly from the frame alphabet, to reach deep into the decoder.
        const quint8 alphabet[] = {0xAA, 0x55, 0x03, 0x64, 0x00, 0xAF, 0x11, 0x22,
                                   0x33, 0x44, 0x90, 0x91, 0x0B, 0xFF, 0x1D, 0x80};
        FrameDecoder d;
        qint64 accounted = 0;
        for (int round = 0; round < 400; ++round) {
            QByteArray chunk(int(rng.bounded(1, 3000)), '\0');
            for (char& c : chunk)
                c = char(rng.bounded(4) ? alphabet[rng.bounded(16)] : rng.bounded(256));
            for (const DecodedFrame& f : d.feed(chunk))
                accounted += f.length;
            QVERIFY(d.pendingBytes() <= FrameDecoder::MaxCommandFrame);
        }
        for (const DecodedFrame& f : d.flush())
            accounted += f.length;
        QCOMPARE(accounted, d.bytesFed());
        QCOMPARE(d.pendingBytes(), 0);
    }
};

QTEST_GUILESS_MAIN(TestBoardDecoder)
#include "tst_boarddecoder.moc"
