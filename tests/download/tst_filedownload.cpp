#include "BoardFixture.h"
#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"
#include "download/FileDownload.h"
#include "link/Comm.h"
#include "link/CommandSender.h"
#include "link/LineSession.h"
#include "support/Hex.h"
#include "support/RecordingNotices.h"
#include "support/ScriptedServer.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

namespace {

using Answer = BoardFixture::Answer;
using Kind = DownloadOutcome::Kind;

const QByteArray EnterDownloadMode = hexBytes("AA 55 03 64 00 59 00 01 01 2E 45 AF");
const QByteArray LeaveDownloadMode = hexBytes("AA 55 03 64 00 59 00 01 00 EE 14 AF");

// The download without any window: the serial component on a pty with the board on its
// master side, the command sender, and files in a folder of their own.
struct Rig {
    Rig() {
        ShowNotices(sender, notices);
        line.open(pty.portName());
        board.keepUpWith(sender);
    }
    // Starts the download and lets the event loop run it to its end.
    DownloadOutcome run(const QStringList& files) {
        DownloadOutcome outcome;
        bool ended = false;
        const QMetaObject::Connection c =
            QObject::connect(&download, &FileDownload::finished, [&](const DownloadOutcome& o) {
                outcome = o;
                ended = true;
            });
        download.start(files);
        if (!QTest::qWaitFor([&] { return ended; }, 30000))
            qFatal("the download did not end");
        QObject::disconnect(c);
        return outcome;
    }
    QString file(const QString& name, int size) {
        const QString path = dir.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray(size, 'x')) != size)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // The first and the last frame on the line, and how many there were.
    QString lineSummary() {
        const QList<BoardFixture::Frame> frames = board.framesWhenQuiet();
        if (frames.isEmpty())
            return QStringLiteral("nothing");
        auto mode = [](const BoardFixture::Frame& f) {
            return f.bytes == EnterDownloadMode   ? QStringLiteral("59 01")
                   : f.bytes == LeaveDownloadMode ? QStringLiteral("59 00")
                                                  : QStringLiteral("other");
        };
        return QStringLiteral("%1 .. %2 in %3")
            .arg(mode(frames.first()), mode(frames.last()))
            .arg(frames.size());
    }

    QTemporaryDir dir;
    PtyPair pty;
    BoardFixture board{pty};
    RecordingNotices notices;
    TComm comm;
    LineSession line{comm};
    CommandSender sender{line};
    FileDownload download{line, sender};
};

// The virtual board on a pty, pacing its answers as a real line does, and the download on
// its line with a tap that notes which chunks a short silence ended.
struct PacedRig {
    struct Tap : LineTap {
        void record(Kind, QByteArrayView) override {}
        void recordReceived(QByteArrayView bytes, qint64, bool shortSilence) override {
            chunks << qMakePair(bytes.toByteArray(), shortSilence);
        }
        QList<QPair<QByteArray, bool>> chunks;
    };

    explicit PacedRig(vboard::ReplyPolicy policy) {
        QString error;
        port = vboard::PtyPort::open(&error);
        if (!port)
            qFatal("pty: %s", qPrintable(error));
        board = std::make_unique<vboard::BoardSession>(port.get(), std::move(policy));
        comm.setTap(&tap);
        line.open(port->portName());
    }
    ~PacedRig() { comm.setTap(nullptr); }
    DownloadOutcome run(const QStringList& files) {
        QSignalSpy finished(&download, &FileDownload::finished);
        download.start(files);
        if (!finished.wait(30000))
            qFatal("the download did not end");
        return finished[0][0].value<DownloadOutcome>();
    }

    QTemporaryDir dir;
    std::unique_ptr<vboard::PtyPort> port;
    std::unique_ptr<vboard::BoardSession> board;
    Tap tap;
    TComm comm;
    LineSession line{comm};
    CommandSender sender{line};
    FileDownload download{line, sender};
};

} // namespace

Q_DECLARE_METATYPE(DownloadOutcome)

