/*
 * Exercises the pcapng writer and reader and the capture layer built on them. Raw and the raw
 * helpers assemble blocks by hand, in either byte order, for inputs the writer never produces.
 * writeSample records a reference file block by block, so damaged-file rows can patch fields at
 * known offsets. The tests check byte-exact layout and read-back, the size cost per record, and
 * the error named for each kind of damage with the packets read before it. They also cover files
 * of other writers, the monitor's records through LineWriter and back, and how a port name is cut
 * from an open row's text.
 */
#include "capture/Capture.h"
#include "capture/Pcapng.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

using Kind = LineTap::Kind;
using pcapng::Direction;
using Error = pcapng::Reader::Error;

// Blocks built by hand, in either byte order, for what the writer never writes.
class Raw {
public:
    // big picks big-endian for every multi-byte field this builder writes; block() carries the
    // choice over to the wrapping builder.
    explicit Raw(bool big)
        : m_big(big) {}
    Raw& u8(quint8 v) {
        m_b.append(char(v));
        return *this;
    }
    Raw& u16(quint16 v) {
        char c[2];
        m_big ? qToBigEndian(v, c) : qToLittleEndian(v, c);
        m_b.append(c, 2);
        return *this;
    }
    Raw& u32(quint32 v) {
        char c[4];
        m_big ? qToBigEndian(v, c) : qToLittleEndian(v, c);
        m_b.append(c, 4);
        return *this;
    }
    Raw& u64(quint64 v) {
        char c[8];
        m_big ? qToBigEndian(v, c) : qToLittleEndian(v, c);
        m_b.append(c, 8);
        return *this;
    }
    // Pads the whole body, not just b, to a multiple of 4, which matches pcapng padding only while
    // the body was aligned before b.
    Raw& bytes(const QByteArray& b) {
        m_b.append(b);
        while (m_b.size() % 4)
            m_b.append('\0');
        return *this;
    }
    // Writes the code and the unpadded length, then the padded value: option(9, one byte) takes 2
    // + 2 + 1 + 3 padding = 8 bytes.
    Raw& option(quint16 code, const QByteArray& value) {
        u16(code).u16(quint16(value.size()));
        return bytes(value);
    }
    // The block of this body: type, length, body, length.
    QByteArray block(quint32 type) const {
        Raw r(m_big);
        // The total length counts the 8 header bytes and the 4-byte trailing copy, so an empty
        // body gives 12, the smallest block.
        r.u32(type).u32(quint32(m_b.size() + 12));
        r.m_b.append(m_b);
        r.u32(quint32(m_b.size() + 12));
        return r.m_b;
    }

private:
    bool m_big;
    QByteArray m_b;
};

QByteArray rawSection(bool big, quint16 major = 1, const QByteArray& userAppl = {}) {
    Raw r(big);
    // Writes the byte-order magic, the major version, minor 0 and a section length of all ones,
    // which pcapng reads as unspecified. Option 4 is shb_userappl and option 0 ends the list.
    r.u32(0x1A2B3C4D).u16(major).u16(0).u64(~quint64(0));
    if (!userAppl.isEmpty())
        r.option(4, userAppl).option(0, {});
    return r.block(0x0A0D0D0A);
}

QByteArray rawInterface(bool big, quint16 linkType, int tsresol = -1, qint64 tsoffset = 0) {
    Raw r(big);
    // Writes the link type, a reserved zero and a snap length of 0; option 9 is if_tsresol and
    // option 14 is if_tsoffset.
    r.u16(linkType).u16(0).u32(0);
    if (tsresol >= 0)
        r.option(9, QByteArray(1, char(tsresol)));
    if (tsoffset != 0) {
        Raw v(big);
        v.u64(quint64(tsoffset));
        // v.block(0) is type, length, the 8 value bytes and length again, so mid(8, 8) takes the
        // value in this builder's byte order.
        r.option(14, v.block(0).mid(8, 8));
    }
    return r.block(1);
}

