#include "BoardRig.h"

#include "app/SendLogGroup.h"
#include "download/DownloadFileGroup.h"
#include "download/OpenFilesDialog.h"
#include "monitor/MonitorModel.h"
#include "monitor/MonitorWindow.h"
#include "monitor/Recorder.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

class FakeOpenFilesDialog : public OpenFilesDialog {
public:
    QStringList run() override { return chosen; }
    QStringList chosen;
};

struct Row {
    QString direction;
    QString hex;
    QString meaning;
};

// The monitor's rows from `from` on, after its next batch.
QList<Row> rowsOf(MonitorWindow& monitor, int from = 0) {
    MonitorModel& m = monitor.model();
    m.sync();
    QList<Row> rows;
    for (int r = from; r < m.rowCount(); ++r)
        rows.append({m.data(m.index(r, MonitorModel::Direction)).toString(),
                     m.data(m.index(r, MonitorModel::Hex)).toString(),
                     m.data(m.index(r, MonitorModel::Meaning)).toString()});
    return rows;
}

QStringList meanings(const QList<Row>& rows, const QString& direction) {
    QStringList out;
    for (const Row& r : rows)
        if (r.direction == direction)
            out << r.meaning;
    return out;
}

const QString Sent = QStringLiteral("发送");
const QString Received = QStringLiteral("接收");

void setAnswer(BoardRig& rig, const QByteArray& answer) {
    vboard::ReplyPolicy policy = rig.session().board().policy();
    policy.answerCommands = answer;
    rig.session().board().setPolicy(policy);
}

} // namespace

