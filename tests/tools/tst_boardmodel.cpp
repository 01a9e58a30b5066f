/*
 * Tests a simulated serial board by feeding it byte streams built with the boardtest helpers and
 * checking the events it returns, the state it keeps and the replies it decides on. Bytes go in
 * through receive, and lineQuiet then yields what the board reports once the line goes idle; each
 * frame becomes a BoardEvent with its text, whether it was applied, and an optional Reply.
 * Download frames from fileFrames are put back together into FileRecord entries with a status. A
 * ReplyPolicy shapes the replies: refusals, silences, delays, reply bytes and gaps, and answers to
 * command frames, overall or per code. A Replay built from capture records can supply captured
 * answers instead, and a chunking soak test checks framing across arbitrary cuts.
 */
#include "BoardFrames.h"
#include "board/Replay.h"
#include "board/VirtualBoard.h"
#include "capture/Capture.h"
#include "support/Hex.h"

#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

using boardtest::command;
using boardtest::fileFrames;
using boardtest::hex;
using namespace vboard;
using namespace protocol;

namespace {

// Events from receive come first, then whatever lineQuiet adds, so a caller sees a frame's event
// whether the board reports it on arrival or only when the line goes idle.
QList<BoardEvent> send(VirtualBoard& b, const QByteArray& bytes) {
    QList<BoardEvent> out = b.receive(bytes);
    out += b.lineQuiet();
    return out;
}

// Stops the whole test run through qFatal rather than failing one check, because every caller
// indexes the single event straight away.
BoardEvent one(VirtualBoard& b, const QByteArray& bytes) {
    const QList<BoardEvent> out = send(b, bytes);
    if (out.size() != 1)
        qFatal("expected one event, got %d", int(out.size()));
    return out[0];
}

// Deterministic contents: byte i is (7i+3) mod 256, so i=0 gives 3, i=1 gives 10 and i=37 gives
// 262&0xFF = 6. Because 7 is odd, each byte value appears once in every 256 bytes, so a misplaced
// block changes the data.
QByteArray counting(int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 7 + 3) & 0xFF);
    return b;
}

// The hex digits of this text's bytes, as boardtest::hex makes them, used as message data in
// several frames.
const QByteArray Welcome = hex(QStringLiteral("欢迎光临"));

} // namespace

