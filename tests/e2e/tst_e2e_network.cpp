#include "ButtonRows.h"
#include "ServedWindow.h"

#include "app/PortGroup.h"
#include "download/DownloadFileGroup.h"
#include "download/FileDownload.h"
#include "link/Comm.h"
#include "link/CommandSender.h"
#include "monitor/MonitorModel.h"
#include "monitor/MonitorWindow.h"
#include "support/FakeOpenFilesDialog.h"
#include "support/FixedClock.h"
#include "support/ScriptedServer.h"
#include "support/Ser2net.h"
#include "support/TestFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(Ser2net::Mode)

namespace {

// The rig's board behind a real ser2net: the window opens the server's URL, as a site with
// its boards in a cabinet far from the desk does.
struct ServedRig {
    explicit ServedRig(Ser2net::Mode mode, WindowSeams seams = {})
        : rig(seams)
        , server(rig.port().portName(), mode) {}

    // Types the server's URL into the port box and presses "打开串口"; true when it opened.
    bool open() {
        if (!server.isRunning()) {
            qWarning("%s", qPrintable(server.why()));
            return false;
        }
        if (openAs(server.url()))
            return true;
        qWarning("not open: %s\n%s", qPrintable(rig.tool().notices().errors.join(u'\n')),
                 server.output().constData());
        return false;
    }
    bool openAs(const QString& name) { return OpenAs(rig.tool(), name); }

