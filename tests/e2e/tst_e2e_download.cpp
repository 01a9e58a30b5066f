/*
 * Downloads files through the window's download group into a BoardRig, with a FakeOpenFilesDialog
 * handing back prepared paths. Each test checks what the board reassembled, its counters, the line
 * speed on both sides, and the notices shown. keepUpWithTheTool() is called before the port opens,
 * so the board takes each logged command frame at the speed the line has then. Reply policies set
 * on the board make it answer in pieces, refuse, or stay silent at chosen frames. onShow hooks
 * record board and tool state at the moment a notice appears.
 */
#include "BoardRig.h"

#include "app/PortGroup.h"
#include "download/DownloadFileGroup.h"
#include "download/DownloadFrame.h"
#include "monitor/Recorder.h"
#include "protocol/Codepage936.h"
#include "support/FakeOpenFilesDialog.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Bytes that use the whole range, frame marks and flow control bytes among them.
QByteArray contentsOf(int size, quint32 seed) {
    // Size 0 gives an empty array, and the same seed always gives the same bytes, so contents can
    // be compared afterwards.
    QByteArray b(size, '\0');
    quint32 x = seed;
    for (int i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps modulo 2^32; only the top byte of each state is kept.
        x = x * 1664525u + 1013904223u;
        b[i] = char(x >> 24);
    }
    return b;
}

qint64 framesOf(qint64 size) {
    // Integer division means an exact multiple of BlockBytes still gets a final block, so an empty
    // file takes 2 frames. For the 300-byte file below, the expected count is header, 2 full
    // blocks and final, which is 4.
    return 1 + size / DownloadFrame::BlockBytes + 1; // header, full blocks, final block
}

} // namespace

