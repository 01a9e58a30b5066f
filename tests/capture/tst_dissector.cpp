// The Wireshark dissector against the monitor: two decoders of one protocol, each packet's
// Info column word for word the monitor's meaning of its record.
#include "Tshark.h"

#include "capture/Capture.h"
#include "monitor/RecordText.h"
#include "protocol/Codepage936.h"

#include <QDir>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Kind = LineTap::Kind;

// One record for writeCapture; compareAll and fields() rely on packet i being case i, so a list's
// order is the order of the packets.
struct Case {
    Kind kind;
    quint8 flags;
    QByteArray bytes;
};

// AA 55 03 64 00 code 00 n data CRC AF, the CRC over 03 to n and two zero bytes.
QByteArray commandFrame(quint8 code, const QByteArray& data) {
    // Fixed start AA 55 03 64 00, then code, a zero byte and the one-byte length n. char(n) wraps,
    // so 300 data bytes give n = 44.
    QByteArray f = QByteArray::fromHex("AA55036400");
    f.append(char(code));
    f.append('\0');
    f.append(char(data.size()));
    f.append(data);
    quint16 crc = 0xFFFF;
    // Runs from index 2 (the 03) past the end by two steps, where 0 is XORed in: these are the two
    // zero bytes of the header comment. For code 01 with no data the result is 18 18, the CRC
    // fields() expects.
    for (qsizetype i = 2; i < f.size() + 2; ++i) {
        crc ^= i < f.size() ? quint8(f[i]) : 0;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    // CRC goes high byte first, then the AF end marker.
    f.append(char(crc >> 8));
    f.append(char(crc & 0xFF));
    f.append(char(0xAF));
    return f;
}

// AA 55 LEN 11 22 33 44 cmd body SUM.
QByteArray downloadFrame(quint8 cmd, const QByteArray& body) {
    // Byte 2 is a placeholder until the body size is known.
    QByteArray f = QByteArray::fromHex("AA550011223344");
    // LEN counts the whole frame: seven prefix bytes, cmd and the sum byte make the 9. A
    // three-byte block has a five-byte body (index, length, data), so LEN is 0E.
    f[2] = char(body.size() + 9);
    f.append(char(cmd));
    f.append(body);
    // Sum of every byte from AA on, modulo 256. For AA 55 0E 11 22 33 44 91 00 03 61 62 63 it is
    // 71.
    quint8 sum = 0;
    for (char c : std::as_const(f))
        sum = quint8(sum + quint8(c));
    f.append(char(sum));
    return f;
}

// Little-endian, so 300 becomes 2C 01 00 00.
QByteArray le32(quint32 v) {
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char(v >> (8 * i)));
    return b;
}

// Header body: size, checksum, then the name cut or zero-padded to exactly 12 bytes, so
// "a-long-file-name.wav" keeps "a-long-file-".
QByteArray header(const QByteArray& name, quint32 size, quint32 sum) {
    return downloadFrame(0x90, le32(size) + le32(sum) + name.left(12).leftJustified(12, '\0'));
}

// Block body: index, one-byte data length, data.
QByteArray block(quint8 index, const QByteArray& data) {
    return downloadFrame(0x91, QByteArray(1, char(index)) + char(data.size()) + data);
}

