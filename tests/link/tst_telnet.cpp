/*
 * Tests the telnet layer: the streaming Decoder, data escaping, the client request builders, the
 * option Negotiator and ComPortNumber. Decoder::feed takes one chunk at a time, appends plain
 * bytes to a data buffer and pushes Events to a list. decodeCut feeds one decoder a stream split
 * at chosen offsets, so rows show that state carries across chunk boundaries. describe turns
 * events into short text, so each expected result is a single string.
 */
#include "link/Telnet.h"
#include "support/Hex.h"

#include <QTest>

using namespace telnet;

namespace {

// One event as a short text: "WILL 3", "CMD 241", "SB 24 01", "CP 101 0001C200".
QByteArray describe(const Event& e) {
    // For ComPort the number is the COM-PORT command byte, not the option. For example, FF FA 2C
    // 65 00 01 C2 00 FF F0 gives "CP 101 0001C200" because 0x65 is 101. An empty payload leaves a
    // trailing space, as in "SB 44 ".
    switch (e.kind) {
    case Event::Kind::Will:
        return "WILL " + QByteArray::number(e.option);
    case Event::Kind::Wont:
        return "WONT " + QByteArray::number(e.option);
    case Event::Kind::Do:
        return "DO " + QByteArray::number(e.option);
    case Event::Kind::Dont:
        return "DONT " + QByteArray::number(e.option);
    case Event::Kind::Command:
        return "CMD " + QByteArray::number(e.command);
    case Event::Kind::Subnegotiation:
        return "SB " + QByteArray::number(e.option) + ' ' + e.payload.toHex().toUpper();
    case Event::Kind::ComPort:
        return "CP " + QByteArray::number(e.command) + ' ' + e.payload.toHex().toUpper();
    }
    // Reached only for a kind value outside the listed cases.
    return {};
}

// The result of one decodeCut run, compared with a table row.
struct Decoded {
    QByteArray data;
    QByteArray events; // "; "-separated descriptions
};

// Feeds `input` cut at `cuts` (ascending offsets) into one decoder.
Decoded decodeCut(const QByteArray& input, const QList<qsizetype>& cuts) {
    // One decoder serves every slice, so any half-read sequence must survive between feed calls.
    Decoder decoder;
    Decoded out;
    QList<Event> events;
    qsizetype from = 0;
    // Cuts must be ascending and within the input. For example, cuts {3, 5} on 8 bytes feed [0,3)
    // and [3,5), and the tail [5,8) follows. A cut equal to the previous one feeds an empty slice.
    for (qsizetype cut : cuts) {
        decoder.feed(QByteArrayView(input).sliced(from, cut - from), out.data, events);
        from = cut;
    }
    // With no cuts, this single call feeds the whole input.
    decoder.feed(QByteArrayView(input).sliced(from), out.data, events);
    QByteArrayList texts;
    for (const Event& e : events)
        texts << describe(e);
    // Joined the same way as the expected strings in the tables.
    out.events = texts.join("; ");
    return out;
}

// Every byte value from 00 to FF once, in order, with FF last.
QByteArray allBytes() {
    QByteArray b(256, '\0');
    for (int i = 0; i < 256; ++i)
        b[i] = char(i);
    return b;
}

} // namespace