// The traffic monitor of the real window against the virtual board on a pty.
class TestE2eMonitor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // F12 anywhere in the main window and the send log's context menu open the one monitor;
    // the main window stays as it was.
    void opensFromF12AndContextMenu() {
        BoardRig rig;
        MainWindow& w = rig.window();
        const QSize size = w.size();
        QVERIFY(!w.monitor());

        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        rig.tool().find<QLineEdit>("edtSelfData")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12);
        QVERIFY(w.monitor());
        QVERIFY(QTest::qWaitForWindowExposed(w.monitor()));
        QCOMPARE(w.monitor()->objectName(), QStringLiteral("FormMonitor"));
        QCOMPARE(w.monitor()->windowTitle(), QStringLiteral("收发监视"));
        QVERIFY(w.monitor()->isWindow());
        QVERIFY(!w.monitor()->isModal());
        MonitorWindow* first = w.monitor();
        first->close();

        // The send log's menu keeps the text widget's own actions and adds the monitor.
        QPlainTextEdit* log = w.grpShowInfo->edtShowInfo;
        std::unique_ptr<QMenu> menu(w.grpShowInfo->createContextMenu(QPoint(5, 5)));
        QStringList names;
        QAction* open = nullptr;
        for (QAction* a : menu->actions()) {
            names << a->objectName();
            if (a->text() == QStringLiteral("收发监视…"))
                open = a;
        }
        QVERIFY2(names.contains(QStringLiteral("edit-copy")), qPrintable(names.join(u',')));
        QVERIFY2(names.contains(QStringLiteral("select-all")), qPrintable(names.join(u',')));
        QVERIFY(open);
        open->trigger();
        QCOMPARE(w.monitor(), first);
        QVERIFY(first->isVisible());
        QCOMPARE(log->contextMenuPolicy(), Qt::CustomContextMenu);
        QCOMPARE(w.size(), size);
        QVERIFY(rig.tool().logLines().isEmpty());
    }

    // Every command button's frames: the monitor names each as the board decoded it.
    void buttonsFramesDecoded_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<int>("frames");
        for (const char* b :
             {"btnSetAd", "btnCancelAd", "btnLinShiMesg", "btnLinShiMesg2", "btnLinShiMsgNoColor",
              "btnCancelLinShiText", "btnSetAdvPageStyle", "btnSetLinShiPageStyle", "btnSetTime",
              "btnShowTime", "btnSetTimeMode", "btnGledOn", "btnRledOn", "btnShowInfo", "btnSetVol",
              "rbGongYang", "btnPlayVoice", "btnSendSelfData", "btnSendSelfStr"})
            QTest::newRow(b) << QByteArray(b);
    }
    void buttonsFramesDecoded() {
        QFETCH(QByteArray, button);
        BoardRig rig;
        QVERIFY(rig.openPort());
        rig.window().showMonitor();
        MonitorWindow& monitor = *rig.window().monitor();
        const int before = monitor.model().rowCount();

        rig.tool().click(button.constData());
        QVERIFY(rig.waitForLoggedFrames());
        QTest::qWait(150);

        QStringList board;
        for (const vboard::BoardEvent& e : std::as_const(rig.events))
            board << e.text;
        const QList<Row> rows = rowsOf(monitor, before);
        QCOMPARE(meanings(rows, Sent), board);
        // The hex column is the send log's frame, byte for byte.
        const QStringList log = rig.tool().logLines();
        QCOMPARE(log.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i)
            QCOMPARE(QString(rows[i].hex).remove(QLatin1Char(' ')), LoggedFrame(log[i]));
    }

    // "查询版本" with a board that answers: the frame sent and the bytes received, with their
    // text; the port's opening and closing as events.
    void answerShownAsHexAndText() {
        BoardRig rig;
        setAnswer(rig, QByteArrayLiteral("V1.2\r\n"));
        QVERIFY(rig.openPort());
        rig.tool().click("btnShowInfo");
        MainWindow& w = rig.window();
        QVERIFY(QTest::qWaitFor([&] {
            return w.recorder().size() >= 3; // opened, sent, received
        }));
        rig.tool().closePort();
        w.showMonitor();
        const QList<Row> rows = rowsOf(*w.monitor());
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0].direction, QStringLiteral("打开串口"));
        QVERIFY2(rows[0].meaning.endsWith(QStringLiteral("9600 baud, 8 data bits, parity none")),
                 qPrintable(rows[0].meaning));
        QCOMPARE(rows[1].direction, Sent);
        QCOMPARE(rows[1].meaning, QStringLiteral("01 query version"));
        QCOMPARE(rows[2].direction, Received);
        QCOMPARE(rows[2].hex, QStringLiteral("56 31 2E 32 0D 0A"));
        QCOMPARE(rows[2].meaning, QStringLiteral(R"(56 31 2E 32 0D 0A  "V1.2..")"));
        QCOMPARE(rows[3].direction, QStringLiteral("关闭串口"));
        // Nothing of it reached the send log but the frame.
        QCOMPARE(rig.tool().logLines().size(), 1);
    }

    // A free command the board cannot take as a frame: the monitor names what is wrong.
    void malformedFreeCommandNamed() {
        BoardRig rig;
        QVERIFY(rig.openPort());
        rig.window().showMonitor();
        // An odd number of hex digits: the last one is dropped, the length still counts it.
        rig.tool().find<QLineEdit>("edtSelfCmd")->setText(QStringLiteral("AA"));
        rig.tool().find<QLineEdit>("edtSelfData")->setText(QStringLiteral("0102AB"));
        rig.tool().click("btnSendSelfData");
        QVERIFY(rig.waitForLoggedFrames());
        const QList<Row> rows = rowsOf(*rig.window().monitor());
        QCOMPARE(meanings(rows, Sent), QStringList{QStringLiteral("AA command AA: 01 02 AB")});

        rig.tool().find<QLineEdit>("edtSelfCmd")->setText(QStringLiteral("AA55"));
        rig.tool().click("btnSendSelfData");
        QVERIFY(rig.waitForFrames(3));
        QTest::qWait(150);
        const QStringList sent = meanings(rowsOf(*rig.window().monitor()), Sent);
        QCOMPARE(sent.size(), 2);
        QVERIFY2(sent[1].startsWith(QStringLiteral("malformed ")), qPrintable(sent[1]));
        QStringList board;
        for (qsizetype i = 1; i < rig.events.size(); ++i)
            if (!rig.events[i].frame.ok())
                board << rig.events[i].frame.error;
        QVERIFY(!board.isEmpty());
        QVERIFY2(sent[1].contains(board.first()),
                 qPrintable(sent[1] + QStringLiteral(" / ") + board.first()));
    }

    // A download: its mode switch, speed changes, header, blocks and each reply code, and a
    // last block the board leaves unanswered or refuses.
    void downloadShowsFramesAndReplies_data() {
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("lastReply");
        QTest::newRow("silent") << false << QStringLiteral("无应答 no reply within 2000 ms");
        QTest::newRow("refused") << true << QStringLiteral("接收 reply 01: refused");
    }

    void downloadShowsFramesAndReplies() {
        QFETCH(bool, refuse);
        QFETCH(QString, lastReply);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("logo.bin"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(200, 'L'));
        out.close();
        FakeOpenFilesDialog dialog;
        dialog.chosen << path;
        WindowSeams seams;
        seams.openFilesDialog = &dialog;
        BoardRig rig(seams);
        vboard::ReplyPolicy policy;
        (refuse ? policy.refuseAt : policy.silentAt) = {3}; // the last block
        rig.session().board().setPolicy(policy);
        QVERIFY(rig.openPort());
        DownloadFileGroup& group = *rig.window().grpDownloadFile;
        group.btnSelFileClick();
        group.btnDownloadFileClick();
        QVERIFY(rig.waitUntil([&] { return !group.download().isRunning(); }));

        rig.window().showMonitor();
        const QList<Row> rows = rowsOf(*rig.window().monitor());
        QStringList got;
        for (const Row& r : rows)
            got << r.direction + u' ' + r.meaning;
        const QStringList expected{
            QStringLiteral("打开串口 ") + rows[0].meaning,
            QStringLiteral("发送 59 download mode on (line 115200 baud)"),
            QStringLiteral("切换波特率 9600 -> 115200 baud"),
            QStringLiteral("发送 file header: \"logo.bin\", 200 bytes, sum 00003B60"),
            QStringLiteral("接收 reply 00: accepted"),
            QStringLiteral("发送 block 0: 128 bytes"),
            QStringLiteral("接收 reply 00: accepted"),
            QStringLiteral("发送 block 1: 72 bytes"),
            lastReply,
            QStringLiteral("发送 59 download mode off (line 9600 baud)"),
            QStringLiteral("切换波特率 115200 -> 9600 baud"),
        };
        // The speed changes in place: the line stays open through the download.
        QCOMPARE(got, expected);
        QVERIFY(rows[0].meaning.contains(QStringLiteral("9600 baud")));
    }

    // The device goes while the port is open: the loss and its reason are a row of their own.
    void deviceLostRecorded() {
        BoardRig rig;
        QVERIFY(rig.openPort());
        MainWindow& w = rig.window();
        rig.unplug();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return w.recorder().size() > 0 &&
                       w.recorder().entry(w.recorder().end() - 1).kind == LineTap::Kind::DeviceLost;
            },
            5000));
        w.showMonitor();
        const QList<Row> rows = rowsOf(*w.monitor());
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].direction, QStringLiteral("设备断开"));
        QVERIFY(!rows[1].meaning.isEmpty());
        QVERIFY(rows[1].hex.isEmpty());
    }

    // Save writes every row as UTF-8 text; copy takes the selected rows.
    void saveAndCopy() {
        BoardRig rig;
        setAnswer(rig, QByteArrayLiteral("OK"));
        QVERIFY(rig.openPort());
        MainWindow& w = rig.window();
        for (const char* button : {"btnShowInfo", "btnSetAd"}) {
            const qsizetype before = w.recorder().size();
            rig.tool().click(button);
            // Each answer in a chunk of its own or several in one: wait for the last one.
            QVERIFY(QTest::qWaitFor([&] {
                return w.recorder().size() > before &&
                       w.recorder().entry(w.recorder().end() - 1).kind == LineTap::Kind::Received;
            }));
            QTest::qWait(300);
        }
        w.showMonitor();
        MonitorWindow& monitor = *w.monitor();
        const QList<Row> rows = rowsOf(monitor);
        QVERIFY(rows.size() >= 8); // opened, five frames, their answers

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("记录.txt"));
        QString error;
        QVERIFY2(monitor.saveTo(path, &error), qPrintable(error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QStringList fields = lines[i].split(u'\t');
            QCOMPARE(fields.size(), 4);
            QVERIFY(QTime::fromString(fields[0], QStringLiteral("hh:mm:ss.zzz")).isValid());
            QCOMPARE(fields[1], rows[i].direction);
            QCOMPARE(fields[2], rows[i].hex);
            QCOMPARE(fields[3], rows[i].meaning);
        }
        QVERIFY(lines[1].endsWith(QStringLiteral("\t01 query version")));
        QVERIFY(lines[2].endsWith(QStringLiteral("\t4F 4B  \"OK\"")));
        QVERIFY(lines[3].endsWith(QStringLiteral(R"(25 advertisement: line 1, red, "欢迎光临")")));

        QVERIFY(!monitor.saveTo(dir.filePath(QStringLiteral("no/such/folder.txt")), &error));
        QVERIFY(!error.isEmpty());

        monitor.table()->selectRow(1);
        QCOMPARE(monitor.selectedText(), lines[1] + u'\n');
        // Ctrl+C in the table copies the selected rows whole, not the current cell.
        monitor.table()->selectionModel()->select(
            monitor.model().index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        monitor.table()->setFocus();
        QTest::keyClick(monitor.table(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), lines[1] + u'\n' + lines[3] + u'\n');
    }
};

QTEST_MAIN(TestE2eMonitor)
#include "tst_e2e_monitor.moc"