// The records of the table: every command code with data of the shapes the commands take,
// the download's frames and replies, malformed frames, other bytes, every line event.
QList<Case> tableCases() {
    // Cases go out in this order, so growing the table only adds packets.
    QList<Case> out;
    const auto sent = [&out](const QByteArray& b) { out << Case{Kind::Sent, 0, b}; };
    const auto received = [&out](const QByteArray& b, quint8 flags = 0) {
        out << Case{Kind::Received, flags, b};
    };
    // Nineteen payloads are each put under all 256 codes below, making 4864 command frames.
    const QList<QByteArray> shapes = {
        {},
        QByteArray::fromHex("00"),
        QByteArray::fromHex("01"),
        QByteArray::fromHex("0B"),
        QByteArray::fromHex("0211"),
        QByteArray::fromHex("0514"),
        QByteArray::fromHex("18021D111E05"),
        QByteArray::fromHex("18021E111E05"),
        QByteArray::fromHex("640C1F183C00"),
        QByteArray::fromHex("010200") + ToCp936(u"欢迎光临"),
        QByteArray::fromHex("05030100") + ToCp936(u"京A12345"),
        QByteArray::fromHex("020A0300") + ToCp936(u"请缴费 10元"),
        QByteArray::fromHex("0105") + ToCp936(u"一路顺风"),
        ToCp936(u"沪B6789X") + QByteArray::fromHex("02"),
        ToCp936(u"车位€") + QByteArray::fromHex("0B"),
        QByteArray::fromHex("0102030405"),
        QByteArray::fromHex("0011FF13"),
        QByteArray("OK"),
        QByteArray(40, 'x'),
    };
    for (int code = 0; code < 256; ++code)
        for (const QByteArray& data : shapes)
            sent(commandFrame(quint8(code), data));

    // The name and size are chosen so the texts differ: a short name, a CP936 name, a name over 12
    // bytes, and size 0.
    sent(header("a.gif", 300, 0x1234ABCD));
    sent(header(ToCp936(u"大图片.gif"), 9216, 0xFFFFFFFF));
    sent(header("a-long-file-name.wav", 0, 0));
    sent(block(0, QByteArray(128, 'y')));
    sent(block(7, "abc"));
    // The last byte is the sum; raising it by one leaves every other byte valid.
    QByteArray badSum = block(1, "abc");
    badSum.back() = char(badSum.back() + 1);
    sent(badSum);
    sent(downloadFrame(0x91, QByteArray::fromHex("0281") + QByteArray(129, 'z')));
    sent(downloadFrame(0x91, QByteArray::fromHex("0205") + "abc"));
    // 0x92 is neither the header (0x90) nor the block (0x91) that this file builds.
    sent(downloadFrame(0x92, "??"));
    sent(downloadFrame(0x90, "short"));
    // Hand-built with length byte 08, one less than downloadFrame gives an empty body.
    sent(QByteArray::fromHex("AA5508112233449000"));
    // Replies with each flag combination, including ShortSilence without DownloadReply and an
    // empty reply.
    received(QByteArray(1, '\0'), record::DownloadReply);
    received(QByteArray(1, '\x01'), record::DownloadReply);
    received(QByteArray::fromHex("00AA55"), record::DownloadReply | record::ShortSilence);
    received(QByteArray(1, '\0'), record::ShortSilence);
    received({}, record::DownloadReply);

    // Bytes 0–7 are header, 8 the data, 9–10 the CRC, 11 AF. Flipping bit 0 of byte 9 spoils only
    // the CRC.
    QByteArray badCrc = commandFrame(0x12, "\x01");
    badCrc[9] = char(badCrc[9] ^ 1);
    sent(badCrc);
    // Cut right after the data, with no CRC or end marker.
    sent(commandFrame(0x12, "\x01").left(9));
    // A frame cut inside its CRC (bytes 11–12), followed by a complete frame.
    sent(commandFrame(0x25, "abc").left(12) + commandFrame(0x01, {}));
    QByteArray longFrame = commandFrame(0xAB, QByteArray(300, 'q'));
    sent(longFrame);
    // Byte 10 is the AF of an 11-byte frame. It is replaced, then trailing text is added.
    QByteArray noEnd = commandFrame(0x01, {});
    noEnd[10] = 'x';
    sent(noEnd + "tail");
    // Byte 7 is n: it claims 5 data bytes where there is 1, with eight more bytes after.
    QByteArray shortLength = commandFrame(0x12, "\x01");
    shortLength[7] = 5;
    sent(shortLength + QByteArray(8, '\x11'));
    // Fourth byte 65 where commandFrame has 64.
    sent(QByteArray::fromHex("AA5503650001000000AF"));
    // Same prefix bytes as a download frame except 55 in place of 44.
    sent(QByteArray::fromHex("AA5509112233559000AF"));
    sent(QByteArray::fromHex("AA55000102030405060708"));
    // A frame start AA 55 03, then a whole command frame inside it.
    sent(QByteArray::fromHex("AA5503AA55036400010000"
                             "1818AF"));
    // Fragments of decreasing length, down to a lone AA after other bytes.
    sent(QByteArray::fromHex("AA55036401"));
    sent(QByteArray::fromHex("AA55"));
    sent(QByteArray::fromHex("AA"));
    sent(QByteArray::fromHex("0011AA"));

    // Received bytes that are not frames: text, CP936, raw byte runs, and frames mixed with other
    // bytes.
    received("V1.2\r\n");
    received(ToCp936(u"版本 2024"));
    received(QByteArray::fromHex("80FF8120813081308130A1"));
    received(QByteArray::fromHex("41A2E3A6D9FE50FE80A989"));
    received(QByteArray(100, '\x5A'));
    received(QByteArray("ok") + commandFrame(0x07, {}));
    received(commandFrame(0x01, {}) + QByteArray::fromHex("AA55"));
    received(QByteArray::fromHex("A1A1") + QByteArray(62, 'a') + QByteArray::fromHex("B0E6"));
    // A chunk of 2048 bytes of broken frames: words beyond what an Info column holds.
    received(QByteArray::fromHex("AA55").repeated(1024));

    // One case per line event kind; Closed appears both with and without text.
    out << Case{Kind::Opened, 0, "COM1 (/dev/ttyS0), 9600 baud, 8 data bits, parity none"}
        << Case{Kind::Closed, 0, "COM1"} << Case{Kind::Closed, 0, {}}
        << Case{Kind::SpeedChanged, 0, "9600 -> 115200 baud"}
        << Case{Kind::DeviceLost, 0, "设备已挂断（hang-up）: the device hung up"}
        << Case{Kind::NoReply, 0, "no reply within 2000 ms"};
    return out;
}