class TestTelnet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each stream decodes to the same data and events whole, byte by byte, and cut anywhere
    // in two.
    void decodesWhereverCut_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("events");
        QTest::newRow("data, CR untouched")
            << hexBytes("41 0D 00 0D 0A 42") << hexBytes("41 0D 00 0D 0A 42") << QByteArray();
        // Each FF FF pair yields one FF byte, so the two pairs at the end give FF FF.
        QTest::newRow("IAC IAC is one FF")
            << hexBytes("00 FF FF 00 FF FF FF FF") << hexBytes("00 FF 00 FF FF") << QByteArray();
        QTest::newRow("negotiation between data")
            << hexBytes("41 FF FB 03 42 FF FD 2C 43 FF FC 01 FF FE 00") << hexBytes("41 42 43")
            << QByteArray("WILL 3; DO 44; WONT 1; DONT 0");
        // After WILL, the next byte is taken as the option even when it is FF, so it never reaches
        // the data.
        QTest::newRow("option byte FF is no data")
            << hexBytes("FF FB FF 41") << hexBytes("41") << QByteArray("WILL 255");
        // An IAC before a byte that is not a negotiation verb is still reported as a command, as
        // in FF 07 giving CMD 7.
        QTest::newRow("NOP, GA, other commands")
            << hexBytes("FF F1 41 FF F9 42 FF F2 FF 07") << hexBytes("41 42")
            << QByteArray("CMD 241; CMD 249; CMD 242; CMD 7");
        QTest::newRow("server's greeting")
            << hexBytes("FF FB 03 FF FD 03 FF FB 01 FF FE 01 FF FD 00 FF FB 00 FF FD 2C")
            << QByteArray() << QByteArray("WILL 3; DO 3; WILL 1; DONT 1; DO 0; WILL 0; DO 44");
        QTest::newRow("speed acknowledged") << hexBytes("FF FA 2C 65 00 01 C2 00 FF F0")
                                            << QByteArray() << QByteArray("CP 101 0001C200");
        // Inside the subnegotiation, FF FF is one FF, and FF FF FF F0 is an FF followed by the
        // end. The payload is therefore 00 FF 00 FF, and 7A after it is data.
        QTest::newRow("IAC IAC inside a subnegotiation")
            << hexBytes("FF FA 2C 65 00 FF FF 00 FF FF FF F0 7A") << hexBytes("7A")
            << QByteArray("CP 101 00FF00FF");
        QTest::newRow("every answer in a row")
            << hexBytes("FF FA 2C 66 08 FF F0 FF FA 2C 67 01 FF F0 FF FA 2C 68 01 FF F0"
                        "FF FA 2C 69 01 FF F0 FF FA 2C 6B 00 FF F0 FF FA 2C 64 61 62 FF F0")
            << QByteArray()
            << QByteArray("CP 102 08; CP 103 01; CP 104 01; CP 105 01; CP 107 00; CP 100 6162");
        QTest::newRow("data bytes inside a subnegotiation stay there")
            << hexBytes("FF FA 18 41 42 0D FF F0 44") << hexBytes("44")
            << QByteArray("SB 24 41420D");
        // A COM-PORT subnegotiation with no command byte is reported as a plain SB with an empty
        // payload.
        QTest::newRow("COM-PORT without a command")
            << hexBytes("FF FA 2C FF F0 45") << hexBytes("45") << QByteArray("SB 44 ");
        // When IAC plus a verb turns up inside a subnegotiation, the subnegotiation ends with what
        // it had so far, and the verb is then handled normally.
        QTest::newRow("lost SE, a negotiation follows")
            << hexBytes("FF FA 2C 65 00 00 25 80 FF FB 01 41") << hexBytes("41")
            << QByteArray("CP 101 00002580; WILL 1");
        QTest::newRow("lost SE, a new subnegotiation follows")
            << hexBytes("FF FA 18 01 FF FA 2C 66 07 FF F0 46") << hexBytes("46")
            << QByteArray("SB 24 01; CP 102 07");
        // An IAC before a plain byte also ends the subnegotiation, and that byte becomes a command
        // (41 gives CMD 65). Only 42 is data.
        QTest::newRow("lost SE, IAC before a plain byte")
            << hexBytes("FF FA 18 01 FF 41 42") << hexBytes("42") << QByteArray("SB 24 01; CMD 65");
        // Incomplete sequences at the end of the stream produce no event, and the data before them
        // is kept.
        QTest::newRow("stream ends inside a subnegotiation")
            << hexBytes("47 FF FA 2C 65 00 00") << hexBytes("47") << QByteArray();
        QTest::newRow("stream ends after IAC")
            << hexBytes("48 FF") << hexBytes("48") << QByteArray();
    }
    void decodesWhereverCut() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, events);
        const Decoded whole = decodeCut(input, {});
        QCOMPARE(spacedHex(whole.data), spacedHex(data));
        QCOMPARE(whole.events, events);

        QList<qsizetype> everyByte;
        // Cuts at 1 to size-1 feed every byte on its own.
        for (qsizetype i = 1; i < input.size(); ++i)
            everyByte << i;
        const Decoded single = decodeCut(input, everyByte);
        QCOMPARE(spacedHex(single.data), spacedHex(data));
        QCOMPARE(single.events, events);

        // The loop runs from 0 to size inclusive, so an empty first or last slice is tried as
        // well.
        for (qsizetype cut = 0; cut <= input.size(); ++cut) {
            const Decoded two = decodeCut(input, {cut});
            QVERIFY2(two.data == data && two.events == events,
                     qPrintable(QStringLiteral("cut at %1: %2 / %3")
                                    .arg(cut)
                                    .arg(QString::fromLatin1(spacedHex(two.data)),
                                         QString::fromLatin1(two.events))));
        }
    }

    // A server that never ends a subnegotiation cannot make the decoder grow, and the stream
    // goes on normally after its end.
    void overlongSubnegotiationIsCut() {
        // The body is 100000 bytes of 0x41 with no IAC SE, fed in 777-byte chunks that do not line
        // up with any boundary.
        const QByteArray body(100000, '\x41');
        const QByteArray input = hexBytes("FF FA 18") + body + hexBytes("FF F0 42 FF FA 2C 65") +
                                 hexBytes("00 00 25 80 FF F0");
        Decoder decoder;
        QByteArray data;
        QList<Event> events;
        for (qsizetype at = 0; at < input.size(); at += 777)
            decoder.feed(QByteArrayView(input).sliced(at, qMin<qsizetype>(777, input.size() - at)),
                         data, events);
        QCOMPARE(spacedHex(data), QByteArray("42"));
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].kind, Event::Kind::Subnegotiation);
        QVERIFY(events[0].truncated);
        // Only the first MaxSubnegotiation bytes are kept and the event is flagged truncated. The
        // IAC SE after the body still ends it, so 42 is data.
        QCOMPARE(events[0].payload, QByteArray(Decoder::MaxSubnegotiation, '\x41'));
        // 00002580 is 9600.
        QCOMPARE(describe(events[1]), QByteArray("CP 101 00002580"));
        QVERIFY(!events[1].truncated);
    }

    void escapingRoundTrips_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // Only FF is doubled. Other bytes pass through unchanged.
        QTest::newRow("FF00FF") << hexBytes("FF 00 FF") << hexBytes("FF FF 00 FF FF");
        QTest::newRow("a run of FF") << hexBytes("FF FF FF") << hexBytes("FF FF FF FF FF FF");
        QByteArray allWire = allBytes();
        // 0xFF occurs once in allBytes, as its last byte, so the wire form has exactly one extra
        // FF.
        allWire.append(char(0xFF));
        QTest::newRow("0..255") << allBytes() << allWire;
        // Byte values that are telnet commands, and CR followed by NUL, stay as they are. Only FF
        // gets an IAC.
        QTest::newRow("command bytes as data")
            << hexBytes("F0 FA FB FD 0D 00") << hexBytes("F0 FA FB FD 0D 00");
    }
    void escapingRoundTrips() {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, wire);
        QCOMPARE(spacedHex(EscapeData(data)), spacedHex(wire));
        // Decoding the wire form must give the data back with no events.
        const Decoded back = decodeCut(wire, {});
        QCOMPARE(spacedHex(back.data), spacedHex(data));
        QCOMPARE(back.events, QByteArray());
    }

    void clientRequests_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("WILL COM-PORT") << Negotiation(WILL, OptComPort) << hexBytes("FF FB 2C");
        // COM-PORT command 1 carries the rate as 4 big-endian bytes (9600 is 00 00 25 80) between
        // IAC SB 2C and IAC SE.
        QTest::newRow("9600") << SetBaudRate(9600) << hexBytes("FF FA 2C 01 00 00 25 80 FF F0");
        QTest::newRow("115200") << SetBaudRate(115200) << hexBytes("FF FA 2C 01 00 01 C2 00 FF F0");
        // 0xFF00FF becomes 00 FF 00 FF, and each FF is doubled inside the subnegotiation.
        QTest::newRow("a speed holding FF")
            << SetBaudRate(0xFF00FFu) << hexBytes("FF FA 2C 01 00 FF FF 00 FF FF FF F0");
        // The data-size byte is the bit count. Parity codes run 1 to 5 for None, Odd, Even, Mark
        // and Space.
        QTest::newRow("5 bits") << SetDataSize(TByteSize::_5) << hexBytes("FF FA 2C 02 05 FF F0");
        QTest::newRow("8 bits") << SetDataSize(TByteSize::_8) << hexBytes("FF FA 2C 02 08 FF F0");
        QTest::newRow("no parity") << SetParity(TParity::None) << hexBytes("FF FA 2C 03 01 FF F0");
        QTest::newRow("odd") << SetParity(TParity::Odd) << hexBytes("FF FA 2C 03 02 FF F0");
        QTest::newRow("even") << SetParity(TParity::Even) << hexBytes("FF FA 2C 03 03 FF F0");
        QTest::newRow("mark") << SetParity(TParity::Mark) << hexBytes("FF FA 2C 03 04 FF F0");
        QTest::newRow("space") << SetParity(TParity::Space) << hexBytes("FF FA 2C 03 05 FF F0");
        // 1 stop bit is sent as 1, 2 as 2, and 1.5 as 3.
        QTest::newRow("1 stop") << SetStopSize(TStopBits::_1) << hexBytes("FF FA 2C 04 01 FF F0");
        QTest::newRow("2 stop") << SetStopSize(TStopBits::_2) << hexBytes("FF FA 2C 04 02 FF F0");
        QTest::newRow("1.5 stop") << SetStopSize(TStopBits::_1_5)
                                  << hexBytes("FF FA 2C 04 03 FF F0");
        // The control byte is the comport code: NoFlowControl is 1, DtrOn is 8 and RtsOn is 0x0B.
        QTest::newRow("no flow control")
            << SetControl(comport::NoFlowControl) << hexBytes("FF FA 2C 05 01 FF F0");
        QTest::newRow("DTR on") << SetControl(comport::DtrOn) << hexBytes("FF FA 2C 05 08 FF F0");
        QTest::newRow("RTS on") << SetControl(comport::RtsOn) << hexBytes("FF FA 2C 05 0B FF F0");
    }
    void clientRequests() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, wire);
        QCOMPARE(spacedHex(bytes), spacedHex(wire));
    }

    // After start(), the server's talk (as the decoder reports it) gets these answers.
    void negotiation_data() {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("settled");
        QTest::addColumn<bool>("binary");        // agreed both ways
        QTest::addColumn<bool>("binaryRefused"); // in either direction
        // The server agrees to everything start() asked for, so only its WILL 1, which we did not
        // ask for, is answered, with DONT 1. COM-PORT and BINARY then settle both ways.
        QTest::newRow("the server's greeting crossing ours")
            << hexBytes("FF FB 03 FF FD 03 FF FB 01 FF FE 01 FF FD 00 FF FB 00 FF FD 2C")
            << hexBytes("FF FE 01") << true << false << true << true << false;
        // COM-PORT is accepted, but BINARY has only the server's DO, so it is neither agreed both
        // ways nor settled.
        QTest::newRow("COM-PORT agreed, BINARY still open")
            << hexBytes("FF FD 2C FF FD 00") << QByteArray() << true << false << false << false
            << false;
        QTest::newRow("DONT COM-PORT")
            << hexBytes("FF FE 2C") << QByteArray() << false << true << false << false << false;
        QTest::newRow("WONT COM-PORT")
            << hexBytes("FF FC 2C") << QByteArray() << false << true << false << false << false;
        // Each unsupported request is refused every time it arrives: DO gets WONT and WILL gets
        // DONT.
        QTest::newRow("options we do not do are refused, every time")
            << hexBytes("FF FD 18 FF FB 18 FF FD 18 FF FB 05")
            << hexBytes("FF FC 18 FF FE 18 FF FC 18 FF FE 05") << false << false << false << false
            << false;
        // The server's WONT 00 is acknowledged with DONT 00, and its later WILL 00 with DO 00.
        // This row does not count as a BINARY refusal.
        QTest::newRow("BINARY turned off and on again by the server")
            << hexBytes("FF FB 00 FF FC 00 FF FB 00") << hexBytes("FF FE 00 FF FD 00") << false
            << false << false << false << false;
        // Agreements that are already in place produce no further answer.
        QTest::newRow("a repeated agreement is not answered")
            << hexBytes("FF FD 2C FF FD 2C FF FB 03 FF FB 03") << QByteArray() << true << false
            << false << false << false;
        // A DONT 00 marks BINARY refused even though the server's WILL 00 follows.
        QTest::newRow("the server will not take BINARY")
            << hexBytes("FF FD 2C FF FE 00 FF FB 00") << QByteArray() << true << false << false
            << false << true;
        QTest::newRow("the server will not send in BINARY")
            << hexBytes("FF FD 2C FF FD 00 FF FC 00") << QByteArray() << true << false << false
            << false << true;
        // After BINARY is agreed both ways, the server's WONT 00 is acknowledged with DONT 00 and
        // counts as a refusal.
        QTest::newRow("BINARY agreed, then turned off by the server")
            << hexBytes("FF FD 00 FF FB 00 FF FC 00") << hexBytes("FF FE 00") << false << false
            << false << false << true;
    }
    void negotiation() {
        QFETCH(QByteArray, server);
        QFETCH(QByteArray, answer);
        QFETCH(bool, accepted);
        QFETCH(bool, refused);
        QFETCH(bool, settled);
        QFETCH(bool, binary);
        QFETCH(bool, binaryRefused);
        Negotiator n;
        QVERIFY(!n.binaryRefused()); // nothing asked yet
        // start() always opens with this fixed set of requests: WILL and DO for options 0 and 3,
        // then WILL 2C.
        QCOMPARE(spacedHex(n.start()), QByteArray("FF FB 00 FF FD 00 FF FB 03 FF FD 03 FF FB 2C"));
        QVERIFY(!n.settled());
        QByteArray data;
        QList<Event> events;
        // A fresh decoder parses all the server bytes at once. Each event goes to handle in order,
        // and the answers are joined.
        Decoder().feed(server, data, events);
        QByteArray out;
        for (const Event& e : events)
            out += n.handle(e);
        QCOMPARE(spacedHex(out), spacedHex(answer));
        QCOMPARE(n.comPortAccepted(), accepted);
        QCOMPARE(n.comPortRefused(), refused);
        QCOMPARE(n.settled(), settled);
        QCOMPARE(n.binaryAgreed(), binary);
        QCOMPARE(n.binaryRefused(), binaryRefused);
    }

    void comPortNumber() {
        // The bytes are read big-endian and may number fewer than four. An empty input gives 0.
        QCOMPARE(ComPortNumber(hexBytes("00 01 C2 00")), 115200u);
        QCOMPARE(ComPortNumber(hexBytes("08")), 8u);
        QCOMPARE(ComPortNumber(QByteArray()), 0u);
    }
};

// These tests need no QCoreApplication, unlike the silent-server test.
QTEST_APPLESS_MAIN(TestTelnet)
#include "tst_telnet.moc"
