// Captures of real runs: ledbench-cli against the virtual board on a pty, each writing its
// side of the line; read back by tshark with the dissector and by the monitor, and answered
// again by a board replaying one.
#include "CliRun.h"
#include "capture/Tshark.h"

#include "board/Replay.h"
#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"
#include "capture/Capture.h"
#include "monitor/MonitorModel.h"
#include "monitor/MonitorWindow.h"
#include "monitor/RecordText.h"
#include "protocol/FrameDecoder.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using Kind = LineTap::Kind;

struct Running {
    QProcess process;
    explicit Running(const QStringList& args) {
        process.setProgram(programPath());
        process.setArguments(args);
        process.start();
        process.closeWriteChannel();
    }
    bool finished() {
        return QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, 60000);
    }
};

QList<capture::Record> recordsOf(const QString& path, bool* boardSide = nullptr) {
    capture::Reader reader;
    QList<capture::Record> out;
    if (!reader.open(path, nullptr))
        return out;
    capture::Record r;
    while (reader.next(&r))
        out << r;
    if (boardSide)
        *boardSide = reader.boardSide();
    return out;
}

bool isData(Kind k) {
    return k == Kind::Sent || k == Kind::Received;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& contents) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(contents);
    return path;
}

QByteArray counting(int n, int step) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(i * step + 1);
    return b;
}

// The script every run here sends: each kind of command, a text in code page 936, a clock,
// a free frame, and, when a file is given, its download; a pause after each command lets its
// answer come in alone.
QString script(const QTemporaryDir& dir, const QString& clock, const QString& file = {}) {
    QString text = QStringLiteral("version\nwait 400\nad 1 red 欢迎光临\nwait 400\nclock-set "
                                  "%1\nwait 400\nlight green\nwait 400\nvoice-prompt 京A12345 "
                                  "welcome\nwait 400\nraw AB 0102\nwait 400\nversion\n")
                       .arg(clock);
    if (!file.isEmpty())
        text += QStringLiteral("wait 400\ndownload %1\n").arg(file);
    return writeFile(dir, QStringLiteral("script.txt"), text.toUtf8());
}

} // namespace

class TestCliCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ledbench-cli --capture and ledbench-board --capture on one run: each file holds its
    // side, written as it went; tshark reads every packet's direction, command codes and
    // Info as the monitor has them; the monitor opens the file with the same rows; the JSON
    // lines carry the same words.
    void runCapturedOnBothSides() {
        TSHARK_REQUIRED();
        QTemporaryDir dir;
        QString error;
        std::unique_ptr<vboard::PtyPort> port = vboard::PtyPort::open(&error);
        QVERIFY2(port, qPrintable(error));
        vboard::ReplyPolicy policy;
        // A malformed frame and other bytes after each command: the capture holds both.
        policy.answerCommands = QByteArray::fromHex("AA550364000100000000AF4F4B");
        vboard::BoardSession session(port.get(), policy);
        const QString boardPath = dir.filePath(QStringLiteral("board.pcapng"));
        capture::Writer boardFile;
        QVERIFY(
            boardFile.open(boardPath, QStringLiteral("ledbench-board 1.2"), true, true, &error));
        capture::Tap boardTap(&boardFile, port->portName());
        session.setTap(&boardTap);

        const QString toolPath = dir.filePath(QStringLiteral("tool.pcapng"));
        const QString file = writeFile(dir, QStringLiteral("f.bin"), counting(200, 7));
        Running cli({QStringLiteral("--port"), port->portName(), QStringLiteral("--capture"),
                     toolPath, QStringLiteral("--json"), QStringLiteral("--verbose"),
                     QStringLiteral("--listen"), QStringLiteral("300"), QStringLiteral("-f"),
                     script(dir, QStringLiteral("2024-02-29 23:59:58"), file)});
        QVERIFY(cli.finished());
        QCOMPARE(cli.process.exitCode(), 0);
        QVERIFY(boardFile.close());

        // The JSON lines: every sent and received line (--verbose: the download's answers too)
        // has the monitor's words.
        QStringList jsonSent;
        QStringList jsonReceived;
        for (const QByteArray& line : cli.process.readAllStandardOutput().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.contains(QStringLiteral("sent")))
                jsonSent << o.value(QStringLiteral("meaning")).toString();
            if (o.contains(QStringLiteral("received")) &&
                !o.value(QStringLiteral("received")).toString().isEmpty())
                jsonReceived << o.value(QStringLiteral("meaning")).toString();
        }

        for (const QString& path : {toolPath, boardPath}) {
            bool boardSide = false;
            const QList<capture::Record> records = recordsOf(path, &boardSide);
            QCOMPARE(boardSide, path == boardPath);
            QList<tshark::Packet> packets;
            QVERIFY2(
                tshark::Read(path,
                             {QStringLiteral("_ws.col.Info"), QStringLiteral("ledbench.dir"),
                              QStringLiteral("ledbench.code"), QStringLiteral("ledbench.event"),
                              QStringLiteral("ledbench.kind")},
                             &packets, &error),
                qPrintable(error));
            QCOMPARE(packets.size(), records.size());
            QStringList kinds;
            QStringList sentMeanings;
            QStringList receivedMeanings;
            for (qsizetype i = 0; i < records.size(); ++i) {
                const capture::Record& r = records[i];
                const tshark::Packet& p = packets[i];
                const QString meaning = monitor::Meaning(r.kind, r.flags, r.bytes);
                QCOMPARE(p.first(QStringLiteral("_ws.col.Info")), meaning);
                if (isData(r.kind)) {
                    QCOMPARE(p.first(QStringLiteral("ledbench.dir")),
                             r.kind == Kind::Sent ? QStringLiteral("sent")
                                                  : QStringLiteral("received"));
                    // The code of every good frame, in order (a malformed frame may have
                    // one too).
                    protocol::FrameDecoder d;
                    QList<protocol::DecodedFrame> frames = d.feed(r.bytes) + d.flush();
                    QList<uint> got;
                    for (const QString& c : p.all(QStringLiteral("ledbench.code")))
                        got << c.toUInt(nullptr, 0);
                    qsizetype at = 0;
                    if (!(r.flags & record::DownloadReply))
                        for (const protocol::DecodedFrame& f : frames)
                            if (f.ok()) {
                                while (at < got.size() && got[at] != f.code)
                                    ++at;
                                QVERIFY2(at < got.size(), qPrintable(meaning));
                                ++at;
                            }
                    (r.kind == Kind::Sent ? sentMeanings : receivedMeanings) << meaning;
                } else {
                    QCOMPARE(p.first(QStringLiteral("ledbench.event")),
                             monitor::DirectionName(r.kind));
                }
                kinds += p.all(QStringLiteral("ledbench.kind"));
            }
            // What the run covers: commands, both download frames, replies, malformed frames,
            // other bytes.
            for (const char* k :
                 {"command", "download-header", "download-block", "malformed", "other"})
                QVERIFY2(kinds.contains(QLatin1String(k)), k);
            if (path == toolPath) {
                QVERIFY(kinds.contains(QStringLiteral("reply")));
                // The command line's own lines for the commands (the download's frames are
                // no lines of its), and every chunk it received.
                for (const QString& m : std::as_const(jsonSent))
                    QVERIFY2(sentMeanings.contains(m), qPrintable(m));
                QCOMPARE(jsonReceived, receivedMeanings);
                QVERIFY(sentMeanings.contains(
                    QStringLiteral(R"(25 advertisement: line 1, red, "欢迎光临")")));
            }

            // The monitor opens it and shows the same rows.
            Recorder own;
            MonitorWindow live(own);
            MonitorWindow* w = live.openCapture(path);
            QVERIFY(w);
            QCOMPARE(w->windowTitle(), path == boardPath
                                           ? QStringLiteral("board.pcapng（板卡一侧） — 收发监视")
                                           : QStringLiteral("tool.pcapng — 收发监视"));
            QVERIFY(QTest::qWaitFor([w] { return !w->isLoading(); }, 30000));
            MonitorModel& m = w->model();
            m.sync();
            QCOMPARE(m.rowCount(), int(records.size()));
            for (int row = 0; row < m.rowCount(); ++row) {
                QCOMPARE(m.data(m.index(row, MonitorModel::Meaning)).toString(),
                         packets[row].first(QStringLiteral("_ws.col.Info")));
                QCOMPARE(m.data(m.index(row, MonitorModel::Direction)).toString(),
                         monitor::DirectionName(records[row].kind));
            }
        }
    }

    // A board replaying a capture answers as the captured board did: the same bytes after the
    // same frames, after the same delay (within what a loaded machine adds); a clock set to
    // another time is matched by its code, another file's download frames by their order.
    void replayAnswersAsCaptured_data() {
        QTest::addColumn<bool>("download");
        QTest::addColumn<int>("answers");
        QTest::newRow("commands answered") << false << 7;
        QTest::newRow("a download") << true << 3; // header and two blocks
    }
    void replayAnswersAsCaptured() {
        QFETCH(bool, download);
        QFETCH(int, answers);
        QTemporaryDir dir;
        QString error;
        const auto run = [&](vboard::ReplyPolicy policy, vboard::Replay* replay,
                             const QString& capturePath, const QString& clock,
                             const QString& file) {
            std::unique_ptr<vboard::PtyPort> port = vboard::PtyPort::open(&error);
            if (!port)
                return false;
            vboard::BoardSession session(port.get(), policy);
            session.board().setReplay(replay);
            Running cli({QStringLiteral("--port"), port->portName(), QStringLiteral("--capture"),
                         capturePath, QStringLiteral("--listen"), QStringLiteral("400"),
                         QStringLiteral("-f"), script(dir, clock, file)});
            return cli.finished() && cli.process.exitCode() == 0;
        };
        // Every answer 150 ms after its frame: command frames answered in one run, download
        // frames in the other (a late answer to 59 01 would be taken as the header's).
        vboard::ReplyPolicy board;
        board.delayMs = 150;
        if (!download)
            board.answerCommands = QByteArray("V1.2");
        const QString first = dir.filePath(QStringLiteral("first.pcapng"));
        QVERIFY(
            run(board, nullptr, first, QStringLiteral("2024-02-29 23:59:58"),
                download ? writeFile(dir, QStringLiteral("a.bin"), counting(200, 7)) : QString()));

        std::optional<vboard::Replay> replay;
        QVERIFY2(vboard::Replay::Load(first, &replay, &error), qPrintable(error));
        const QString second = dir.filePath(QStringLiteral("second.pcapng"));
        QVERIFY(
            run(vboard::ReplyPolicy(), &*replay, second, QStringLiteral("2025-01-01 08:00:00"),
                download ? writeFile(dir, QStringLiteral("b.bin"), counting(150, 3)) : QString()));

        // Each answer and how long after its frame it came.
        const auto answered = [](const QList<capture::Record>& records) {
            QList<std::pair<QByteArray, qint64>> out;
            qint64 sentUs = 0;
            for (const capture::Record& r : records) {
                if (r.kind == Kind::Sent)
                    sentUs = r.wallUs;
                else if (r.kind == Kind::Received)
                    out.append({r.bytes, (r.wallUs - sentUs) / 1000});
            }
            return out;
        };
        const auto before = answered(recordsOf(first));
        const auto after = answered(recordsOf(second));
        QCOMPARE(before.size(), answers);
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            QCOMPARE(after[i].first, before[i].first);
            QVERIFY2(after[i].second >= before[i].second - 50 &&
                         after[i].second <= before[i].second + 400,
                     qPrintable(QStringLiteral("answer %1: %2 ms, captured %3 ms")
                                    .arg(i)
                                    .arg(after[i].second)
                                    .arg(before[i].second)));
        }
    }
};

QTEST_MAIN(TestCliCapture)
#include "tst_cli_capture.moc"