// Every two-byte code of code page 936: inside advertisements, where the text is shown as it
// is, and as received bytes, where what has no print is a '.'.
QList<Case> everyDoubleByte() {
    // 126 lead bytes times 190 trail bytes (0x7F skipped) gives 23940 codes.
    QList<QByteArray> codes;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            if (trail != 0x7F)
                codes << (QByteArray(1, char(lead)) + char(trail));
    QList<Case> out;
    // 120 codes make 240 text bytes plus three data bytes. At 243, n still fits in its one byte.
    // This gives 200 frames, the last holding 60 codes.
    for (qsizetype i = 0; i < codes.size(); i += 120) {
        QByteArray text;
        for (qsizetype k = i; k < std::min(codes.size(), i + 120); ++k)
            text += codes[k];
        out << Case{Kind::Sent, 0, commandFrame(0x25, QByteArray::fromHex("010100") + text)};
    }
    // 32 codes per received chunk: 749 chunks, the last holding 4 codes.
    for (qsizetype i = 0; i < codes.size(); i += 32) {
        QByteArray bytes;
        for (qsizetype k = i; k < std::min(codes.size(), i + 32); ++k)
            bytes += codes[k];
        out << Case{Kind::Received, 0, bytes};
    }
    return out;
}

// The fuzz targets' seeds, and from each a few inputs made by cutting, flipping and joining,
// the same every run, as sent and as received bytes.
QList<Case> corpusCases() {
    // Every file under the corpus directory is read, recursively, and cut to Recorder::MaxBytes.
    // Files that fail to open are skipped.
    QList<QByteArray> inputs;
    QDirIterator it(QStringLiteral(LEDBENCH_FUZZ_CORPUS), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            inputs << f.readAll().left(Recorder::MaxBytes);
    }
    // Sorting fixes the order that directory iteration leaves open. With the fixed seed, each run
    // draws the same numbers for the same inputs.
    std::sort(inputs.begin(), inputs.end());
    QRandomGenerator random(28);
    QList<QByteArray> all = inputs;
    for (const QByteArray& in : std::as_const(inputs)) {
        // at() picks a position inside b, so there must be at least one byte.
        if (in.isEmpty())
            continue;
        // Six mutations per seed, each applied to a fresh copy: cut the end, change a byte, insert
        // AA 55, drop the front, append a seed (possibly itself), and plant AA and AF.
        for (int m = 0; m < 6; ++m) {
            QByteArray b = in;
            // Reads b's size at each call, so every position is valid for b as it is at that
            // moment.
            const auto at = [&] { return qsizetype(random.bounded(int(b.size()))); };
            switch (m) {
            case 0:
                b.truncate(at());
                break;
            case 1:
                b[at()] = char(random.bounded(256));
                break;
            case 2:
                b.insert(at(), QByteArray::fromHex("AA55"));
                break;
            case 3:
                b = b.mid(at());
                break;
            case 4:
                b += inputs[random.bounded(int(inputs.size()))];
                break;
            case 5:
                b[at()] = char(0xAA);
                b[at()] = char(0xAF);
                break;
            }
            all << b;
        }
    }
    QList<Case> out;
    // Each input is written as sent and as received, and, when it is not empty, also as a download
    // reply. That is two or three packets per input.
    for (const QByteArray& b : std::as_const(all)) {
        out << Case{Kind::Sent, 0, b} << Case{Kind::Received, 0, b};
        if (!b.isEmpty())
            out << Case{Kind::Received, record::DownloadReply, b};
    }
    return out;
}