QByteArray rawPacket(bool big, quint32 interface, quint64 ts, const QByteArray& data,
                     int flags = -1) {
    Raw r(big);
    // Enhanced packet block body: interface id, the timestamp as high then low 32 bits, captured
    // and original length, then the padded data.
    r.u32(interface).u32(quint32(ts >> 32)).u32(quint32(ts));
    r.u32(quint32(data.size())).u32(quint32(data.size())).bytes(data);
    if (flags >= 0) {
        // epb_flags: code 2, length 4 and the flag word, followed by the end-of-options marker.
        r.u16(2).u16(4).u32(quint32(flags));
        r.option(0, {});
    }
    return r.block(6);
}

// What the writer makes of a section, two interfaces and three packets, block by block.
struct Written {
    QByteArray section;
    QByteArray interfaces;
    QList<QByteArray> packets;
    QByteArray whole() const {
        QByteArray all = section + interfaces;
        for (const QByteArray& p : packets)
            all += p;
        return all;
    }
};

Written writeSample() {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    pcapng::Writer w(buffer);
    Written out;
    // Returns what was written since the last call and empties the buffer; the seek back to 0 is
    // needed, or the next write would land at the old position.
    auto take = [&buffer] {
        QByteArray b = buffer.data();
        buffer.buffer().clear();
        buffer.seek(0);
        return b;
    };
    pcapng::Section s;
    s.userAppl = QStringLiteral("ledbench 1.2");
    s.comment = QStringLiteral("板卡一侧");
    w.writeSection(s);
    out.section = take();
    pcapng::Interface a;
    a.name = QStringLiteral("COM1");
    a.description = QStringLiteral("COM1 (/dev/pts/3), 9600 baud");
    w.writeInterface(a);
    pcapng::Interface b;
    b.name = QStringLiteral("rfc2217://[::1]:4001");
    w.writeInterface(b);
    out.interfaces = take();
    // The data goes in as pieces the writer joins, as writtenIsReadBack's data check shows;
    // QByteArrayView("\x00", 1) keeps a zero byte that a plain C string would stop at.
    w.writePacket(0, 1'709'251'200'123'456, Direction::Outbound,
                  {QByteArrayView("\x00", 1), "\xAA\x55\x03"});
    out.packets << take();
    w.writePacket(1, 1'709'251'200'223'456, Direction::Inbound, {QByteArrayView("\x01\x00", 2)});
    out.packets << take();
    // Direction::Unknown with a comment: the read-back finds no flags on this packet and the
    // comment text intact.
    w.writePacket(0, 1'709'251'201'000'000, Direction::Unknown, {QByteArrayView("\x00", 1)},
                  u"关闭串口: COM1");
    out.packets << take();
    return out;
}

void put32(QByteArray& b, qsizetype at, quint32 v) {
    // Patches a field in writeSample's output, which is little-endian, as the hex in
    // writtenIsReadBack shows.
    qToLittleEndian(v, b.data() + at);
}

QList<capture::Record> readAll(capture::Reader& reader) {
    QList<capture::Record> out;
    capture::Record r;
    // Stops at the first false from next; callers check error() to tell the end of the file from
    // damage.
    while (reader.next(&r))
        out << r;
    return out;
}

} // namespace

// Needed so addColumn and QFETCH can carry Reader::Error in the data table.
Q_DECLARE_METATYPE(pcapng::Reader::Error)

class TestCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What the writer writes, the reader gives back, field by field; one packet's block is
    // laid out as the format says, byte for byte.
    void writtenIsReadBack() {
        const Written w = writeSample();
        const QByteArray file = w.whole();
        QCOMPARE(w.packets[1].size(), 32 + 4 + 8 + 4); // header, 2 bytes padded, epb_flags, end
        QCOMPARE(w.packets[1].toHex(), QByteArray("06000000"
                                                  "30000000"
                                                  "01000000"         // interface
                                                  "8e120600e0089f0e" // microseconds
                                                  "0200000002000000" // lengths
                                                  "01000000"         // data, padded
                                                  "0200040001000000" // epb_flags inbound
                                                  "00000000"         // end of options
                                                  "30000000"));
        pcapng::Reader r(file);
        pcapng::Packet p;
        // section() and interfaces() are filled once next has read past the section and interface
        // blocks to the first packet.
        QVERIFY(r.next(&p));
        QCOMPARE(r.section().userAppl, QStringLiteral("ledbench 1.2"));
        QCOMPARE(r.section().comment, QStringLiteral("板卡一侧"));
        QCOMPARE(r.interfaces().size(), 2);
        QCOMPARE(r.interfaces()[0].name, QStringLiteral("COM1"));
        QCOMPARE(r.interfaces()[0].description, QStringLiteral("COM1 (/dev/pts/3), 9600 baud"));
        QCOMPARE(r.interfaces()[1].name, QStringLiteral("rfc2217://[::1]:4001"));
        // A resolution of 6 means microseconds, the unit writeSample's timestamps are in.
        QCOMPARE(r.interfaces()[0].tsresol, quint8(6));
        QCOMPARE(r.interfaces()[0].linkType, pcapng::LinkTypeUser0);
        QCOMPARE(p.interface, 0u);
        QCOMPARE(r.interfaces()[0].microseconds(p.timestamp), 1'709'251'200'123'456);
        QCOMPARE(p.data, QByteArray("\x00\xAA\x55\x03", 4));
        QCOMPARE(p.direction(), Direction::Outbound);
        QVERIFY(r.next(&p));
        QCOMPARE(p.interface, 1u);
        QCOMPARE(p.direction(), Direction::Inbound);
        QVERIFY(r.next(&p));
        // An unknown direction is written without any epb_flags.
        QVERIFY(!p.hasFlags);
        QCOMPARE(p.comment, QStringLiteral("关闭串口: COM1"));
        // After the last packet next returns false with no error, and the reader counts the three
        // packets it gave.
        QVERIFY(!r.next(&p));
        QCOMPARE(r.error(), Error::None);
        QVERIFY(r.atEnd());
        QCOMPARE(r.packets(), 3);
    }

    // A record costs its bytes and at most 48 more: the packet block (32), epb_flags with the
    // end of options (12), our byte, and padding.
    void bytesPerRecord_data() {
        QTest::addColumn<int>("size");
        // Sizes 0 to 4 cover every padding remainder; the larger sizes check that the cost does
        // not grow with size.
        for (int size : {0, 1, 2, 3, 4, 11, 22, 255, 2048})
            QTest::addRow("%d bytes", size) << size;
    }
    void bytesPerRecord() {
        QFETCH(int, size);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("c.pcapng"));
        capture::Writer w;
        QVERIFY(w.open(path, QStringLiteral("ledbench 1.2"), false, true, nullptr));
        const int port = w.addPort(QStringLiteral("COM1"), QString());
        w.write(port, Kind::Sent, 0, 0, QByteArray(size, 'x'));
        // The size after the first record already includes the section and interface blocks, so
        // only the growth from the next 100 records is measured.
        const qint64 one = QFileInfo(path).size();
        for (int i = 0; i < 100; ++i)
            w.write(port, Kind::Received, 0, i, QByteArray(size, 'y'));
        QVERIFY(w.close());
        const qint64 perRecord = (QFileInfo(path).size() - one) / 100;
        // For size 0 the one byte of ours pads to 4, so 32 + 12 + 4 = 48 and the overhead is
        // exactly the limit; for size 3 the 4 bytes need no padding and the overhead is 45.
        QVERIFY2(perRecord - size <= 48, qPrintable(QString::number(perRecord - size)));
        // The growth must divide evenly by 100, as it does when every record of one size costs the
        // same.
        QCOMPARE((QFileInfo(path).size() - one) % 100, 0);
    }

    // Every block's length, alignment and options are checked before a field is believed:
    // what is wrong is named, and the packets before it are read.
    void damagedFiles_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Error>("error");
        QTest::addColumn<int>("packets");
        const Written w = writeSample();
        const QByteArray head = w.section + w.interfaces;
        const QByteArray whole = w.whole();
        // Inputs without a pcapng section header are NotPcapng, with no packets read.
        QTest::newRow("empty") << QByteArray() << Error::NotPcapng << 0;
        QTest::newRow("text") << QByteArray("time\tdirection\nhello\n") << Error::NotPcapng << 0;
        QTest::newRow("libpcap file")
            << QByteArray::fromHex("d4c3b2a1020004000000000000000000ffff000093000000")
            << Error::NotPcapng << 0;
        QByteArray magic = whole;
        // Offset 8 is the first byte of the byte-order magic, after the block type and length.
        magic[8] = 0x4E;
        QTest::newRow("no byte-order magic") << magic << Error::NotPcapng << 0;
        QTest::newRow("version 2") << rawSection(false, 2) << Error::BadVersion << 0;

        // Offset of the second packet's block. Every patch below is relative to it, so one packet
        // is read before the damage.
        const qsizetype second = head.size() + w.packets[0].size(); // the second packet
        QByteArray odd = whole;
        // Offset 4 in a block is its total length.
        put32(odd, second + 4, 46);
        QTest::newRow("length not a multiple of 4") << odd << Error::BadBlock << 1;
        QByteArray tiny = whole;
        put32(tiny, second + 4, 8);
        QTest::newRow("length below 12") << tiny << Error::BadBlock << 1;
        QByteArray trailer = whole;
        // The trailing length sits in the block's last 4 bytes; this packet's block is 48 bytes,
        // so 44 no longer matches the leading copy.
        put32(trailer, second + w.packets[1].size() - 4, 44);
        QTest::newRow("lengths differ") << trailer << Error::BadBlock << 1;
        QByteArray huge = head + w.packets[0];
        // Read little-endian, the length is 0x01000004, just over 16 MiB. Only 8 body bytes
        // follow, yet the block is refused as too large rather than as truncated.
        huge +=
            QByteArray::fromHex("06000000") + QByteArray::fromHex("04000001") + QByteArray(8, '\0');
        QTest::newRow("block over 16 MiB") << huge << Error::BlockTooLarge << 1;
        // Stops 20 bytes into the third packet's block, after two whole packets.
        QTest::newRow("cut inside a block")
            << whole.left(second + w.packets[1].size() + 20) << Error::Truncated << 2;
        // Five bytes are too few for a block header, so trailing bytes count as truncation, not as
        // a clean end.
        QTest::newRow("a few bytes after the last block")
            << whole + QByteArray(5, '\0') << Error::Truncated << 3;

        QByteArray caplen = whole;
        // Offset 20 is the captured length, after type, length, interface id and both timestamp
        // words; 40 runs past the block.
        put32(caplen, second + 20, 40);
        QTest::newRow("data beyond its block") << caplen << Error::BadBlock << 1;
        QByteArray iface = whole;
        // Offset 8 is the interface id; only interfaces 0 and 1 were described.
        put32(iface, second + 8, 2);
        QTest::newRow("undescribed interface") << iface << Error::BadBlock << 1;
        QByteArray option = whole;
        // 28 bytes of header, 4 of padded data and 2 of option code lead to the first option's
        // length; 200 reaches past the block.
        qToLittleEndian(quint16(200), option.data() + second + 28 + 4 + 2);
        QTest::newRow("option past its block") << option << Error::BadBlock << 1;
        QByteArray flags = whole;
        // epb_flags must be 4 bytes long.
        qToLittleEndian(quint16(2), flags.data() + second + 28 + 4 + 2);
        QTest::newRow("epb_flags of 2 bytes") << flags << Error::BadBlock << 1;
        // if_tsresol must be exactly one byte; here it is two.
        QTest::newRow("if_tsresol of 2 bytes") << rawSection(false) + [] {
            Raw r(false);
            r.u16(147).u16(0).u32(0).option(9, "\x06\x06").option(0, {});
            return r.block(1);
        }() << Error::BadBlock << 0;
        // With the top bit clear, 19 means a resolution of 10^-19 s, which the reader refuses.
        QTest::newRow("if_tsresol beyond any clock")
            << rawSection(false) + rawInterface(false, 147, 19) << Error::BadBlock << 0;
        // Interface 0 is named before any interface block describes it.
        QTest::newRow("packet before any interface")
            << rawSection(false) + rawPacket(false, 0, 0, "x") << Error::BadBlock << 0;
    }
    void damagedFiles() {
        QFETCH(QByteArray, file);
        QFETCH(Error, error);
        QFETCH(int, packets);
        pcapng::Reader r(file);
        pcapng::Packet p;
        int read = 0;
        // Counts the packets delivered before the error.
        while (r.next(&p))
            ++read;
        QCOMPARE(r.error(), error);
        QCOMPARE(read, packets);
        QVERIFY(!r.errorText().isEmpty());
        QVERIFY(!r.next(&p)); // an error is final
    }

    // Files of other writers: either byte order, any clock resolution and offset, blocks we
    // do not know skipped, a second section with interfaces of its own.
    void otherWriters() {
        // Each pass also flips the byte order for the second section, so the reader must switch
        // byte order per section.
        for (bool big : {false, true}) {
            const QByteArray file =
                rawSection(big) + rawInterface(big, 147, 9) +      // nanoseconds
                rawInterface(big, 147, 0x80 | 3, 1'700'000'000) +  // 1/8 s, offset
                Raw(big).u32(0).block(5) +                         // statistics
                rawPacket(big, 0, 1'500'000'123'456'789, "a", 1) + // inbound
                rawPacket(big, 1, 20, "b", 2) + rawSection(!big) + // a second section
                rawInterface(!big, 1) + rawInterface(!big, 147) +  // Ethernet, then ours
                rawPacket(!big, 1, 7, "c", 2) + rawPacket(!big, 0, 7, "d", 1) + // Ethernet
                rawPacket(!big, 1, 8, "e");                                     // no direction
            pcapng::Reader r(file);
            pcapng::Packet p;
            QVERIFY(r.next(&p));
            // At nanosecond resolution, 1'500'000'123'456'789 ns becomes 1'500'000'123'456 µs.
            QCOMPARE(r.interfaces()[0].microseconds(p.timestamp), 1'500'000'123'456);
            QCOMPARE(p.direction(), Direction::Inbound);
            QVERIFY(r.next(&p));
            // 0x80 | 3 selects a power of two, 2^-3 s: 20 ticks are 2.5 s, and adding the
            // 1'700'000'000 s offset gives 1'700'000'002'500'000 µs.
            QCOMPARE(r.interfaces()[1].microseconds(p.timestamp), 1'700'000'002'500'000);

            // capture::Reader turns flags 1 and 2 into Received and Sent and drops the packets it
            // cannot use.
            capture::Reader records(file);
            const QList<capture::Record> all = readAll(records);
            QCOMPARE(records.error(), Error::None);
            QCOMPARE(all.size(), 3);
            QCOMPARE(all[0].kind, Kind::Received);
            QCOMPARE(all[0].bytes, QByteArray("a")); // no byte of ours in other files
            QCOMPARE(all[1].kind, Kind::Sent);
            QCOMPARE(all[2].bytes, QByteArray("c"));
            // The first section's interfaces are ports 0 and 1 and the second's are 2 and 3, so
            // packet c on the second section's interface 1 is port 3.
            QCOMPARE(all[2].port, 3); // ports of both sections, in order
            QCOMPARE(records.ports().size(), 4);
            QCOMPARE(records.skipped(), 2); // the Ethernet packet and the one without direction
        }
    }

    // The monitor's records through a capture and back: kinds, flags, bytes, times to the
    // microsecond, each event with its text, a port per open row (the same port again is the
    // same interface).
    void recordsRoundTrip() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("c.pcapng"));
        struct In {
            Kind kind;
            quint8 flags;
            QByteArray bytes;
        };
        const QList<In> in = {
            {Kind::Sent, 0, "early"}, // before any open row: a port without a name
            {Kind::Opened, 0, "COM1 (/dev/pts/3), 9600 baud, 8 data bits, parity none"},
            {Kind::Sent, 0, QByteArray::fromHex("AA550364000100001818AF")},
            {Kind::Received, record::DownloadReply | record::ShortSilence, QByteArray(1, '\0')},
            {Kind::Received, 0, QByteArray()},
            {Kind::SpeedChanged, 0, "9600 -> 115200 baud"},
            {Kind::NoReply, 0, "no reply within 2000 ms"},
            {Kind::Closed, 0, QByteArray()},
            {Kind::Opened, 0, "socket://127.0.0.1:4001: bytes only, line settings cannot be sent"},
            {Kind::DeviceLost, 0, "the server closed the connection"},
            {Kind::Opened, 0, "COM1 (/dev/pts/3), 115200 baud, 8 data bits, parity none"},
            {Kind::Received, 0, QByteArray("打开串口: not an event", 26)},
        };
        capture::Writer w;
        QVERIFY(w.open(path, QStringLiteral("ledbench 1.2"), false, false, nullptr));
        capture::LineWriter line(w);
        // t0 ends in 1 and the step is 1001 µs, so any rounding to milliseconds would show in the
        // wall-time comparison.
        const qint64 t0 = 1'709'251'200'000'001;
        for (qsizetype i = 0; i < in.size(); ++i)
            QVERIFY(line.write(in[i].kind, in[i].flags, t0 + i * 1001, in[i].bytes));
        QVERIFY(w.close());

        capture::Reader r;
        QVERIFY(r.open(path, nullptr));
        const QList<capture::Record> out = readAll(r);
        QCOMPARE(r.error(), Error::None);
        QVERIFY(r.ours());
        QVERIFY(!r.boardSide());
        // Every row comes back, events included, one record per row.
        QCOMPARE(out.size(), in.size());
        for (qsizetype i = 0; i < in.size(); ++i) {
            QCOMPARE(out[i].kind, in[i].kind);
            QCOMPARE(int(out[i].flags), int(in[i].flags));
            QCOMPARE(out[i].bytes, in[i].bytes);
            QCOMPARE(out[i].wallUs, t0 + i * 1001);
        }
        // Three ports: the unnamed one for the row before any open, COM1, and the socket; the
        // second COM1 open adds no fourth.
        QCOMPARE(r.ports(), (QStringList{QString(), QStringLiteral("COM1"),
                                         QStringLiteral("socket://127.0.0.1:4001")}));
        QCOMPARE(out[0].port, 0);
        QCOMPARE(out[3].port, 1);
        // Rows after an open use that open's port: the DeviceLost row follows the socket open and
        // is port 2.
        QCOMPARE(out[9].port, 2);
        // The last row, whose bytes only look like an event's text, stays a Received record on the
        // reopened COM1, port 1.
        QCOMPARE(out[11].port, 1);
    }

    void portOfOpenRow_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("port");
        auto row = [](const char* text, const char* port) {
            QTest::newRow(text) << QString::fromUtf8(text) << QString::fromUtf8(port);
        };
        // The rows pin where the name ends: before " (", before a comma or semicolon, before ": "
        // in a URL whose own colons have no space after them, or at the end of the text.
        row("COM1 (/dev/ttyS0), 9600 baud, 8 data bits, parity none", "COM1");
        row("/dev/pts/3, 9600 baud, 8 data bits, parity none", "/dev/pts/3");
        row("rfc2217://10.0.0.7:4001, 9600 baud 8N1 acknowledged", "rfc2217://10.0.0.7:4001");
        row("rfc2217://[::1]:4001; speed not acknowledged", "rfc2217://[::1]:4001");
        row("socket://10.0.0.7:4001: bytes only, line settings cannot be sent",
            "socket://10.0.0.7:4001");
        row("rfc2217://host:1", "rfc2217://host:1");
        row("ttyUSB0", "ttyUSB0");
    }
    void portOfOpenRow() {
        QFETCH(QString, text);
        QFETCH(QString, port);
        QCOMPARE(capture::PortOfOpenText(text), port);
    }
};

// QTEST_MAIN supplies main; the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