// Each private slot is one QTest test; a slot ending in _data supplies the rows for the slot of
// the same name.
class TestBoardModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every command kind, with the data the tool's handlers build, in one line of words.
    void describe_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("text");
        // Building the expected text from a char16_t literal keeps the non-ASCII characters exact,
        // whatever the source file's narrow encoding.
        auto row = [](const char* name, const QByteArray& frame, const char16_t* text) {
            QTest::newRow(name) << frame << QString::fromUtf16(text);
        };
        row("version", command("01"), u"01 query version");
        row("clock query", command("07"), u"07 query clock");
        row("set clock", command("10", "1805110D2D09"), u"10 set clock 2024-05-17 13:45:09");
        row("green", command("12", "01"), u"12 light green");
        row("red", command("12", "00"), u"12 light red");
        row("temp no colour", command("20", "0102" + Welcome),
            u"20 temporary, no colour: line 1, 2 s, \"欢迎光临\"");
        row("cancel temps", command("21"), u"21 cancel temporary messages");
        row("voice plate", command("22", hex(QStringLiteral("粤B12345")) + "0A"),
            u"22 voice: plate \"粤B12345\", phrase 10 车位已满");
        row("voice code", command("22", "64"), u"22 voice: code 100");
        // Ten consecutive codes, 01 to 0A, are described as a range rather than listed.
        row("voice run", command("22", "0102030405060708090A"), u"22 voice: codes 1 to 10");
        row("voice none", command("22"), u"22 voice: no codes");
        // 0x41 is the one-character plate "A", and the last byte, 01, is the phrase number.
        row("voice plate A", command("22", "4101"), u"22 voice: plate \"A\", phrase 1 欢迎光临");
        row("ad", command("25", "010100" + Welcome),
            u"25 advertisement: line 1, red, \"欢迎光临\"");
        row("ad yellow", command("25", "0203004131"), u"25 advertisement: line 2, yellow, \"A1\"");
        // An advertisement with no text bytes after the three fixed ones is described as a cancel.
        row("cancel ad", command("25", "040100"), u"25 cancel advertisement: line 4 (red)");
        row("temp", command("26", "03640200414243"),
            u"26 temporary: line 3, 100 s, green, \"ABC\"");
        row("temp limited", command("27", "01020100" + Welcome),
            u"27 temporary, time-limited: line 1, 2 s, red, \"欢迎光临\"");
        row("ad mode", command("51", "0313"),
            u"51 advertisement transition: line 3, 0x13 定屏模式");
        row("temp mode", command("52", "020A"),
            u"52 temporary transition: line 2, 0x0A 左画刷(清除)");
        row("download on", command("59", "01"), u"59 download mode on (line 115200 baud)");
        row("download off", command("59", "00"), u"59 download mode off (line 9600 baud)");
        row("volume", command("F0", "0A"), u"F0 volume 10");
        row("constant current", command("F5", "00"), u"F5 drive mode constant current");
        row("constant voltage", command("F5", "01"), u"F5 drive mode constant voltage");
        row("clock display", command("F6", "0403"), u"F6 clock display: line 4, yellow");
        // An unknown code shows its data as hex and, when the bytes are printable, as quoted text
        // as well; 00 FF in the next row gets no text part.
        row("free text", command("AA", "616263"), u"AA command AA: 61 62 63 \"abc\"");
        row("free bytes", command("3C", "00FF"), u"3C command 3C: 00 FF");
        // Well-formed frames that the board cannot take: named, and not applied.
        row("no line 5", command("25", "050100" + Welcome),
            u"25 advertisement: line 5, red, \"欢迎光临\" [ignored: line 5 does not exist]");
        row("no line 0", command("51", "0000"),
            u"51 advertisement transition: line 0, 0x00 从右往左滚动模式 [ignored: line 0 does not "
            u"exist]");
        // Transition modes run up to 0x13, so 0x14 is named unknown and refused.
        row("mode 14", command("52", "0114"),
            u"52 temporary transition: line 1, 0x14 (unknown) [ignored: mode 0x14 is above 0x13]");
        // 0x0B is 11, one above the highest volume the board takes.
        row("volume 11", command("F0", "0B"), u"F0 volume 11 [ignored: above 10]");
        row("light 02", command("12", "02"),
            u"12 light 02 [ignored: neither 01 (green) nor 00 (red)]");
        row("light two bytes", command("12", "0102"),
            u"12 light with data 01 02 [ignored: 2 data bytes, expected 1]");
        // The second data byte, 0x0D, is month 13, so the clock is described but not set.
        row("month 13", command("10", "180D110D2D09"),
            u"10 set clock 2024-13-17 13:45:09 [ignored: not a valid date and time]");
        // An advertisement needs line, colour and the 00 byte before any text, so two data bytes
        // are too few.
        row("short ad", command("25", "0101"),
            u"25 advertisement with data 01 01 [ignored: 2 data bytes, expected at least 3]");
    }
    void describe() {
        QFETCH(QByteArray, frame);
        QFETCH(QString, text);
        // A fresh board for each row keeps the rows independent of one another.
        VirtualBoard b;
        const BoardEvent e = one(b, frame);
        QCOMPARE(e.text, text);
        // The "[ignored" marker in the text and the applied flag must agree for every row.
        QCOMPARE(e.applied(), !text.contains(QStringLiteral("[ignored")));
        QVERIFY(!e.reply); // command frames get no answer
    }

    // The presses of the tool's window, with their known frames, and what stays.
    void stateAfterThePresses() {
        VirtualBoard b;
        const char16_t* texts[] = {u"欢迎光临", u"车牌识别", u"一车一杆", u"减速慢行"};
        QByteArray stream;
        for (int line = 1; line <= 4; ++line)
            stream += command("25", QByteArray::number(line).rightJustified(2, '0') + "0" +
                                        QByteArray::number(line % 3 + 1) + "00" +
                                        hex(QString::fromUtf16(texts[line - 1])));
        stream += command("26", "02050300" + hex(QStringLiteral("请慢行")));
        stream += command("20", "0309" + hex(QStringLiteral("满")));
        stream += command("51", "0111") + command("52", "0409");
        stream += command("10", "190C1F173B3B") + command("F6", "0402");
        stream += command("12", "01") + command("F5", "01") + command("F0", "05");
        stream += command("22", hex(QStringLiteral("粤B12345")) + "01");
        // One version query and two clock queries, matching the counters checked below.
        stream += command("01") + command("07") + command("07");
        // Download mode comes last, so only the final event carries the new line speed while the
        // first still shows 9600.
        stream += command("59", "01");
        const QList<BoardEvent> events = send(b, stream);
        for (const BoardEvent& e : events)
            QVERIFY2(e.applied(), qPrintable(e.text));

        const BoardState& s = b.state();
        QCOMPARE(s.line(1).adText, QStringLiteral("欢迎光临"));
        QCOMPARE(s.line(1).adColour, quint8(2));
        QCOMPARE(s.line(4).adText, QStringLiteral("减速慢行"));
        // adBytes keeps the text's raw bytes exactly as they arrived, alongside the decoded
        // adText.
        QCOMPARE(s.line(4).adBytes, hexBytes("BC F5 CB D9 C2 FD D0 D0"));
        QCOMPARE(s.line(3).adColour, quint8(1));
        QCOMPARE(s.line(2).tempCode, quint8(0x26));
        QCOMPARE(s.line(2).tempText, QStringLiteral("请慢行"));
        QCOMPARE(s.line(2).tempSeconds, 5);
        QCOMPARE(s.line(2).tempColour, quint8(3));
        QCOMPARE(s.line(3).tempCode, quint8(0x20));
        QCOMPARE(s.line(3).tempText, QStringLiteral("满"));
        QCOMPARE(s.line(1).adTransition, 0x11);
        QCOMPARE(s.line(4).tempTransition, 0x09);
        QCOMPARE(s.line(2).adTransition, -1);
        QVERIFY(s.clock.set);
        QCOMPARE(s.clock.value, QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59)));
        QCOMPARE(s.clock.line, 4);
        QCOMPARE(s.clock.colour, quint8(2));
        QCOMPARE(s.light, Light::Green);
        QCOMPARE(s.drive, Drive::ConstantVoltage);
        QCOMPARE(s.volume, 5);
        QCOMPARE(s.voice.way, VoiceState::Way::Phrase);
        QCOMPARE(s.voice.plate, QStringLiteral("粤B12345"));
        QCOMPARE(s.voice.phrase, quint8(1));
        QCOMPARE(s.counters.versionQueries, 1);
        QCOMPARE(s.counters.clockQueries, 2);
        QVERIFY(s.downloadMode);
        QCOMPARE(s.lineSpeed, 115200);
        QCOMPARE(events.back().lineSpeed, 115200);
        QCOMPARE(events.front().lineSpeed, 9600);
        // Every frame here is well-formed and gives exactly one event, so the good-frame count
        // equals the event count and the byte count equals the stream length.
        QCOMPARE(s.counters.framesGood, qint64(events.size()));
        QCOMPARE(s.counters.bytes, qint64(stream.size()));
        // byCode is indexed by command code; the four advertisement frames all count under 0x25.
        QCOMPARE(s.counters.byCode[0x25], 4);

        send(b,
             command("21") + command("25", "010100") + command("59", "00") + command("22", "05"));
        QVERIFY(!s.line(2).hasTemp());
        QVERIFY(!s.line(3).hasTemp());
        QVERIFY(!s.line(1).adSet);
        QVERIFY(s.line(2).adSet);
        QVERIFY(!s.downloadMode);
        QCOMPARE(s.lineSpeed, 9600);
        QCOMPARE(s.voice.way, VoiceState::Way::Codes);
        QCOMPARE(s.voice.codes, hexBytes("05"));
        // plays counts voice commands over both batches: the plate phrase before and code 05 now.
        QCOMPARE(s.voice.plays, 2);
    }

    void ignoredAndMalformedLeaveTheState() {
        VirtualBoard b;
        send(b, command("25", "010100" + Welcome) + command("F0", "03"));
        // The second-to-last byte gets its lowest bit flipped; the checks below expect this to be
        // reported as a bad CRC.
        QByteArray badCrc = command("25", "010200" + hex(QStringLiteral("错")));
        badCrc[badCrc.size() - 2] = char(badCrc[badCrc.size() - 2] ^ 1);
        const QList<BoardEvent> events = send(
            b, command("25", "050100" + hex(QStringLiteral("错"))) + command("F0", "0B") + badCrc);
        // The ignored and malformed frames still give one event each.
        QCOMPARE(events.size(), 3);
        QCOMPARE(b.state().line(1).adText, QStringLiteral("欢迎光临"));
        QCOMPARE(b.state().line(1).adColour, quint8(1));
        QCOMPARE(b.state().volume, 3);
        QCOMPARE(b.state().counters.ignored, 2);
        QCOMPARE(b.state().counters.framesMalformed, 1);
        QVERIFY(b.state().malformed.back().startsWith(QStringLiteral("bad CRC")));
        QVERIFY(
            events[2].text.startsWith(QStringLiteral("!! malformed command frame: bad CRC: got ")));
    }

    // A file goes in as the tool's frames and comes out byte for byte, every frame accepted.
    void fileReassembled_data() {
        QTest::addColumn<int>("size");
        // 0 is an empty file, 128 and 256 fall exactly on block boundaries as the 128-byte first
        // block elsewhere shows, and 33000 needs many blocks.
        for (int size : {0, 5, 100, 128, 256, 1000, 33000})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void fileReassembled() {
        QFETCH(int, size);
        VirtualBoard b;
        send(b, command("59", "01"));
        const QByteArray contents = counting(size);
        const QList<QByteArray> frames = fileFrames(QStringLiteral("图片一.gif"), contents);
        // The default policy accepts each download frame with a single 00 byte and no delay.
        for (const QByteArray& f : frames) {
            const BoardEvent e = one(b, f);
            QVERIFY2(e.applied(), qPrintable(e.text));
            QVERIFY(e.reply);
            QCOMPARE(e.reply->bytes, hexBytes("00"));
            QCOMPARE(e.reply->delayMs, 0);
        }
        QCOMPARE(b.state().files.size(), 1);
        const FileRecord& file = b.state().files[0];
        QCOMPARE(file.status, FileRecord::Status::Complete);
        QCOMPARE(file.name, QStringLiteral("图片一.gif"));
        QCOMPARE(file.size, quint32(size));
        QCOMPARE(file.data, contents);
        // The first frame is the header, so the block count is one less than the frame count.
        QCOMPARE(file.blocks, quint32(frames.size() - 1));
        QVERIFY(b.history().back().text.endsWith(QStringLiteral(", complete -> 00")));
        // downloadFrames counts the header frame as well as the blocks.
        QCOMPARE(b.state().counters.downloadFrames, qint64(frames.size()));
    }

    void badFileSumIsRefused() {
        VirtualBoard b;
        // 300 bytes give a header and three blocks, which is why the fourth event below is the
        // last block.
        QList<QByteArray> frames = fileFrames(QStringLiteral("x.bin"), counting(300));
        frames[0][12] = char(frames[0][12] + 1); // the sum's low byte
        frames[0][28] = char(frames[0][28] + 1); // keep the frame's own checksum right
        QList<BoardEvent> events;
        for (const QByteArray& f : frames)
            events += send(b, f);
        // The header and the first two blocks are accepted; the sum can only be checked once all
        // 300 bytes are in, so the refusal, 01, comes on the last block.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(events[i].reply->bytes, hexBytes("00"));
        QCOMPARE(events[3].reply->bytes, hexBytes("01"));
        const quint32 sum = boardtest::fileSum(counting(300));
        auto hex8 = [](quint32 v) {
            return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
        };
        // Both sums are printed as eight upper-case hex digits; bumping the low byte makes the
        // header's value sum+1.
        QCOMPARE(events[3].problem,
                 QStringLiteral("file sum %1, the header says %2").arg(hex8(sum), hex8(sum + 1)));
        QCOMPARE(b.state().files[0].status, FileRecord::Status::Failed);
        QCOMPARE(b.state().files[0].data, counting(300)); // the bytes came; the sum is wrong
    }

    void blocksMustComeInOrder() {
        VirtualBoard b;
        const QList<QByteArray> frames = fileFrames(QStringLiteral("x.bin"), counting(400));
        // A header and block 0 of a 400-byte file go in. frames[3] is block index 2 while 1 is
        // expected, so it is refused and the file fails.
        send(b, frames[0] + frames[1]);
        const BoardEvent skipped = one(b, frames[3]);
        QCOMPARE(skipped.problem, QStringLiteral("block index 2, expected 1 for \"x.bin\""));
        QCOMPARE(skipped.reply->bytes, hexBytes("01"));
        // Once the file has failed there is no header left to attach a block to, so even the block
        // that is next in order is refused.
        const BoardEvent after = one(b, frames[2]);
        QCOMPARE(after.problem, QStringLiteral("no file header before this block"));
        QCOMPARE(after.reply->bytes, hexBytes("01"));
        QCOMPARE(b.state().files[0].status, FileRecord::Status::Failed);

        // A final block that carries the wrong count.
        VirtualBoard c;
        // The header below announces 101 bytes, but this 100-byte file's only block, other[1],
        // carries 100, and it is the last block.
        const QList<QByteArray> other = fileFrames(QStringLiteral("y.bin"), counting(100));
        send(c, fileFrames(QStringLiteral("y.bin"), counting(101))[0]);
        QCOMPARE(one(c, other[1]).problem,
                 QStringLiteral(
                     "block 0 of \"y.bin\" carries 100 bytes, expected 101 (file of 101 bytes)"));
    }

    void aNewHeaderAbandonsTheFile() {
        VirtualBoard b;
        const QList<QByteArray> first = fileFrames(QStringLiteral("a.wav"), counting(300));
        // A header and one 128-byte block of a 300-byte file, then a whole second file, whose
        // header abandons the first at 128 bytes.
        send(b, first[0] + first[1]);
        for (const QByteArray& f : fileFrames(QStringLiteral("b.wav"), counting(10)))
            send(b, f);
        QCOMPARE(b.state().files.size(), 2);
        QCOMPARE(b.state().files[0].status, FileRecord::Status::Abandoned);
        QCOMPARE(b.state().files[0].problem,
                 QStringLiteral("a new file header came after 128 of 300 bytes"));
        QVERIFY(b.state().files[1].complete());
    }

    // Reset, the board is as new: no state, no half frame held, frames counted from 1 again;
    // the policy stays.
    void resetIsAsNew() {
        ReplyPolicy policy;
        // refuseAt names download frame 1, the header, which lets the check on downloadNumber show
        // the count starting at 1 again after reset.
        policy.refuseAt = {1};
        VirtualBoard b(policy);
        send(b, command("12", "01") + command("59", "01"));
        const QList<QByteArray> file = fileFrames(QStringLiteral("a.wav"), counting(300));
        send(b, file[0]);
        // receive without lineQuiet leaves the first six bytes held as part of a frame; the F0 03
        // frame after reset decoding as one applied event shows that the held bytes were dropped.
        b.receive(command("F0", "05").first(6)); // half a frame, held
        b.reset();
        QCOMPARE(b.state().light, Light::None);
        QVERIFY(!b.state().downloadMode);
        QCOMPARE(b.state().counters.bytes, 0);
        QVERIFY(b.state().files.isEmpty());
        QVERIFY(b.history().empty());
        const BoardEvent volume = one(b, command("F0", "03"));
        QVERIFY(volume.applied());
        QCOMPARE(b.state().volume, 3);
        // Download mode is off after reset, yet the header is still numbered as download frame 1.
        QCOMPARE(one(b, file[0]).downloadNumber, 1);
        QCOMPARE(b.policy().refuseAt, QList<int>{1});
    }

    // A capture's answers again: identical frames get their answers in order, a frame that
    // differs is matched by its code (a clock set to another time), download frames by their
    // order; a frame the capture answered with nothing gets nothing, one it does not have
    // gets nothing or the policy's answer to commands. Delays are the capture's. A capture of
    // the board's side has its frames as received records.
    void replayMatches_data() {
        QTest::addColumn<bool>("boardSide");
        QTest::newRow("the tool's side") << false;
        QTest::newRow("the board's side") << true;
    }
    void replayMatches() {
        QFETCH(bool, boardSide);
        using K = LineTap::Kind;
        // The side of the capture decides which record kind holds the frames and which holds the
        // answers.
        const K frame = boardSide ? K::Received : K::Sent;
        const K answer = boardSide ? K::Sent : K::Received;
        const QList<QByteArray> a = fileFrames(QStringLiteral("a.bin"), counting(130));
        const QList<QByteArray> b = fileFrames(QStringLiteral("bb.bin"), counting(140));
        QList<capture::Record> records;
        // Timestamps are in microseconds from 1 s; add moves time on by afterMs, so each answer's
        // captured delay is its gap from the frame before: 30, 70, 5, 40 and 20 ms.
        qint64 us = 1'000'000;
        const auto add = [&](K kind, const QByteArray& bytes, qint64 afterMs) {
            us += afterMs * 1000;
            records.append(capture::Record{kind, 0, us, bytes, 0});
        };
        add(frame, command("01"), 0);
        add(answer, "first", 30);
        add(answer, "first again", 1);        // only the first chunk after a frame answers it
        add(frame, command("12", "01"), 500); // not answered
        add(frame, command("01"), 500);
        add(answer, "second", 70);
        add(frame, command("10", "18021D111E05"), 500);
        add(answer, "clock", 5);
        add(frame, a[0], 500);
        add(answer, QByteArray(1, '\0'), 40);
        // Because a[1] and a[2] arrive in one write, six frame records make seven exchanges. Five
        // are answered: the two 01s, the clock, a[0] and a[2], while 12 and a[1] go unanswered.
        add(frame, a[1] + a[2], 10); // two frames in one write: the answer is the last one's
        add(answer, QByteArray(1, '\x01'), 20);
        vboard::Replay replay(records, boardSide);
        QCOMPARE(replay.exchanges().size(), 7);
        QCOMPARE(replay.answered(), 5);

        ReplyPolicy policy;
        policy.answerCommands = QByteArray("??");
        VirtualBoard board(policy);
        board.setReplay(&replay);
        const auto answerTo = [&](const QByteArray& bytes) -> std::optional<Reply> {
            return one(board, bytes).reply;
        };
        // Cutting the frame to 17 bytes makes it malformed; such a frame is not in the capture,
        // and answerCommands covers only well-formed commands.
        const std::optional<Reply> clock = answerTo(command("10", "19010108000000").left(17));
        QVERIFY(!clock); // a malformed frame the capture does not have: nothing
        // Its time differs from the captured clock frame, but code 10 matches, so the captured
        // answer and its 5 ms delay are used.
        const std::optional<Reply> set = answerTo(command("10", "190101080000"));
        QVERIFY(set && set->bytes == "clock" && set->delayMs == 5);
        const std::optional<Reply> first = answerTo(command("01"));
        QVERIFY(first && first->bytes == "first" && first->delayMs == 30);
        QVERIFY(!answerTo(command("12", "01"))); // captured, unanswered
        const BoardEvent second = one(board, command("01"));
        QVERIFY(second.reply && second.reply->bytes == "second" && second.reply->delayMs == 70);
        // The reply text shows the answer bytes in hex: "second" in ASCII is 73 65 63 6F 6E 64.
        QVERIFY2(second.text.endsWith(QStringLiteral("-> 73 65 63 6F 6E 64 after 70 ms (as "
                                                     "captured)")),
                 qPrintable(second.text));
        const BoardEvent third = one(board, command("01")); // none left: the policy answers
        QVERIFY(third.reply && third.reply->bytes == "??");
        QVERIFY2(third.text.endsWith(QStringLiteral("(not in the capture)")),
                 qPrintable(third.text));
        // Another file: its frames differ, their order matches.
        const std::optional<Reply> header = answerTo(b[0]);
        QVERIFY(header && header->bytes == QByteArray(1, '\0') && header->delayMs == 40);
        QVERIFY(!answerTo(b[1]));
        const std::optional<Reply> last = answerTo(b[2]);
        QVERIFY(last && last->bytes == QByteArray(1, '\x01') && last->delayMs == 20);
        // Download frames that the capture has no answer left for get nothing, not the policy's
        // accept bytes.
        QVERIFY(!answerTo(a[0])); // every captured download frame has answered
    }

    void replyPolicy() {
        ReplyPolicy policy;
        policy.refuseAt = {2};
        policy.silentAt = {3};
        policy.delayMs = 250;
        policy.refuseCode = 0x7E;
        VirtualBoard b(policy);
        // A 300-byte file gives a header and three blocks: the header is download frame 1,
        // accepted; block 0 is 2, refused with 7E; block 1 is 3, silent; block 2 is 4.
        const QList<QByteArray> frames = fileFrames(QStringLiteral("p.gif"), counting(300));
        QList<BoardEvent> events;
        events += send(b, command("59", "01")); // command frames are not counted, nor answered
        for (const QByteArray& f : frames)
            events += send(b, f);
        // Inverting byte 20 of the block-0 frame makes it malformed, yet it is still counted as
        // download frame 5 and refused with the policy's code.
        QByteArray broken = frames[1];
        broken[20] = char(broken[20] ^ 0xFF);
        events += send(b, broken); // download frame 5, malformed: refused
        // setPolicy takes effect mid-run while the download count goes on, so the same broken
        // frame, now number 6, gets no reply.
        policy.silentAt = {6};
        b.setPolicy(policy);
        events += send(b, broken); // download frame 6, malformed but silent as told

        QVERIFY(!events[0].reply);
        QCOMPARE(events[0].downloadNumber, 0);
        QCOMPARE(events[1].downloadNumber, 1);
        QCOMPARE(events[1].reply->bytes, hexBytes("00"));
        QCOMPARE(events[1].reply->delayMs, 250);
        QCOMPARE(events[2].reply->bytes, hexBytes("7E"));
        QCOMPARE(events[2].problem, QStringLiteral("refusing download frame 2 as told"));
        QVERIFY(events[2].text.endsWith(
            QStringLiteral(" -> 7E after 250 ms (refusing download frame 2 as told)")));
        QVERIFY(!events[3].reply);
        QVERIFY(events[3].text.endsWith(
            QStringLiteral(" -> no reply (silent on download frame 3 as told)")));
        // Refused and unanswered frames are not taken: the file has none of their bytes, and
        // the block after them is out of order.
        QCOMPARE(b.state().files[0].data.size(), 0);
        QCOMPARE(events[4].problem, QStringLiteral("block index 2, expected 0 for \"p.gif\""));
        QCOMPARE(events[5].downloadNumber, 5);
        QVERIFY(!events[5].frame.ok());
        QCOMPARE(events[5].reply->bytes, hexBytes("7E"));
        QVERIFY(!events[6].reply);
    }

    // A board whose replies are longer, and come apart: every download reply has the bytes
    // given, a refusal with its own first byte, and says how far apart they go; command
    // frames' answers stay whole.
    void replyShape() {
        ReplyPolicy policy;
        policy.acceptBytes = hexBytes("00 AA 55");
        policy.refuseCode = 0x7E;
        policy.refuseAt = {2};
        policy.replyGapMs = 25;
        policy.answerCommands = hexBytes("4F 4B");
        VirtualBoard b(policy);
        const QList<QByteArray> frames = fileFrames(QStringLiteral("p.gif"), counting(200));
        QList<BoardEvent> events = send(b, frames[0]);
        events += send(b, frames[1]);
        events += send(b, command("01"));

        // With acceptBytes longer than one byte, a refusal swaps only the first byte for
        // refuseCode, giving 7E AA 55; replyGapMs applies to download replies only, so the command
        // answer's gap is 0.
        QCOMPARE(events[0].reply->bytes, hexBytes("00 AA 55"));
        QCOMPARE(events[0].reply->gapMs, 25);
        QVERIFY2(events[0].text.endsWith(QStringLiteral(" -> 00 AA 55, 25 ms apart")),
                 qPrintable(events[0].text));
        QCOMPARE(events[1].reply->bytes, hexBytes("7E AA 55"));
        QCOMPARE(events[1].reply->gapMs, 25);
        QCOMPARE(events[2].reply->bytes, hexBytes("4F 4B"));
        QCOMPARE(events[2].reply->gapMs, 0);
    }

    // Told to, the board answers every well-formed command frame with the given bytes, after
    // the policy's delay; malformed frames and download frames go on as before.
    void answerCommands() {
        ReplyPolicy policy;
        policy.answerCommands = hexBytes("4F 4B");
        policy.delayMs = 5;
        VirtualBoard b(policy);
        QList<BoardEvent> events = send(b, command("01"));
        // Volume 0x0B is ignored by the board but is still well-formed, so it still gets the
        // answer.
        events += send(b, command("F0", "0B")); // ignored by the board, answered all the same
        QByteArray broken = command("12", "01");
        // Inverting byte 9 makes this frame malformed, and malformed frames get no command answer.
        broken[9] = char(broken[9] ^ 0xFF);
        events += send(b, broken);
        events += send(b, fileFrames(QStringLiteral("a.gif"), "GIF")[0]);
        // Every send has already called lineQuiet, so this extra call adds no event and the total
        // stays four.
        events += b.lineQuiet();

        QCOMPARE(events.size(), 4);
        QCOMPARE(events[0].reply->bytes, hexBytes("4F 4B"));
        QCOMPARE(events[0].reply->delayMs, 5);
        QCOMPARE(events[0].text, QStringLiteral("01 query version -> 4F 4B after 5 ms"));
        QCOMPARE(events[1].reply->bytes, hexBytes("4F 4B"));
        QVERIFY(!events[1].applied());
        QVERIFY(!events[2].frame.ok());
        QVERIFY(!events[2].reply);
        QCOMPARE(events[3].reply->bytes, hexBytes("00"));
        // The answer policy does not change how commands are counted: the version query is counted
        // once.
        QCOMPARE(b.state().counters.versionQueries, 1);
    }

    // An answer given for a command code takes the place of answerCommands for that code
    // alone; without answerCommands the other codes stay unanswered.
    void answersByCode_data() {
        QTest::addColumn<bool>("answerEveryCommand");
        QTest::newRow("with answerCommands") << true;
        QTest::newRow("alone") << false;
    }
    void answersByCode() {
        QFETCH(bool, answerEveryCommand);
        ReplyPolicy policy;
        QString why;
        // CODE=HEX entries fill ReplyPolicy::answers, and each entry takes the place of
        // answerCommands for its own code.
        QVERIFY2(policy.parseAnswer(QStringLiteral("01=FF 00 FF"), &why), qPrintable(why));
        QVERIFY2(policy.parseAnswer(QStringLiteral("07=aa55"), &why), qPrintable(why));
        if (answerEveryCommand)
            policy.answerCommands = hexBytes("4F 4B");
        VirtualBoard b(policy);
        const BoardEvent version = one(b, command("01"));
        QVERIFY(version.reply);
        QCOMPARE(version.reply->bytes, hexBytes("FF 00 FF"));
        QCOMPARE(version.text, QStringLiteral("01 query version -> FF 00 FF"));
        QCOMPARE(one(b, command("07")).reply->bytes, hexBytes("AA 55"));
        const BoardEvent light = one(b, command("12", "01"));
        // Code 12 has no entry of its own, so it gets answerCommands when that is set and nothing
        // otherwise.
        if (answerEveryCommand)
            QCOMPARE(light.reply->bytes, hexBytes("4F 4B"));
        else
            QVERIFY(!light.reply);
    }

    void parseAnswer_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("why"); // empty: taken
        QTest::newRow("one byte") << QStringLiteral("12=00") << QString();
        QTest::newRow("blanks, lower case") << QStringLiteral("f0 = ff 00") << QString();
        const QString form = QStringLiteral("wants CODE=HEX");
        QTest::newRow("no =") << QStringLiteral("01FF") << form;
        QTest::newRow("one-digit code") << QStringLiteral("1=FF") << form;
        QTest::newRow("odd digits") << QStringLiteral("01=FFF") << form;
        QTest::newRow("no answer") << QStringLiteral("01=") << form;
        QTest::newRow("not hex") << QStringLiteral("01=GG") << form;
        QTest::newRow("code twice") << QStringLiteral("01=00") << QStringLiteral("code 01 twice");
    }
    void parseAnswer() {
        QFETCH(QString, text);
        QFETCH(QString, why);
        ReplyPolicy policy;
        QString first;
        // Code 01 is taken first so that the "code twice" row meets a duplicate; the last check
        // shows that no row, rejected or not, changes that first answer.
        QVERIFY(policy.parseAnswer(QStringLiteral("01=FF"), &first));
        QString got;
        QCOMPARE(policy.parseAnswer(text, &got), why.isEmpty());
        // For rows that are taken, why is empty and contains is trivially true, so only the
        // rejection messages are really checked.
        QVERIFY2(got.contains(why), qPrintable(got));
        QCOMPARE(policy.answers.value(1), hexBytes("FF"));
    }

    void parseFrameNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QList<int>>("numbers");
        QTest::newRow("one") << QStringLiteral("3") << true << QList<int>{3};
        QTest::newRow("list") << QStringLiteral("2,5") << true << QList<int>{2, 5};
        QTest::newRow("range") << QStringLiteral("4-6,9") << true << QList<int>{4, 5, 6, 9};
        QTest::newRow("zero") << QStringLiteral("0") << false << QList<int>{};
        QTest::newRow("word") << QStringLiteral("x") << false << QList<int>{};
        QTest::newRow("backwards") << QStringLiteral("6-4") << false << QList<int>{};
    }
    void parseFrameNumbers() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QList<int>, numbers);
        QList<int> got;
        QCOMPARE(ReplyPolicy::parseNumbers(text, &got), ok);
        // A rejected text must also leave the output list empty, as the data rows expect.
        QCOMPARE(got, numbers);
    }

    // What a soak test does: a counter in free command data, the stream cut at random, and
    // every frame found once, intact and in order; the history stays bounded.
    void counterSequenceSurvivesAnyChunking() {
        constexpr int Frames = 5000;
        QByteArray stream;
        // The counter is sent as 8 hex digits, that is 4 data bytes in big-endian order, in frames
        // of an unknown code.
        for (quint32 i = 0; i < Frames; ++i)
            stream += command("AB", QByteArray::number(i, 16).rightJustified(8, '0'));
        VirtualBoard b;
        b.setHistoryLimit(100);
        // A fixed seed makes the random cuts the same on every run, so a failure can be
        // reproduced.
        QRandomGenerator rng(2024);
        quint32 next = 0;
        qsizetype at = 0;
        auto check = [&](const QList<BoardEvent>& events) {
            for (const BoardEvent& e : events) {
                QVERIFY2(e.applied() && e.frame.code == 0xAB, qPrintable(e.text));
                // The counter must rise by exactly one across events, so any lost, repeated or
                // reordered frame fails here.
                QCOMPARE(qFromBigEndian<quint32>(e.frame.data.constData()), next++);
            }
        };
        while (at < stream.size()) {
            // bounded(1, 200) gives chunk sizes of 1 to 199 bytes, clipped to what is left of the
            // stream.
            const qsizetype n = std::min<qsizetype>(rng.bounded(1, 200), stream.size() - at);
            check(b.receive(stream.mid(at, n)));
            at += n;
        }
        // Any frame still held at the end must come out of lineQuiet and continue the sequence.
        check(b.lineQuiet());
        QCOMPARE(next, quint32(Frames));
        // setHistoryLimit keeps only the last 100 of the 5000 events, while the counters still
        // count them all.
        QCOMPARE(b.history().size(), size_t(100));
        QCOMPARE(b.state().counters.framesGood, qint64(Frames));
        QCOMPARE(b.state().counters.framesMalformed, 0);
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestBoardModel)
#include "tst_boardmodel.moc"