// What Wireshark keeps of an Info column: 4095 bytes, here cut where a character starts.
QString infoOf(const QString& meaning) {
    // The limit is in UTF-8 bytes, not characters.
    QByteArray utf8 = meaning.toUtf8();
    if (utf8.size() <= 4095)
        return meaning;
    qsizetype cut = 4095;
    // Steps back over continuation bytes (10xxxxxx) until byte cut starts a character. left(cut)
    // then drops that character whole. If a three-byte character starts at 4093, the kept text is
    // 4093 bytes.
    while (cut > 0 && (quint8(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    return QString::fromUtf8(utf8.left(cut));
}

// One port, named COM1, with every case written to it in order. It returns false at the first
// failure.
bool writeCapture(const QString& path, const QList<Case>& cases) {
    capture::Writer w;
    if (!w.open(path, QStringLiteral("ledbench 1.2"), false, false, nullptr))
        return false;
    const int port = w.addPort(QStringLiteral("COM1"), QString());
    // Each record is stamped 1 ms after the previous one, so the timestamps strictly increase.
    qint64 us = 1'709'251'200'000'000;
    for (const Case& c : cases)
        if (!w.write(port, c.kind, c.flags, us += 1000, c.bytes))
            return false;
    return w.close();
}

// Every packet's Info and meaning field against the monitor's words for its record.
void compareAll(const QList<Case>& cases) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cases.pcapng"));
    // A failing QVERIFY returns from compareAll only. Each slot calls it as its last statement, so
    // the failure ends that test.
    QVERIFY(writeCapture(path, cases));
    QList<tshark::Packet> packets;
    QString error;
    QVERIFY2(tshark::Read(path,
                          {QStringLiteral("_ws.col.Info"), QStringLiteral("ledbench.meaning")},
                          &packets, &error),
             qPrintable(error));
    // tshark must give one packet per case. Only then does index i pair a packet with its case.
    QCOMPARE(packets.size(), cases.size());
    int wrong = 0;
    QString report;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The Info column must equal the meaning as infoOf cuts it, while the field must carry the
        // meaning whole.
        const QString meaning = monitor::Meaning(c.kind, c.flags, c.bytes);
        const QString info = packets[i].first(QStringLiteral("_ws.col.Info"));
        const QString field = packets[i].first(QStringLiteral("ledbench.meaning"));
        if (info == infoOf(meaning) && field == meaning)
            continue;
        // Every mismatch is counted, but only the first five are described, each with at most 80
        // bytes and 300 characters. Packets are numbered from 1.
        if (++wrong <= 5)
            report += QStringLiteral("\npacket %1, %2 flags %3 bytes %4\n  monitor:   %5\n  "
                                     "Info:      %6\n  meaning:   %7")
                          .arg(i + 1)
                          .arg(monitor::DirectionName(c.kind))
                          .arg(c.flags)
                          .arg(QString::fromLatin1(c.bytes.left(80).toHex(' ')), meaning.left(300),
                               info.left(300), field.left(300));
    }
    QVERIFY2(wrong == 0,
             qPrintable(QStringLiteral("%1 of %2 packets differ:").arg(wrong).arg(cases.size()) +
                        report));
}

} // namespace

