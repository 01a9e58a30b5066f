/*
 * Tests the serial monitor from raw bytes up to the window. It checks how written and received
 * bytes are turned into the meaning text. It checks how the Recorder keeps chunks with their
 * times, kinds and flags under a record-count bound and an arena bound, and how the MonitorModel
 * turns records into rows only when sync() is called. It also checks how the MonitorWindow shares
 * its width among the columns. Small helpers build frames byte by byte, checksums included, so
 * each case controls exactly what the decoder sees. Tests record first, then sync the model, then
 * compare. Several tests rely on sequence numbers counting on through drops and clear().
 */
#include "monitor/MonitorModel.h"
#include "monitor/MonitorWindow.h"
#include "monitor/RecordText.h"
#include "monitor/Recorder.h"
#include "support/Hex.h"

#include "link/CommandFrame.h"
#include "link/HexText.h"
#include "protocol/Codepage936.h"
#include "protocol/DownloadLayout.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTest>

namespace {

using Kind = LineTap::Kind;

// Builds the frame as hex text and turns it into bytes, so a case names only the command code and
// its data.
QByteArray commandFrame(const char* code, const QByteArray& dataHex = {}) {
    return HexTextToBytes(BuildCommandFrame(code, dataHex));
}

// A download block frame: AA 55 LEN 11 22 33 44 91 index n data SUM.
QByteArray blockFrame(quint8 index, const QByteArray& data) {
    // Nine fixed bytes, with a zero at offset 2 that is later set to the length and a zero at
    // offset 8 that is later set to the index.
    QByteArray f = QByteArray::fromHex("AA5500112233449100");
    // LEN counts the whole frame: 9 header bytes, n, the data and SUM. For 5 data bytes that gives
    // 16.
    f[2] = char(data.size() + 11);
    f[8] = char(index);
    f.append(char(data.size()));
    f.append(data);
    // SUM is the byte sum of everything before it, so it must be appended last.
    f.append(char(ByteSum(reinterpret_cast<const quint8*>(f.constData()), qint32(f.size()))));
    return f;
}

// A download's file header: AA 55 1D 11 22 33 44 90 size sum name(12) SUM.
QByteArray headerFrame(const QByteArray& name, quint32 size, quint32 sum) {
    // Eight header bytes; with 4 + 4 + 12 + 1 more, the frame is 29 bytes, which matches the 1D
    // length byte.
    QByteArray f = QByteArray::fromHex("AA551D1122334490");
    // Size and sum go low byte first: 300 is written as 2C 01 00 00.
    for (quint32 v : {size, sum})
        for (int i = 0; i < 4; ++i)
            f.append(char(v >> (8 * i)));
    // The name is cut or padded with NUL bytes to exactly 12, so the length byte stays right for
    // any name.
    f.append(name.left(12).leftJustified(12, '\0'));
    f.append(char(ByteSum(reinterpret_cast<const quint8*>(f.constData()), qint32(f.size()))));
    return f;
}

// Puts kind first and makes the flags optional for the cases, then passes them to monitor::Meaning
// in its own argument order.
QString meaning(Kind kind, const QByteArray& bytes, quint8 flags = 0) {
    return monitor::Meaning(kind, flags, bytes);
}

// Reads the display text of one column in every row, so a whole column can be compared with a
// single list.
QStringList column(const MonitorModel& model, int column) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.data(model.index(row, column)).toString();
    return out;
}

} // namespace