    BoardRig rig;
    Ser2net server;
};

QString hexOf(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// Each frame the board took is the one the send log shows, in the same order, and nothing
// else reached it: no option talk, no doubled FF, no byte lost or garbled on the way.
void sameBytesAsTheLog(BoardRig& rig) {
    const QStringList log = rig.tool().logLines();
    QCOMPARE(log.size(), rig.events.size());
    qint64 bytes = 0;
    for (qsizetype i = 0; i < log.size(); ++i) {
        QCOMPARE(LoggedFrame(log[i]), hexOf(rig.events[i].frame.raw));
        QVERIFY2(rig.events[i].applied(), qPrintable(rig.events[i].text));
        bytes += rig.events[i].frame.length;
    }
    const vboard::Counters& c = rig.board().counters;
    QCOMPARE(c.bytes, bytes);
    QCOMPARE(c.framesGood, qint64(log.size()));
    QCOMPARE(c.framesMalformed, 0);
    QCOMPARE(c.noiseBytes, 0);
    QCOMPARE(c.lostBytes, 0);
}

void addModeRows() {
    QTest::addColumn<Ser2net::Mode>("mode");
    QTest::newRow("rfc2217") << Ser2net::Mode::Rfc2217;
    QTest::newRow("socket") << Ser2net::Mode::Raw;
}

// A loopback port nobody listens on.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

const QString Reminder = QStringLiteral("请打开串口！");

} // namespace

// The window against the virtual board behind a real ser2net, through rfc2217:// and
// socket://: the commands, the bytes both ways, a download, a server that goes, and the
// names and servers that cannot be opened.
class TestE2eNetwork : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every command button in turn on one connection, each as the board decodes it.
    void everyButtonArrives_data() { addModeRows(); }
    void everyButtonArrives() {
        QFETCH(Ser2net::Mode, mode);
        FixedClock clock{QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58))};
        WindowSeams seams;
        seams.clock = &clock;
        ServedRig served(mode, seams);
        BoardRig& rig = served.rig;
        QVERIFY(served.open());

        for (const ButtonRow& row : ButtonRows()) {
            Perform(rig, row.before);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(rig.waitForLoggedFrames(), qPrintable(row.tag));
            const qsizetype first = rig.events.size();
            rig.tool().click(row.button.constData());
            QVERIFY2(rig.waitForFrames(first + row.decoded.size()), qPrintable(row.tag));
            QStringList got;
            for (qsizetype i = first; i < rig.events.size(); ++i)
                got << rig.events[i].text;
            QVERIFY2(got == row.decoded,
                     qPrintable(QStringLiteral("%1: the board decoded:\n  %2\nexpected:\n  %3")
                                    .arg(row.tag, got.join(QStringLiteral("\n  ")),
                                         row.decoded.join(QStringLiteral("\n  ")))));
        }
        QTest::qWait(300); // a frame too many, or one cut short, shows meanwhile
        sameBytesAsTheLog(rig);
        QVERIFY(rig.tool().notices().notices.isEmpty());
        QVERIFY(rig.tool().notices().errors.isEmpty());
    }

    // FF is Telnet's escape on rfc2217://: a frame whose checksum holds it, data of FF bytes,
    // and a board that answers FF 00 FF all pass as they are.
    void ffBytesPassBothWays_data() { addModeRows(); }
    void ffBytesPassBothWays() {
        QFETCH(Ser2net::Mode, mode);
        ServedRig served(mode);
        BoardRig& rig = served.rig;
        vboard::ReplyPolicy policy;
        policy.answerCommands = QByteArray::fromHex("FF00FF");
        rig.session().board().setPolicy(policy);
        QVERIFY(served.open());
        QByteArray received;
        connect(&rig.window().cm1(), &TComm::OnReceiveData, this,
                [&received](const QByteArray& chunk) { received += chunk; });

        rig.tool().find<QComboBox>("cbbLineNo")->setCurrentIndex(3); // 第四行
        rig.tool().click("btnSetAdvPageStyle");
        QVERIFY(QTest::qWaitFor([&] { return received.size() >= 3; }, 5000));
        QTest::qWait(200); // the answer's chunk ends after 100 ms of silence
        rig.tool().find<QLineEdit>("edtSelfData")->setText(QStringLiteral("FF00FFFF"));
        rig.tool().click("btnSendSelfData");
        QVERIFY(rig.waitForFrames(2));
        QVERIFY(QTest::qWaitFor([&] { return received.size() >= 6; }, 5000));
        QTest::qWait(300);

        QCOMPARE(rig.events[0].text,
                 QStringLiteral("51 advertisement transition: line 4, 0x00 从右往左滚动模式 -> "
                                "FF 00 FF"));
        QCOMPARE(hexOf(rig.events[0].frame.raw), QStringLiteral("AA550364005100020400FF22AF"));
        QCOMPARE(rig.events[1].frame.data, QByteArray::fromHex("FF00FFFF"));
        sameBytesAsTheLog(rig);
        QCOMPARE(hexOf(received), QStringLiteral("FF00FFFF00FF"));

        // The monitor: the open row names the server and what it acknowledged, each answer
        // is a row of FF 00 FF.
        rig.window().showMonitor();
        MonitorModel& model = rig.window().monitor()->model();
        model.sync();
        QStringList rows;
        for (int r = 1; r < model.rowCount(); ++r)
            rows << model.data(model.index(r, MonitorModel::Direction)).toString() +
                        QLatin1Char(' ') + model.data(model.index(r, MonitorModel::Hex)).toString();
        QCOMPARE(rows,
                 (QStringList{QStringLiteral("发送 AA 55 03 64 00 51 00 02 04 00 FF 22 AF"),
                              QStringLiteral("接收 FF 00 FF"),
                              QStringLiteral("发送 AA 55 03 64 00 AA 00 04 FF 00 FF FF 7B 5C AF"),
                              QStringLiteral("接收 FF 00 FF")}));
        const QString opened = model.data(model.index(0, MonitorModel::Meaning)).toString();
        QCOMPARE(model.data(model.index(0, MonitorModel::Direction)).toString(),
                 QStringLiteral("打开串口"));
        if (mode == Ser2net::Mode::Raw)
            QCOMPARE(opened, served.server.url() +
                                 QStringLiteral(": bytes only, line settings cannot be sent"));
        else
            QVERIFY2(opened.startsWith(served.server.url() +
                                       QStringLiteral(", 9600 baud 8N1 acknowledged")),
                     qPrintable(opened));
    }

    // Several files through rfc2217:// to a board that takes only what is sent at its own
    // speed: 59 01 at 9600, every download frame and 59 00 at 115200, then 9600 again.
    void downloadSwitchesTheServersLine() {
        QTemporaryDir dir;
        const QList<QPair<QString, int>> files{{QStringLiteral("short.gif"), 100},
                                               {QStringLiteral("voice.wav"), 1000},
                                               {QStringLiteral("大图片.bmp"), 5000}};
        QList<QByteArray> contents;
        QStringList chosen;
        qint64 downloadFrames = 0;
        for (const auto& [name, size] : files) {
            contents << contentsOf(size, quint32(contents.size() + 11));
            chosen << writeFile(dir, name, contents.last());
            QVERIFY(!chosen.last().isEmpty());
            downloadFrames += 1 + size / DownloadFrame::BlockBytes + 1;
        }
        FakeOpenFilesDialog dialog;
        dialog.answers << chosen;
        WindowSeams seams;
        seams.openFilesDialog = &dialog;
        ServedRig served(Ser2net::Mode::Rfc2217, seams);
        BoardRig& rig = served.rig;
        rig.session().setStrictSpeed(true);
        rig.keepUpWithTheTool();
        QStringList speeds; // the tool's end of the line as each frame was taken
        connect(&rig.session(), &vboard::BoardSession::frameReceived, this,
                [&](const vboard::BoardEvent& e) {
                    const QString what = e.downloadNumber > 0
                                             ? QStringLiteral("download")
                                             : QStringLiteral("59 ") + hexOf(e.frame.data);
                    const QString line =
                        QStringLiteral("%1 at %2").arg(what).arg(rig.port().peerSpeed());
                    if (speeds.isEmpty() || speeds.last() != line)
                        speeds << line;
                });
        QVERIFY(served.open());
        DownloadFileGroup& group = *rig.window().grpDownloadFile;
        group.btnSelFileClick();
        group.btnDownloadFileClick();
        QVERIFY(rig.waitUntil([&] { return !group.download().isRunning(); }));

        QCOMPARE(speeds,
                 (QStringList{QStringLiteral("59 01 at 9600"), QStringLiteral("download at 115200"),
                              QStringLiteral("59 00 at 115200")}));
        const vboard::BoardState& board = rig.board();
        QCOMPARE(board.files.size(), files.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            QVERIFY2(board.files[i].complete(), qPrintable(board.files[i].problem));
            QCOMPARE(board.files[i].name, files[i].first);
            QVERIFY2(board.files[i].data == contents[i], qPrintable(files[i].first));
        }
        QCOMPARE(board.counters.downloadFrames, downloadFrames);
        QCOMPARE(board.counters.framesMalformed, 0);
        QCOMPARE(board.counters.lostBytes, 0);
        QVERIFY(!board.downloadMode);
        QCOMPARE(board.lineSpeed, 9600);
        QTRY_COMPARE(rig.port().peerSpeed(), 9600);
        QCOMPARE(rig.window().cm1().BaudRate(), 9600u);
        using Notice = QPair<QString, QString>;
        QCOMPARE(rig.tool().notices().notices,
                 QList<Notice>{Notice(DownloadText::Done, DownloadText::DoneCaption)});
        QVERIFY(rig.tool().notices().errors.isEmpty());
    }

    // The server goes, idle or in the middle of a download: told once, with the URL and why,
    // the port group back to closed and the window usable.
    void serverGoes_data() {
        QTest::addColumn<bool>("downloading");
        QTest::newRow("idle") << false;
        QTest::newRow("mid-download") << true;
    }
    void serverGoes() {
        QFETCH(bool, downloading);
        QTemporaryDir dir;
        FakeOpenFilesDialog dialog;
        dialog.answers << QStringList{
            writeFile(dir, QStringLiteral("big.bin"), contentsOf(64 * 1024, 5))};
        WindowSeams seams;
        seams.openFilesDialog = &dialog;
        ServedRig served(Ser2net::Mode::Rfc2217, seams);
        BoardRig& rig = served.rig;
        RecordingNotices& notices = rig.tool().notices();
        QVERIFY(served.open());
        DownloadFileGroup& group = *rig.window().grpDownloadFile;
        if (downloading) {
            group.btnSelFileClick();
            group.btnDownloadFileClick();
            QVERIFY(rig.waitUntil([&] { return rig.board().counters.downloadFrames >= 3; }));
        } else {
            rig.tool().click("btnGledOn");
            QVERIFY(rig.waitForFrames(1));
        }
        const qsizetype logged = rig.tool().logLines().size();

        served.server.stop();
        QTRY_COMPARE_WITH_TIMEOUT(notices.notices.size(), 1, 5000);
        QVERIFY(!group.download().isRunning());
        const auto [text, caption] = notices.notices.first();
        QVERIFY2(text.contains(served.server.url()), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("串口服务器关闭了连接")) ||
                     text.contains(QStringLiteral("与串口服务器的连接中断")),
                 qPrintable(text));
        QCOMPARE(caption, NoticeText::Hint);
        QTest::qWait(300); // a second notice, or a download's own, would show meanwhile
        QCOMPARE(notices.notices.size(), 1);
        QVERIFY(notices.errors.isEmpty());

        QVERIFY(!rig.window().sender().PortIsOpen());
        QVERIFY(rig.tool().find<QPushButton>("btnOpenCom")->isEnabled());
        QVERIFY(!rig.tool().find<QPushButton>("btnCloseCom")->isEnabled());
        QVERIFY(rig.window().grpCom1->cbbSelCom->isEnabled());
        QVERIFY(rig.window().grpCom1->isEnabled());
        notices.clear();
        rig.tool().click("btnRledOn");
        QCOMPARE(notices.count(Reminder), 1);
        QCOMPARE(rig.tool().logLines().size(), logged);
    }

    // Names that cannot be opened: one error box each, naming what was typed, nothing sent
    // and the window as it was.
    void cannotOpen_data() {
        QTest::addColumn<QString>("name"); // SERVED: HOST:PORT of a ser2net without COM-PORT
        QTest::addColumn<QStringList>("says");
        const QString nobody = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        QTest::newRow("nothing listening, rfc2217")
            << QStringLiteral("rfc2217://") + nobody
            << QStringList{nobody, QStringLiteral("连接被拒绝")};
        QTest::newRow("nothing listening, socket")
            << QStringLiteral("socket://") + nobody
            << QStringList{nobody, QStringLiteral("连接被拒绝")};
        QTest::newRow("no port") << QStringLiteral("rfc2217://127.0.0.1")
                                 << QStringList{QStringLiteral("rfc2217://127.0.0.1: no port"),
                                                QStringLiteral("端口为 1 到 65535")};
        QTest::newRow("port 0") << QStringLiteral("rfc2217://127.0.0.1:0")
                                << QStringList{QStringLiteral("port \"0\" is not 1 to 65535"),
                                               QStringLiteral("端口为 1 到 65535")};
        QTest::newRow("port 70000")
            << QStringLiteral("socket://127.0.0.1:70000")
            << QStringList{QStringLiteral("port \"70000\" is not 1 to 65535"),
                           QStringLiteral("端口为 1 到 65535")};
        QTest::newRow("unknown scheme")
            << QStringLiteral("telnet://127.0.0.1:4001")
            << QStringList{QStringLiteral("telnet://127.0.0.1:4001"),
                           QStringLiteral("unknown scheme \"telnet\""),
                           QStringLiteral("只认 rfc2217://主机:端口 和 socket://主机:端口")};
        QTest::newRow("host not found")
            << QStringLiteral("rfc2217://board.invalid:4001")
            << QStringList{QStringLiteral("board.invalid:4001"), QStringLiteral("找不到这个主机")};
    }
    void cannotOpen() {
        QFETCH(QString, name);
        QFETCH(QStringList, says);
        const bool telnet = name.contains(QStringLiteral("SERVED"));
        ServedRig served(telnet ? Ser2net::Mode::Telnet : Ser2net::Mode::Rfc2217);
        BoardRig& rig = served.rig;
        RecordingNotices& notices = rig.tool().notices();
        if (telnet) {
            QVERIFY2(served.server.isRunning(), qPrintable(served.server.why()));
            const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(served.server.port());
            name.replace(QStringLiteral("SERVED"), hostPort);
            says.replaceInStrings(QStringLiteral("SERVED"), hostPort);
        }
        QVERIFY(!served.openAs(name));

        QCOMPARE(notices.errors.size(), 1);
        QVERIFY(notices.notices.isEmpty());
        const QString error = notices.errors.first();
        QVERIFY2(error.startsWith(QString::fromLatin1(CommErrorText::OpenFailed)),
                 qPrintable(error));
        for (const QString& part : says)
            QVERIFY2(error.contains(part), qPrintable(error));
        QVERIFY(rig.tool().find<QPushButton>("btnOpenCom")->isEnabled());
        QVERIFY(!rig.tool().find<QPushButton>("btnCloseCom")->isEnabled());
        rig.tool().click("btnGledOn");
        QCOMPARE(notices.count(Reminder), 1);
        QVERIFY(rig.tool().logLines().isEmpty());
        QCOMPARE(rig.board().counters.bytes, 0);
        if (telnet)
            return;

        // The same window then opens the server it was meant to.
        QVERIFY(served.open());
        rig.tool().click("btnGledOn");
        QVERIFY(rig.waitForFrames(1));
        QCOMPARE(rig.events[0].text, QStringLiteral("12 light green"));
        QCOMPARE(notices.errors.size(), 1);
    }

    // A port that carries bytes only cannot switch the speed: refused before anything goes,
    // the port still open and working.
    void socketRefusesDownload() {
        QTemporaryDir dir;
        FakeOpenFilesDialog dialog;
        dialog.answers << QStringList{
            writeFile(dir, QStringLiteral("voice.wav"), contentsOf(300, 3))};
        WindowSeams seams;
        seams.openFilesDialog = &dialog;
        ServedRig served(Ser2net::Mode::Raw, seams);
        BoardRig& rig = served.rig;
        QVERIFY(served.open());
        DownloadFileGroup& group = *rig.window().grpDownloadFile;
        group.btnSelFileClick();
        group.btnDownloadFileClick();
        QTest::qWait(300);

        using Notice = QPair<QString, QString>;
        QCOMPARE(rig.tool().notices().notices,
                 QList<Notice>{Notice(DownloadText::NeedsLineSettings, NoticeText::Hint)});
        QVERIFY(DownloadText::NeedsLineSettings.contains(QStringLiteral("rfc2217://")));
        QCOMPARE(rig.board().counters.bytes, 0);
        QVERIFY(rig.tool().logLines().isEmpty());
        QVERIFY(!group.download().isRunning());
        QVERIFY(rig.window().sender().PortIsOpen());
        rig.tool().click("btnGledOn");
        QVERIFY(rig.waitForFrames(1));
        QCOMPARE(rig.events[0].text, QStringLiteral("12 light green"));
    }
    // "快速下载" is for a device of this computer: behind a serial server its box is unticked
    // and greyed out from the open on, of either kind, and takes input again once the port
    // is closed or a local one is open.
    void fastDownloadNotBehindAServer_data() { addModeRows(); }
    void fastDownloadNotBehindAServer() {
        QFETCH(Ser2net::Mode, mode);
        ServedRig served(mode);
        BoardRig& rig = served.rig;
        DownloadFileGroup& group = *rig.window().grpDownloadFile;
        QCheckBox* box = group.chkFastDownload;
        group.offerFastDownload(); // as the window built with the download option does
        box->setChecked(true);
        QVERIFY(served.open());
        QVERIFY(!box->isEnabledTo(&group));
        QVERIFY(!box->isChecked());
        rig.tool().click("btnCloseCom");
        QVERIFY(box->isEnabledTo(&group));
        QVERIFY(rig.openPort());
        QVERIFY(box->isEnabledTo(&group));
    }

    // 关闭串口 while the server has not answered gives the open up at once, without a word;
    // the monitor notes it, and the connection is let go.
    void closeGivesTheOpenUp() {
        ScriptedServer::Script script;
        script.answerAfterMs = 60000;
        ScriptedServer server(script);
        WindowFixture tool;
        tool.window().grpCom1->cbbSelCom->setEditText(server.url());
        tool.click("btnOpenCom");
        QVERIFY(QTest::qWaitFor([&] { return server.clientConnected(); }, 5000));
        tool.click("btnCloseCom");
        QCOMPARE(tool.window().line().state(), LineSession::State::Closed);
        QVERIFY(tool.find<QPushButton>("btnOpenCom")->isEnabled());
        QVERIFY(!tool.find<QPushButton>("btnCloseCom")->isEnabled());
        QCOMPARE(tool.window().grpCom1->title(), QStringLiteral("串口设置"));
        QVERIFY(QTest::qWaitFor([&] { return !server.clientConnected(); }, 5000));
        QTest::qWait(200); // a late word of the open would show meanwhile
        QVERIFY(tool.notices().notices.isEmpty());
        QVERIFY(tool.notices().errors.isEmpty());
        QCOMPARE(EventRows(tool.window()), QStringList{QStringLiteral("关闭串口 ") + server.url() +
                                                       QStringLiteral(": open cancelled")});
    }

    // A speed the server answers with another is a refused setting, with the same hint and
    // the same rule for a number half typed as on a local port: at the open an error box, on
    // the open port a notice for a speed of the list, nothing for one half typed.
    void speedAnsweredWithAnother() {
        ScriptedServer::Script script;
        script.speed = [](quint32 asked, int) -> std::optional<ScriptedServer::SpeedAnswer> {
            return ScriptedServer::SpeedAnswer{asked == 9600 || asked == 115200 ? asked : 9600, 0};
        };
        ScriptedServer server(script);
        WindowFixture tool;
        RecordingNotices& notices = tool.notices();
        QVERIFY(!OpenAs(tool, server.url(), QStringLiteral("19200")));
        QCOMPARE(notices.errors.size(), 1);
        QVERIFY2(notices.errors[0].contains(
                     QStringLiteral("speed 19200: the server answered speed 9600")),
                 qPrintable(notices.errors[0]));
        QVERIFY2(notices.errors[0].contains(QStringLiteral("设备不接受这个串口设置")),
                 qPrintable(notices.errors[0]));

        QVERIFY(OpenAs(tool, server.url()));
        QComboBox* baud = tool.window().grpCom1->cbbComBaud;
        baud->setEditText(QStringLiteral("1920")); // half typed: no request yet
        baud->setCurrentIndex(baud->findText(QStringLiteral("19200")));
        QVERIFY(QTest::qWaitFor([&] { return !notices.notices.isEmpty(); }, 10000));
        QTest::qWait(200);
        QCOMPARE(server.speedsAsked(), (QList<quint32>{19200, 9600, 1920, 19200}));
        using Notice = QPair<QString, QString>;
        QCOMPARE(notices.notices,
                 QList<Notice>{Notice(
                     NoticeText::LineRefused.arg(QStringLiteral("speed 19200"),
                                                 QStringLiteral("the server answered speed 9600")),
                     NoticeText::Hint)});
        QVERIFY(tool.window().sender().PortIsOpen());
    }

    // A download whose switch back to 9600 the server refuses: the window tells it with the
    // download's own outcome (frame 3 unanswered), or alone when every frame went through,
    // and never that it is done.
    void switchBackRefusedIsToldWithTheOutcome_data() {
        QTest::addColumn<QList<int>>("silentAt");
        QTest::addColumn<QString>("caption");
        QTest::newRow("frame 3 unanswered") << QList<int>{3} << DownloadText::NoResponseCaption;
        QTest::newRow("every frame accepted") << QList<int>{} << NoticeText::Hint;
    }
    void switchBackRefusedIsToldWithTheOutcome() {
        QFETCH(QList<int>, silentAt);
        QFETCH(QString, caption);
        QTemporaryDir dir;
        FakeOpenFilesDialog dialog;
        dialog.answers << QStringList{writeFile(dir, QStringLiteral("a.bin"), contentsOf(300, 7))};
        WindowSeams seams;
        seams.openFilesDialog = &dialog;
        ScriptedServer::Script script;
        script.board.silentAt = silentAt;
        // The open's 9600 and the switch to 115200 are taken; the way back is answered 115200.
        script.speed = [](quint32 asked, int n) -> std::optional<ScriptedServer::SpeedAnswer> {
            return ScriptedServer::SpeedAnswer{n >= 2 ? 115200u : asked, 0};
        };
        ScriptedServer server(script);
        WindowFixture tool(seams);
        QVERIFY(OpenAs(tool, server.url()));
        DownloadFileGroup& group = *tool.window().grpDownloadFile;
        group.btnSelFileClick();
        group.btnDownloadFileClick();
        QVERIFY(QTest::qWaitFor([&] { return !group.download().isRunning(); }, 30000));
        QCOMPARE(server.speedsAsked(), (QList<quint32>{9600, 115200, 9600}));
        const QString notBack =
            DownloadText::NotBack.arg(QStringLiteral("the server answered speed 115200"));
        const QList<QPair<QString, QString>> notices = tool.notices().notices;
        QCOMPARE(notices.size(), 1);
        const auto [text, shownCaption] = notices[0];
        QCOMPARE(shownCaption, caption);
        if (silentAt.isEmpty()) {
            QCOMPARE(text, notBack);
        } else {
            QVERIFY2(text.startsWith(DownloadText::NoResponse), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("第3帧在2秒内无应答")), qPrintable(text));
            QVERIFY2(text.endsWith(notBack), qPrintable(text));
        }
        QVERIFY(!text.contains(DownloadText::Done));
        QVERIFY(tool.notices().errors.isEmpty());
    }
};

QTEST_MAIN(TestE2eNetwork)
#include "tst_e2e_network.moc"