class TestDissector : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before any test; each test reads captures through tshark.
    void initTestCase() { TSHARK_REQUIRED(); }

    // Every command code, the download's frames and replies, malformed frames, other bytes
    // and the line events: Info is the monitor's meaning, word for word.
    void tableAgrees() { compareAll(tableCases()); }

    // Code page 936 as the monitor decodes it, every two-byte code, where Wireshark's GB18030
    // would differ.
    void everyDoubleByteAgrees() { compareAll(everyDoubleByte()); }

    // The fuzz targets' seeds and inputs made from them: whatever the bytes, the same words.
    void corporaAgree() { compareAll(corpusCases()); }

    // What the tree shows of a frame: direction, kind, code, CRC, line, text, block, reply,
    // the line event; a malformed frame is an error naming what is wrong.
    void fields() {
        // Packet indices below refer to this order. The header's checksum 0x126 is 61+62+63, the
        // sum of "abc", and its size 3 matches the block.
        const QList<Case> cases = {
            {Kind::Sent, 0,
             commandFrame(0x25, QByteArray::fromHex("020200") + ToCp936(u"欢迎光临"))},
            {Kind::Sent, 0, block(3, "abc")},
            {Kind::Sent, 0, header("a.gif", 3, 0x126)},
            {Kind::Received, record::DownloadReply, QByteArray(1, '\x01')},
            {Kind::Sent, 0, QByteArray::fromHex("AA550364000100000000AF")},
            {Kind::Received, 0, QByteArray("V1.2")},
            {Kind::SpeedChanged, 0, "9600 -> 115200 baud"},
        };
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fields.pcapng"));
        QVERIFY(writeCapture(path, cases));
        QList<tshark::Packet> p;
        QString error;
        const QStringList names = {
            QStringLiteral("ledbench.dir"),        QStringLiteral("ledbench.kind"),
            QStringLiteral("ledbench.code"),       QStringLiteral("ledbench.crc_ok"),
            QStringLiteral("ledbench.line"),       QStringLiteral("ledbench.text"),
            QStringLiteral("ledbench.block"),      QStringLiteral("ledbench.reply"),
            QStringLiteral("ledbench.event"),      QStringLiteral("_ws.expert.message"),
            QStringLiteral("_ws.expert.severity"), QStringLiteral("frame.p2p_dir"),
            QStringLiteral("_ws.col.Protocol")};
        QVERIFY2(tshark::Read(path, names, &p, &error), qPrintable(error));
        QCOMPARE(p.size(), cases.size());
        QCOMPARE(p[0].first(QStringLiteral("ledbench.dir")), QStringLiteral("sent"));
        QCOMPARE(p[0].first(QStringLiteral("ledbench.kind")), QStringLiteral("command"));
        // Base 0 accepts the number whether tshark prints it in hex with 0x or in decimal.
        QCOMPARE(p[0].first(QStringLiteral("ledbench.code")).toUInt(nullptr, 0), 0x25u);
        QCOMPARE(p[0].first(QStringLiteral("ledbench.crc_ok")), QStringLiteral("1"));
        QCOMPARE(p[0].first(QStringLiteral("ledbench.line")), QStringLiteral("2"));
        QCOMPARE(p[0].first(QStringLiteral("ledbench.text")), QStringLiteral("欢迎光临"));
        QCOMPARE(p[0].first(QStringLiteral("_ws.col.Protocol")), QStringLiteral("LEDBENCH"));
        QCOMPARE(p[1].first(QStringLiteral("ledbench.kind")), QStringLiteral("download-block"));
        QCOMPARE(p[1].first(QStringLiteral("ledbench.block")), QStringLiteral("3"));
        QCOMPARE(p[2].first(QStringLiteral("ledbench.kind")), QStringLiteral("download-header"));
        QCOMPARE(p[3].first(QStringLiteral("ledbench.dir")), QStringLiteral("received"));
        QCOMPARE(p[3].first(QStringLiteral("ledbench.kind")), QStringLiteral("reply"));
        QCOMPARE(p[3].first(QStringLiteral("ledbench.reply")).toUInt(nullptr, 0), 1u);
        QCOMPARE(p[4].first(QStringLiteral("ledbench.kind")), QStringLiteral("malformed"));
        QCOMPARE(p[4].first(QStringLiteral("ledbench.crc_ok")), QStringLiteral("0"));
        // Case 4 is the version query with CRC 00 00, where 18 18 belongs.
        QCOMPARE(p[4].first(QStringLiteral("_ws.expert.message")),
                 QStringLiteral("malformed command frame: bad CRC: got 0000, expected 1818"));
        // A frame that decodes cleanly carries no expert message at all.
        QVERIFY(p[0].all(QStringLiteral("_ws.expert.message")).isEmpty());
        QCOMPARE(p[5].first(QStringLiteral("ledbench.kind")), QStringLiteral("other"));
        QCOMPARE(p[6].first(QStringLiteral("ledbench.event")), QStringLiteral("切换波特率"));
        // A line event has no direction, so the field is absent.
        QVERIFY(p[6].first(QStringLiteral("ledbench.dir")).isEmpty());
        // epb_flags, for any tool: outbound is sent, inbound received.
        QCOMPARE(p[0].first(QStringLiteral("frame.p2p_dir")), QStringLiteral("0"));
        // The received reply is inbound, so its direction is 1.
        QCOMPARE(p[3].first(QStringLiteral("frame.p2p_dir")), QStringLiteral("1"));
    }
};

// Runs every slot of TestDissector in declared order, starting with initTestCase.
QTEST_MAIN(TestDissector)
#include "tst_dissector.moc"