// Several files downloaded through the window's download group: the board reassembles each
// byte for byte, and board and line are back to normal afterwards.
class TestE2eDownload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyFileArrivesWhole() {
        struct File {
            QString name;
            int size;
        };
        // The sizes include an empty file and 128 bytes, and one name is not ASCII, so the board's
        // name decoding is exercised too.
        const QList<File> files{
            {QStringLiteral("empty.bin"), 0},      {QStringLiteral("short.gif"), 100},
            {QStringLiteral("block.bmp"), 128},    {QStringLiteral("voice.wav"), 1000},
            {QStringLiteral("大图片.gif"), 33000},
        };
        QTemporaryDir dir;
        FakeOpenFilesDialog dialog;
        QList<QByteArray> contents;
        QStringList chosen;
        qint64 fileBytes = 0;
        qint64 expectedFrames = 0;
        for (const File& f : files) {
            // Seeds 1 to 5, one per file, so no two files share contents.
            contents << contentsOf(f.size, quint32(contents.size() + 1));
            const QString path = dir.filePath(f.name);
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(contents.back()), qint64(f.size));
            chosen << path;
            fileBytes += f.size;
            expectedFrames += framesOf(f.size);
        }
        // A single answer holding all paths, so one btnSelFileClick() chooses all five files.
        dialog.answers << chosen;
        WindowSeams seams;
        seams.openFilesDialog = &dialog;
        BoardRig rig(seams);
        rig.keepUpWithTheTool();
        QVERIFY(rig.openPort());
        DownloadFileGroup& group = *rig.window().grpDownloadFile;
        group.btnSelFileClick();

        QElapsedTimer time;
        time.start();
        group.btnDownloadFileClick();
        const vboard::BoardState& board = rig.board();
        // Stalls only after 10 s with no new bytes at the board, so the 33000-byte file is not
        // bound by a total timeout.
        QVERIFY(rig.waitUntil([&] { return !group.download().isRunning(); }));
        const qint64 ms = time.elapsed();
        // Exactly two frames with this code reach the board.
        QCOMPARE(board.counters.byCode[0x59], 2);

        QCOMPARE(board.files.size(), files.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            const vboard::FileRecord& got = board.files[i];
            QVERIFY2(got.complete(),
                     qPrintable(files[i].name + QStringLiteral(": ") + got.problem));
            QCOMPARE(got.name, files[i].name);
            QCOMPARE(got.size, quint32(files[i].size));
            QVERIFY2(got.data == contents[i], qPrintable(files[i].name));
        }
        QVERIFY(!board.downloadMode);
        // The speed is checked as the board's state, the pty peer, the tool's configured baud and
        // the device line, all at 9600.
        QCOMPARE(board.lineSpeed, 9600);
        QCOMPARE(rig.port().peerSpeed(), 9600);
        QCOMPARE(rig.window().cm1().BaudRate(), 9600u);
        QCOMPARE(rig.window().cm1().deviceLine().baud, 9600u);

        const vboard::Counters& c = board.counters;
        QCOMPARE(c.downloadFrames, expectedFrames);
        QCOMPARE(c.framesGood, expectedFrames + 2); // and the two mode switches
        QCOMPARE(c.framesMalformed, 0);
        QCOMPARE(c.noiseBytes, 0);
        QCOMPARE(c.ignored, 0);

        QCOMPARE(rig.tool().logLines().size(), 2); // download frames are not logged
        using Notice = QPair<QString, QString>;
        QCOMPARE(rig.tool().notices().notices,
                 QList<Notice>{Notice(DownloadText::Done, DownloadText::DoneCaption)});
        QVERIFY(rig.tool().notices().errors.isEmpty());

        qInfo("download: %lld files, %lld file bytes, %lld frames, %lld bytes on the line in "
              "%lld ms",
              qlonglong(files.size()), fileBytes, qlonglong(c.framesGood), qlonglong(c.bytes), ms);
    }

    // "快速下载" ticked: replies taken at a short silence, which the monitor marks. A board
    // answering in one burst gets every file whole; one whose reply comes in pieces 25 ms
    // apart ends the download at the first reply, the board told to leave download mode and
    // the line back at 9600 before the operator is told to download without the option.
    void fastDownloadFromTheWindow_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("gapMs");
        // fromHex turns "00" into one byte and "00AA55" into three, sent 25 ms apart in the second
        // row.
        QTest::newRow("one byte") << QByteArray("00") << 0;
        QTest::newRow("three bytes 25 ms apart") << QByteArray("00AA55") << 25;
    }
    void fastDownloadFromTheWindow() {
        QFETCH(QByteArray, reply);
        QFETCH(int, gapMs);
        const bool whole = gapMs == 0;
        QTemporaryDir dir;
        FakeOpenFilesDialog dialog;
        QStringList chosen;
        QList<QByteArray> contents;
        for (const auto& [name, size] : {std::pair{QStringLiteral("logo.bmp"), 1000},
                                         std::pair{QStringLiteral("voice.wav"), 300}}) {
            contents << contentsOf(size, quint32(size));
            chosen << dir.filePath(name);
            QFile out(chosen.last());
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(contents.last()), qint64(size));
        }
        dialog.answers << chosen;
        WindowSeams seams;
        seams.openFilesDialog = &dialog;
        BoardRig rig(seams);
        rig.keepUpWithTheTool();
        vboard::ReplyPolicy policy;
        policy.acceptBytes = QByteArray::fromHex(reply);
        policy.replyGapMs = gapMs;
        // The policy is set on the current board before the port opens, so it applies from the
        // first frame.
        rig.session().board().setPolicy(policy);
        QVERIFY(rig.openPort());
        DownloadFileGroup& group = *rig.window().grpDownloadFile;
        group.offerFastDownload(); // as the window built with the download option does
        group.chkFastDownload->setChecked(true);
        group.btnSelFileClick();

        QStringList behind;
        // Runs when a notice is shown; the single expected entry shows one notice, given with the
        // board out of download mode and both sides at 9600.
        rig.tool().notices().onShow = [&] {
            behind << QStringLiteral("download mode %1, board %2, tool %3")
                          .arg(rig.board().downloadMode)
                          .arg(rig.board().lineSpeed)
                          .arg(rig.window().cm1().deviceLine().baud);
        };
        group.btnDownloadFileClick();
        QVERIFY(group.download().isRunning());
        // isEnabledTo looks only up to the group, so the check holds whether or not the window is
        // shown.
        QVERIFY(!group.chkFastDownload->isEnabledTo(&group));
        QVERIFY(rig.waitUntil([&] { return !group.download().isRunning(); }));
        QVERIFY(group.chkFastDownload->isEnabledTo(&group));
        QVERIFY(group.chkFastDownload->isChecked());

        using Notice = QPair<QString, QString>;
        const vboard::BoardState& board = rig.board();
        QCOMPARE(board.counters.byCode[0x59], 2);
        QCOMPARE(behind, QStringList{QStringLiteral("download mode 0, board 9600, tool 9600")});
        // Every reply the download took, and only those, judged by the short silence.
        const Recorder& r = rig.window().recorder();
        int replies = 0;
        // Each received entry flagged as a download reply must carry ShortSilence and no other
        // flag.
        for (quint64 seq = r.first(); seq < r.end(); ++seq) {
            const Recorder::Entry& e = r.entry(seq);
            if (e.kind == LineTap::Kind::Received && (e.flags & Recorder::DownloadReply)) {
                ++replies;
                QCOMPARE(int(e.flags), int(Recorder::DownloadReply | Recorder::ShortSilence));
            }
        }
        if (whole) {
            QCOMPARE(board.files.size(), 2);
            for (int i = 0; i < 2; ++i)
                QVERIFY2(board.files[i].complete() && board.files[i].data == contents[i],
                         qPrintable(board.files[i].problem));
            // One reply per download frame: framesOf(1000) + framesOf(300) = 2 + 1000/BlockBytes +
            // 2 + 300/BlockBytes.
            QCOMPARE(replies, int(framesOf(1000) + framesOf(300)));
            QCOMPARE(rig.tool().notices().notices,
                     QList<Notice>{Notice(DownloadText::Done, DownloadText::DoneCaption)});
            return;
        }
        // In pieces, the first reply already ends the download, so the first file stays
        // unfinished.
        QVERIFY(replies >= 1);
        QVERIFY(!board.files.isEmpty() && !board.files[0].complete());
        QCOMPARE(
            rig.tool().notices().notices,
            QList<Notice>{Notice(
                DownloadText::ReplyInPieces.arg(QDir::toNativeSeparators(chosen[0])).arg(1).arg(20),
                QStringLiteral("提示"))});
        QVERIFY(rig.tool().notices().errors.isEmpty());
    }

    // A frame the board refuses or leaves unanswered: the operator is told only once the
    // board has left download mode and the line is back at 9600, with the window usable.
    void boardBackToNormalBeforeTheMessage_data() {
        // parseNumbers fills the policy lists; an empty string is accepted even if parsing reports
        // failure, and leaves the list as it was.
        QTest::addColumn<QString>("refuse"); // download frames counted from 1: header, blocks
        QTest::addColumn<QString>("silent");
        QTest::newRow("header refused") << "1" << QString();
        // With the 300-byte file, frame 4 is the final block: header 1, blocks 2 and 3, final 4.
        QTest::newRow("last block refused") << "4" << QString();
        QTest::newRow("a block unanswered") << QString() << "2";
    }
    void boardBackToNormalBeforeTheMessage() {
        QFETCH(QString, refuse);
        QFETCH(QString, silent);
        QTemporaryDir dir;
        FakeOpenFilesDialog dialog;
        const QString path = dir.filePath(QStringLiteral("voice.wav"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(contentsOf(300, 7)), qint64(300)); // header, 2 full blocks, final
        out.close();
        dialog.answers << QStringList{path};
        WindowSeams seams;
        seams.openFilesDialog = &dialog;
        BoardRig rig(seams);
        rig.keepUpWithTheTool();
        vboard::ReplyPolicy policy;
        QVERIFY(vboard::ReplyPolicy::parseNumbers(refuse, &policy.refuseAt) || refuse.isEmpty());
        QVERIFY(vboard::ReplyPolicy::parseNumbers(silent, &policy.silentAt) || silent.isEmpty());
        rig.session().board().setPolicy(policy);
        QVERIFY(rig.openPort());
        DownloadFileGroup& group = *rig.window().grpDownloadFile;
        group.btnSelFileClick();

        QStringList behind;
        rig.tool().notices().onShow = [&] {
            const vboard::BoardState& board = rig.board();
            // Waits up to 500 ms inside the notice for the board to leave download mode; if it has
            // not, the entry reads "download mode 1".
            const bool left = rig.waitUntil([&] { return !board.downloadMode; }, 500);
            behind << QStringLiteral("download mode %1, board %2, tool %3, port group %4")
                          .arg(!left)
                          .arg(board.lineSpeed)
                          .arg(rig.window().cm1().deviceLine().baud)
                          .arg(rig.window().grpCom1->isEnabled());
        };
        group.btnDownloadFileClick();
        QVERIFY(rig.waitUntil([&] { return !group.download().isRunning(); }));

        // The design's text, then which frame of which file went wrong.
        const auto& shown = rig.tool().notices().notices;
        QCOMPARE(shown.size(), 1);
        // The notice is expected to be exactly two lines: the design's text, then the line naming
        // the file.
        const QStringList text = shown[0].first.split(QLatin1Char('\n'));
        QCOMPARE(text.size(), 2);
        QCOMPARE(text[0], DownloadText::NoResponse);
        QVERIFY2(text[1].contains(QStringLiteral("voice.wav")), qPrintable(text[1]));
        QCOMPARE(shown[0].second, DownloadText::NoResponseCaption);
        QVERIFY(rig.tool().notices().errors.isEmpty());
        QCOMPARE(behind, QStringList{QStringLiteral(
                             "download mode 0, board 9600, tool 9600, port group 1")});
        // Two frames with this code, even when the download failed part way.
        QCOMPARE(rig.board().counters.byCode[0x59], 2);
        QCOMPARE(rig.board().counters.framesMalformed, 0);
    }
};

QTEST_MAIN(TestE2eDownload)
#include "tst_e2e_download.moc"