// Each slot is one QtTest case; the ones with a _data twin run once per data row.
class TestMonitor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What the meaning column says of written and received bytes.
    void meaningOfBytes_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("expected");
        const int sent = int(Kind::Sent);
        const int received = int(Kind::Received);
        auto row = [](const char* tag, int kind, const QByteArray& bytes, int flags,
                      const char* expected) {
            QTest::newRow(tag) << kind << bytes << flags << QString::fromUtf8(expected);
        };
        // The four characters go through TextToHex, so the data carries their encoded bytes after
        // the 01 02 00 fields.
        row("advertisement", sent, commandFrame("25", "010200" + TextToHex(u"欢迎光临")), 0,
            R"(25 advertisement: line 1, green, "欢迎光临")");
        // The clock data fields read as 24, 02, 29, 17, 30, 05 in decimal, which matches the date
        // and time expected.
        row("clock", sent, commandFrame("10", "18021D111E05"), 0,
            "10 set clock 2024-02-29 17:30:05");
        row("voice codes", sent, commandFrame("22", "0102030405"), 0, "22 voice: codes 1 to 5");
        row("page mode", sent, commandFrame("51", "0211"), 0,
            "51 advertisement transition: line 2, 0x11 页切换模式");
        row("field out of range", sent, commandFrame("F0", "0B"), 0,
            "F0 volume 11 (not valid: above 10)");
        row("free command with text", sent, commandFrame("AB", TextToHex(u"车位")), 0,
            R"(AB command AB: B3 B5 CE BB "车位")");
        // These are the version query bytes of modelFollowsRecorder with both CRC bytes zeroed, so
        // the expected CRC is that frame's 1818.
        row("bad CRC", sent, QByteArray::fromHex("AA550364000100000000AF"), 0,
            "malformed command frame: bad CRC: got 0000, expected 1818");
        // The kind is named once, before what is wrong.
        row("cut short", sent, commandFrame("12", "01").first(9), 0,
            "malformed command frame: cut short: 9 of 12 bytes arrived (length field says 1 data "
            "byte)");
        // Decoded frames in one chunk are joined with "; ".
        row("two frames in one write", sent, commandFrame("12", "01") + commandFrame("12", "00"), 0,
            "12 light green; 12 light red");
        row("download block", sent, blockFrame(3, QByteArray(5, 'x')), 0, "block 3: 5 bytes");
        row("file header", sent, headerFrame("a.gif", 300, 0x1234ABCD), 0,
            R"(file header: "a.gif", 300 bytes, sum 1234ABCD)");
        // Texts from the line are taken as they are: a "%1" in them is no placeholder, and a
        // control character shows as '.', so the words stay on one line.
        row("placeholder in a plate", sent, commandFrame("22", TextToHex(u"京A%1") + "01"), 0,
            R"(22 voice: plate "京A%1", phrase 1 欢迎光临)");
        row("placeholder in a file name", sent, headerFrame("%1%2.gif", 7, 9), 0,
            R"(file header: "%1%2.gif", 7 bytes, sum 00000009)");
        row("control characters in a text", sent, commandFrame("25", "010200410A000942"), 0,
            R"(25 advertisement: line 1, green, "A...B")");
        // The DownloadReply flag makes a single byte read as a reply: 00 means accepted and 01
        // means refused.
        row("reply accepted", received, QByteArray(1, '\0'), int(Recorder::DownloadReply),
            "reply 00: accepted");
        row("reply refused", received, QByteArray(1, '\x01'), int(Recorder::DownloadReply),
            "reply 01: refused");
        // Only the first byte is the reply; the byte after it falls back to hex plus text, and a
        // non-printing byte shows as '.'.
        row("reply judged by a short silence", received, QByteArray::fromHex("00AA"),
            int(Recorder::DownloadReply | Recorder::ShortSilence),
            R"(reply 00: accepted (judged by a short silence); then AA  ".")");
        row("printable text", received, QByteArray("V1.2\r\n"), 0,
            R"(56 31 2E 32 0D 0A  "V1.2..")");
        // Received bytes that decode as code page 936 text show that text beside the hex.
        row("code page 936 text", received, ToCp936(u"版本"), 0, R"(B0 E6 B1 BE  "版本")");
        row("frame received", received, commandFrame("01"), 0, "01 query version");
        row("noise before a frame", received, QByteArray("ok") + commandFrame("07"), 0,
            R"(6F 6B  "ok"; 07 query clock)");
    }
    void meaningOfBytes() {
        QFETCH(int, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(int, flags);
        QFETCH(QString, expected);
        QCOMPARE(meaning(Kind(kind), bytes, quint8(flags)), expected);
    }

    // One record of each shape: a text event, a frame, a 2048-byte chunk and an event with no
    // bytes.
    void recorderKeepsBytesTimeAndKind() {
        Recorder r;
        const QByteArray frame = commandFrame("01");
        r.record(Kind::Opened, "COM1 (/dev/pts/9), 9600 baud");
        r.record(Kind::Sent, frame);
        r.record(Kind::Received, QByteArray(2048, '\x5A'));
        r.record(Kind::Closed, {});
        QCOMPARE(r.size(), 4);
        QCOMPARE(r.entry(0).kind, Kind::Opened);
        QCOMPARE(r.bytes(r.entry(1)), QByteArrayView(frame));
        QCOMPARE(r.bytes(r.entry(2)), QByteArrayView(QByteArray(2048, '\x5A')));
        QVERIFY(r.bytes(r.entry(3)).isEmpty());
        // The stamp is taken at record time, so it lies within a second of now.
        QVERIFY(qAbs(r.time(r.entry(3)).msecsTo(QDateTime::currentDateTime())) < 1000);
        QCOMPARE(r.timeOfDay(r.entry(3)), r.time(r.entry(3)).toString(u"hh:mm:ss.zzz"));
        // Times never go backwards from one entry to a later one.
        QVERIFY(r.entry(1).us <= r.entry(3).us);
    }

    // A chunk counts from its first byte, which the line saw before it went quiet; times keep
    // their microseconds. Records read from a file keep the times they come with.
    void recordTimes() {
        Recorder r;
        const qint64 now = record::SteadyNowNs();
        // The chunk is stamped with the steady time of its first byte, 150 ms ago, not with the
        // time it was recorded.
        r.recordReceived("late", now - 150'000'000);
        r.recordReceived("a", now - 1000);
        r.recordReceived("b", now);
        r.record(Kind::Sent, "c");
        const auto& late = r.entry(0);
        // 150'000'000 ns is 150'000 us, so the later send must be at least that far after it.
        QVERIFY(r.entry(3).us - late.us >= 150'000);
        // 1000 ns apart is exactly 1 us, so microseconds survive the conversion.
        QCOMPARE(r.entry(2).us - r.entry(1).us, 1);
        QVERIFY(qAbs(r.wallUs(r.entry(3)) - record::WallNowUs()) < 1'000'000);

        Recorder file;
        const QDateTime start(QDate(2024, 2, 29), QTime(23, 59, 59, 999));
        // Half a millisecond past 23:59:59.999, kept in microseconds.
        const qint64 startUs = start.toMSecsSinceEpoch() * 1000 + 500;
        file.setStart(startUs);
        file.add(Kind::Sent, 0, "x", startUs);
        file.add(Kind::Received, Recorder::DownloadReply | 0x80, "y", startUs + 700);
        // Entries read from a file keep the time they come with, even an earlier one.
        file.add(Kind::Closed, 0, "COM1", startUs - 2'000'000); // an earlier time is kept too
        QCOMPARE(file.wallUs(file.entry(1)), startUs + 700);
        // 0x80 is not a known flag and is cleared; DownloadReply stays.
        QCOMPARE(int(file.entry(1).flags), int(Recorder::DownloadReply)); // unknown bits dropped
        QCOMPARE(file.timeOfDay(file.entry(0)), QStringLiteral("23:59:59.999"));
        // 500 + 700 us past .999 is 1.2 ms, which crosses midnight, so the text shows
        // 00:00:00.000.
        QCOMPARE(file.timeOfDay(file.entry(1)), QStringLiteral("00:00:00.000"));
        QCOMPARE(file.timeOfDay(file.entry(2)), QStringLiteral("23:59:57.999"));
        QCOMPARE(file.time(file.entry(2)), start.addMSecs(-2000));
    }

    // Only the first chunk after a download frame is its reply.
    void downloadReplyMarked() {
        // A block frame arms reply marking for the next received chunk.
        Recorder r;
        r.record(Kind::Sent, blockFrame(0, "abc"));
        r.record(Kind::Received, QByteArray(1, '\0'));
        // The second chunk after the same block is not a reply.
        r.record(Kind::Received, QByteArray(1, '\0'));
        // A command frame does not arm reply marking, so entry 4 gets no flag.
        r.record(Kind::Sent, commandFrame("01"));
        r.record(Kind::Received, QByteArray(1, '\0'));
        QCOMPARE(int(r.entry(1).flags), int(Recorder::DownloadReply));
        QCOMPARE(int(r.entry(2).flags), 0);
        QCOMPARE(int(r.entry(4).flags), 0);
    }

    // A chunk the line ended at a short silence (the fast download) says so, reply or not.
    void shortSilenceMarked() {
        Recorder r;
        const qint64 now = record::SteadyNowNs();
        r.record(Kind::Sent, blockFrame(0, "abc"));
        // The third argument says the line ended this chunk at a short silence.
        r.recordReceived(QByteArray(1, '\0'), now, true);
        // A further piece after the reply gets ShortSilence but not DownloadReply.
        r.recordReceived("\xAA", now, true); // a piece of that reply
        r.record(Kind::Sent, blockFrame(1, "def"));
        // Without the short silence, a reply carries DownloadReply alone.
        r.recordReceived(QByteArray(1, '\0'), now, false);
        QCOMPARE(int(r.entry(1).flags), int(Recorder::DownloadReply | Recorder::ShortSilence));
        QCOMPARE(int(r.entry(2).flags), int(Recorder::ShortSilence));
        QCOMPARE(int(r.entry(4).flags), int(Recorder::DownloadReply));
    }

    // Either bound, records or arena, drops the oldest first; what stays is intact.
    void boundDropsOldestFirst_data() {
        QTest::addColumn<qsizetype>("records");
        QTest::addColumn<qsizetype>("blocks");
        QTest::addColumn<int>("recordBytes");
        // A record bound of 100 with 20-byte records, so the record count runs out first.
        QTest::newRow("record count") << qsizetype(100) << qsizetype(64) << 20;
        // 65535-byte blocks, two of them: a block holds 327 such records.
        QTest::newRow("arena") << qsizetype(100000) << qsizetype(2) << 200;
        // With 2048-byte records a block holds 31 (63488 bytes), so three blocks give way long
        // before the record bound.
        QTest::newRow("arena, large chunks") << qsizetype(100000) << qsizetype(3) << 2048;
    }
    void boundDropsOldestFirst() {
        QFETCH(qsizetype, records);
        QFETCH(qsizetype, blocks);
        QFETCH(int, recordBytes);
        Recorder::Limits limits;
        limits.records = records;
        limits.blocks = blocks;
        limits.blockBytes = 0; // the smallest block there is
        Recorder r(limits);
        const int total = 5000;
        // The first bytes hold i and the rest char(i), so every record is distinct and a mixed-up
        // record would fail the comparison.
        auto bytesOf = [recordBytes](int i) {
            QByteArray b(recordBytes, char(i));
            std::memcpy(b.data(), &i, sizeof i);
            return b;
        };
        for (int i = 0; i < total; ++i)
            r.record(Kind::Sent, bytesOf(i));

        QVERIFY(r.size() > 0);
        QVERIFY(r.size() <= records);
        // Sequence numbers start at 0 and count every record, dropped or not.
        QCOMPARE(r.end(), quint64(total));
        QCOMPARE(r.first(), quint64(total - r.size()));
        // Nothing was cleared, so every number below first() was dropped.
        QCOMPARE(r.dropped(), r.first());
        // Every surviving record still has its own bytes, whichever bound dropped the others.
        for (quint64 s = r.first(); s < r.end(); ++s)
            QCOMPARE(r.bytes(r.entry(s)), QByteArrayView(bytesOf(int(s))));
        // Memory stays within one Entry per allowed record plus the allowed blocks at their
        // largest size.
        QVERIFY(r.memoryBytes() <=
                records * qsizetype(sizeof(Recorder::Entry)) + blocks * Recorder::MaxBytes);
    }

    void clearForgetsAndNumberingGoesOn() {
        Recorder r;
        r.record(Kind::Sent, "a");
        r.record(Kind::Sent, "b");
        // Records 0 and 1 are forgotten, but the next record is still numbered 2.
        r.clear();
        QCOMPARE(r.size(), 0);
        r.record(Kind::Received, "c");
        QCOMPARE(r.first(), quint64(2));
        QCOMPARE(r.bytes(r.entry(2)), QByteArrayView("c"));
    }

    // Rows follow the recorder in batches: new records come in, dropped ones go, a filter
    // shows only its kinds, a pause holds new rows back.
    void modelFollowsRecorder() {
        Recorder::Limits limits;
        // Five records, so the later records push out the oldest.
        limits.records = 5;
        Recorder r(limits);
        MonitorModel model(r);
        r.record(Kind::Opened, "COM1");
        r.record(Kind::Sent, commandFrame("01"));
        r.record(Kind::Received, "V1");
        // The model holds no rows until sync() takes the new records.
        QCOMPARE(model.rowCount(), 0); // not before the next batch
        model.sync();
        QCOMPARE(column(model, MonitorModel::Direction),
                 (QStringList{QStringLiteral("打开串口"), QStringLiteral("发送"),
                              QStringLiteral("接收")}));
        QCOMPARE(model.data(model.index(1, MonitorModel::Hex)).toString(),
                 QStringLiteral("AA 55 03 64 00 01 00 00 18 18 AF"));
        QCOMPARE(model.data(model.index(2, MonitorModel::Meaning)).toString(),
                 QStringLiteral(R"(56 31  "V1")"));
        QVERIFY(QTime::fromString(model.data(model.index(0, MonitorModel::Time)).toString(),
                                  QStringLiteral("hh:mm:ss.zzz"))
                    .isValid());

        // Hiding events leaves only the Sent and Received rows.
        model.setShown(MonitorModel::Group::Events, false);
        QCOMPARE(model.rowCount(), 2);
        r.record(Kind::Closed, "COM1");
        r.record(Kind::Sent, commandFrame("07"));
        // The sixth record drops the oldest one, Opened; Closed is hidden, so the rows that follow
        // are the two sends and the reply.
        r.record(Kind::Sent, commandFrame("21")); // the bound of 5 drops "COM1" opened
        model.sync();
        QCOMPARE(column(model, MonitorModel::Meaning),
                 (QStringList{QStringLiteral("01 query version"), QStringLiteral(R"(56 31  "V1")"),
                              QStringLiteral("07 query clock"),
                              QStringLiteral("21 cancel temporary messages")}));

        model.setPaused(true);
        r.record(Kind::Sent, commandFrame("01")); // drops the first query
        r.record(Kind::Sent, commandFrame("01")); // drops "V1"
        model.sync();
        // The two rows of dropped records leave 07 and 21; the two new queries wait for the pause
        // to end.
        QCOMPARE(model.rowCount(), 2); // dropped rows go even while paused; new ones wait
        model.setPaused(false);
        // Unpausing brings in the two queries held back: 07, 21, 01, 01.
        QCOMPARE(model.rowCount(), 4);

        model.setShown(MonitorModel::Group::Events, true);
        // Showing events brings back Closed, the oldest record still kept.
        QCOMPARE(column(model, MonitorModel::Direction).first(), QStringLiteral("关闭串口"));
        QCOMPARE(model.rowCount(), 5);
        // Clearing the model clears the recorder as well.
        model.clear();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(r.size(), 0);
    }

    // Far more records than the bound while the model shows all: rows never point at a
    // dropped record.
    void modelWithManyDrops() {
        Recorder::Limits limits;
        limits.records = 100;
        Recorder r(limits);
        MonitorModel model(r);
        for (int batch = 1; batch < 20; ++batch) {
            // From batch 3 on (111 records) a single batch is more than the bound, so records
            // added since the last sync are themselves dropped before the model sees them.
            for (int i = 0; i < 37 * batch; ++i)
                r.record(Kind::Sent, commandFrame("01"));
            model.sync();
            QCOMPARE(model.rowCount(), int(r.size()));
            quint64 seq = 0;
            QVERIFY(model.recordAt(0, &seq));
            // The first row must be the oldest record still kept.
            QCOMPARE(seq, r.first());
        }
    }

    // A cell shows at most HexShown bytes and a narrow column cuts even those: the tooltip
    // has them all; an event, which has no bytes, has none.
    void hexTooltipHasEveryByte() {
        Recorder r;
        // Bytes 00 to C7, more than a cell shows.
        QByteArray chunk(200, '\0');
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = char(i);
        r.record(Kind::Received, chunk);
        r.record(Kind::Sent, commandFrame("01"));
        r.record(Kind::Closed, "COM1");
        MonitorModel model(r);
        model.sync();
        const QString full = QString::fromLatin1(spacedHex(chunk));
        // The cell shows only the start, ending in " ...".
        QVERIFY(model.data(model.index(0, MonitorModel::Hex)).toString().endsWith(u" ..."));
        QCOMPARE(model.data(model.index(0, MonitorModel::Hex), Qt::ToolTipRole).toString(), full);
        QCOMPARE(model.data(model.index(1, MonitorModel::Hex), Qt::ToolTipRole).toString(),
                 QStringLiteral("AA 55 03 64 00 01 00 00 18 18 AF"));
        // The Closed event has no bytes, so its tooltip is empty.
        QVERIFY(
            model.data(model.index(2, MonitorModel::Hex), Qt::ToolTipRole).toString().isEmpty());
    }

    // Time and direction fit their texts; hex and meaning share the rest of the width, so no
    // row scrolls sideways and a wide window shows a whole 22-byte frame.
    void columnsFitWindow_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("wide");
        // Only the widest window is expected to show the whole 22-byte frame.
        QTest::newRow("as it opens") << QSize(1000, 520) << false;
        QTest::newRow("narrow") << QSize(640, 400) << false;
        QTest::newRow("wide screen") << QSize(1900, 700) << true;
    }
    void columnsFitWindow() {
        QFETCH(QSize, size);
        QFETCH(bool, wide);
        Recorder r;
        const QByteArray ad = commandFrame("25", "010100" + TextToHex(u"欢迎光临"));
        // Four data fields plus the encoded text make a 22-byte frame, the size the wide case must
        // fit.
        QCOMPARE(ad.size(), 22);
        r.record(Kind::Opened, "COM1 (/dev/pts/9), 9600 baud");
        r.record(Kind::Sent, ad);
        r.record(Kind::Received, QByteArray(200, '\x5A'));
        r.record(Kind::SpeedChanged, "115200");
        r.record(Kind::DeviceLost, "Input/output error");
        r.record(Kind::NoReply, {});
        MonitorWindow w(r);
        w.resize(size);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.model().sync();
        QTableView* table = w.table();
        QHeaderView* header = table->horizontalHeader();
        // Column widths settle only after the window has laid out, so the check retries until the
        // header fills the viewport.
        QTRY_COMPARE(header->length(), table->viewport()->width());
        QVERIFY(!table->horizontalScrollBar()->isVisible());

        // The delegate's margins beside the text, as the style draws them.
        const int margins =
            2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
        // Column text is measured in the table's own font.
        const QFontMetrics fm = table->fontMetrics();
        const auto fits = [&](int row, int column) {
            const QString text = w.model().data(w.model().index(row, column)).toString();
            return fm.horizontalAdvance(text) + margins <= table->columnWidth(column);
        };
        for (int row = 0; row < w.model().rowCount(); ++row) {
            QVERIFY2(fits(row, MonitorModel::Time), qPrintable(QString::number(row)));
            QVERIFY2(fits(row, MonitorModel::Direction), qPrintable(QString::number(row)));
        }
        const int shared = table->viewport()->width() - table->columnWidth(MonitorModel::Time) -
                           table->columnWidth(MonitorModel::Direction);
        // Each of hex and meaning gets at least two fifths of the width left after time and
        // direction.
        QVERIFY(table->columnWidth(MonitorModel::Hex) * 5 >= shared * 2);
        QVERIFY(table->columnWidth(MonitorModel::Meaning) * 5 >= shared * 2);
        // Row 1 is the 22-byte frame, and its hex must fit without being cut.
        if (wide)
            QVERIFY2(
                fits(1, MonitorModel::Hex),
                qPrintable(
                    QStringLiteral("%1 px for %2 px of text")
                        .arg(table->columnWidth(MonitorModel::Hex))
                        .arg(fm.horizontalAdvance(
                            w.model().data(w.model().index(1, MonitorModel::Hex)).toString()))));
    }
};

// QTEST_MAIN rather than the GUI-less form, since columnsFitWindow shows a real window.
QTEST_MAIN(TestMonitor)
#include "tst_monitor.moc"