class TestFileDownload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Everything a window shows comes through the signals, in the order of the download.
    void signalsFollowTheDownload() {
        Rig rig;
        QStringList seen;
        FileDownload& d = rig.download;
        connect(&d, &FileDownload::runningChanged, this,
                [&](bool on) { seen << QStringLiteral("running %1").arg(on); });
        connect(&d, &FileDownload::fileStarted, this,
                [&](const QString& name) { seen << QStringLiteral("file ") + name; });
        connect(&d, &FileDownload::progressReset, this,
                [&](int max) { seen << QStringLiteral("bar 0..%1").arg(max); });
        connect(&d, &FileDownload::progressChanged, this,
                [&](int at) { seen << QStringLiteral("at %1").arg(at); });
        connect(&d, &FileDownload::finished, this, [&](const DownloadOutcome& o) {
            seen << QStringLiteral("finished %1 of %2").arg(o.filesSent).arg(o.files);
            QVERIFY(!d.isRunning());
        });

        const DownloadOutcome o =
            rig.run({rig.file(QStringLiteral("a.gif"), 300), rig.file(QStringLiteral("b.gif"), 5)});
        QCOMPARE(o.kind, Kind::Done);
        QVERIFY(o.allSent());
        QCOMPARE(seen, QStringLiteral("running 1|file a.gif|bar 0..300|at 128|at 256|at 300|"
                                      "file b.gif|bar 0..5|at 5|running 0|finished 2 of 2")
                           .split(u'|'));
        QCOMPARE(rig.lineSummary(), QStringLiteral("59 01 .. 59 00 in %1").arg(2 + 4 + 2));
        QCOMPARE(rig.pty.slaveBaud(), 9600u);
        QVERIFY(rig.notices.notices.isEmpty()); // the caller tells the operator
    }

    // Each way a download ends, with which file and frame; the download itself shows nothing.
    void outcomes_data() {
        QTest::addColumn<int>("answerAt"); // over all frames, 59 01 being 0; -1 for none
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QString>("line");
        QTest::newRow("header refused")
            << 5 << int(Answer::Refuse) << QString() << int(Kind::NoResponse) << "b.gif" << 0
            << "59 01 .. 59 00 in 7";
        QTest::newRow("block 1 unanswered")
            << 3 << int(Answer::Silent) << QString() << int(Kind::NoResponse) << "a.gif" << 2
            << "59 01 .. 59 00 in 5";
        QTest::newRow("file gone") << -1 << 0 << "remove b.gif" << int(Kind::FileError) << "b.gif"
                                   << -1 << "59 01 .. 59 00 in 6";
        QTest::newRow("port closed")
            << -1 << 0 << "close" << int(Kind::PortClosed) << QString() << -1 << "nothing";
        QTest::newRow("no files") << -1 << 0 << "no files" << int(Kind::Nothing) << QString() << -1
                                  << "nothing";
    }
    void outcomes() {
        QFETCH(int, answerAt);
        QFETCH(int, answer);
        QFETCH(QString, setUp);
        QFETCH(int, kind);
        QFETCH(QString, file);
        QFETCH(int, frame);
        QFETCH(QString, line);
        Rig rig;
        // a.gif: header, block 0, block 1, final block; b.gif: header, final block.
        QStringList files{rig.file(QStringLiteral("a.gif"), 300),
                          rig.file(QStringLiteral("b.gif"), 5)};
        if (answerAt >= 0)
            rig.board.answer(answerAt, Answer(answer));
        if (setUp == QLatin1String("remove b.gif"))
            QVERIFY(QFile::remove(files[1]));
        else if (setUp == QLatin1String("close"))
            rig.line.close();
        else if (setUp == QLatin1String("no files"))
            files.clear();

        const DownloadOutcome o = rig.run(files);
        QCOMPARE(int(o.kind), kind);
        QCOMPARE(o.file.isEmpty() ? QString() : QFileInfo(o.file).fileName(), file);
        QCOMPARE(o.frame, frame);
        QCOMPARE(o.kind == Kind::FileError, !o.text.isEmpty()); // the system's reason
        QCOMPARE(o.kind == Kind::FileError,
                 o.fileProblem == DownloadOutcome::FileProblem::CannotOpen);
        QCOMPARE(rig.lineSummary(), line);
        QCOMPARE(rig.comm.BaudRate(), 9600u);
        QVERIFY(rig.notices.notices.isEmpty());
        QVERIFY(rig.notices.errors.isEmpty());
    }

    // A file read through a source goes out block by block from it, the file itself not read
    // at all (here it is gone); one not given a source is read whole when its turn comes. A
    // source that fails midway ends the download as a file that cannot be read, with the
    // board told to leave download mode.
    void fileSources_data() {
        QTest::addColumn<int>("failAt"); // the block whose read fails; -1 none
        QTest::newRow("read through") << -1;
        QTest::newRow("block 1 cannot be read") << 1;
    }
    void fileSources() {
        QFETCH(int, failAt);
        struct Source : DownloadFileSource {
            QByteArray bytes;
            int failAt = -1;
            quint32 size() const override { return quint32(bytes.size()); }
            quint32 sum() const override { return 19900; } // 0 + 1 + ... + 199
            bool read(quint64 offset, int count, quint8* into, QString& why) const override {
                if (offset == quint64(failAt) * 128) {
                    why = QStringLiteral("the file changed");
                    return false;
                }
                std::memcpy(into, bytes.constData() + offset, size_t(count));
                return true;
            }
        };
        auto source = std::make_shared<Source>();
        for (int i = 0; i < 200; ++i)
            source->bytes += char(i);
        source->failAt = failAt;

        Rig rig;
        const QString streamed = rig.file(QStringLiteral("streamed.gif"), 300);
        const QString read = rig.file(QStringLiteral("read.gif"), 5);
        QVERIFY(QFile::remove(streamed));
        rig.download.setFileSources({{streamed, source}});

        const DownloadOutcome o = rig.run({streamed, read});
        const QList<BoardFixture::Frame> frames = rig.board.framesWhenQuiet();
        QCOMPARE(frames.last().bytes, LeaveDownloadMode);
        QCOMPARE(rig.comm.BaudRate(), 9600u);
        // the header: 200 bytes and their sum
        QCOMPARE(frames[1].bytes.mid(8, 8), QByteArray::fromHex("C8000000BC4D0000"));
        QCOMPARE(frames[2].bytes.mid(10, 128), source->bytes.first(128));
        if (failAt >= 0) {
            QCOMPARE(o.kind, Kind::FileError);
            QCOMPARE(o.file, streamed);
            QCOMPARE(o.fileProblem, DownloadOutcome::FileProblem::CannotRead);
            QCOMPARE(o.text, QStringLiteral("the file changed"));
            QCOMPARE(frames.size(), 4); // 59 01, header, block 0, 59 00
            return;
        }
        QCOMPARE(o.kind, Kind::Done);
        // 59 01; streamed: header, block 0, final block; read: header, final block; 59 00.
        QCOMPARE(frames.size(), 7);
        QCOMPARE(frames[3].bytes.mid(10, 72), source->bytes.mid(128));
        QCOMPARE(frames[4].bytes.mid(8, 4), QByteArray::fromHex("05000000"));
        QCOMPARE(frames[5].bytes.mid(10, 5), QByteArray(5, 'x'));
    }

    // The short silence is for the download's own replies: each one is taken at it, and the
    // line has its own 100 ms again afterwards (an answer to a command there is not).
    void shortSilenceOnlyForTheDownloadsReplies() {
        vboard::ReplyPolicy policy;
        policy.answerCommands = QByteArray("OK");
        PacedRig rig(policy);
        rig.download.setReplySilence(FileDownload::FastReplySilenceMs);
        QByteArray contents(300, '\0');
        for (int i = 0; i < contents.size(); ++i)
            contents[i] = char(i * 7);
        const QString path = rig.dir.filePath(QStringLiteral("a.bin"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(contents) == contents.size());
        f.close();

        QCOMPARE(rig.run({path}).kind, Kind::Done);
        QCOMPARE(rig.board->state().files.size(), 1);
        QCOMPARE(rig.board->state().files[0].data, contents);
        // header, block 0, block 1, final block: four replies, each ended by the short silence
        QCOMPARE(rig.tap.chunks.size(), 4);
        for (const auto& [bytes, shortSilence] : std::as_const(rig.tap.chunks))
            QVERIFY(bytes == QByteArray(1, '\0') && shortSilence);

        rig.tap.chunks.clear();
        QVERIFY(rig.sender.SendCommand("01", ""));
        QTRY_COMPARE_WITH_TIMEOUT(rig.tap.chunks.size(), 1, 3000);
        QCOMPARE(rig.tap.chunks[0], qMakePair(QByteArray("OK"), false));
    }

    // Behind a serial server a burst may be split and the write time is not the board's: a
    // download asked to be fast is refused there before anything is sent.
    void fastRefusedBehindAServer() {
        ScriptedServer::Script script;
        ScriptedServer server(script);
        TComm comm;
        LineSession line(comm);
        CommandSender sender(line);
        FileDownload download(line, sender);
        line.open(server.url());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.bin"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("abc") == 3);
        f.close();

        download.setReplySilence(FileDownload::FastReplySilenceMs);
        QSignalSpy finished(&download, &FileDownload::finished);
        download.start({path});
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].value<DownloadOutcome>().kind, Kind::FastNotLocal);
        QVERIFY(!download.isRunning());
        QTest::qWait(200); // anything sent would have reached the server by now
        QCOMPARE(server.data(), QByteArray());
        QVERIFY(line.isOpen());
    }

    // The device goes while block 1 is on its way: the download ends there, without the leave
    // command and without reopening the port, and its outcome names the loss.
    void deviceLostEndsTheDownload() {
        Rig rig;
        rig.board.answer(3, Answer::HangUp); // 59 01, header, block 0, then block 1
        const DownloadOutcome o = rig.run({rig.file(QStringLiteral("a.gif"), 1000)});
        QCOMPARE(o.kind, Kind::DeviceLost);
        QCOMPARE(o.loss.kind, LineLoss::Kind::HungUp);
        QCOMPARE(rig.line.state(), LineSession::State::Lost);
        QVERIFY(!rig.comm.isOpen());
        QCOMPARE(rig.comm.BaudRate(), 9600u);
        QVERIFY(!rig.download.isRunning());
        QVERIFY(rig.notices.notices.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFileDownload)
#include "tst_filedownload.moc"
