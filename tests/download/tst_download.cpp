#include "BoardFixture.h"
#include "app/PortGroup.h"
#include "download/DownloadFileGroup.h"
#include "download/DownloadFrame.h"
#include "download/OpenFilesDialog.h"
#include "link/Comm.h"
#include "protocol/Codepage936.h"
#include "support/FakeOpenFilesDialog.h"
#include "support/Hex.h"
#include "support/WindowFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <utility>

namespace {

using Answer = BoardFixture::Answer;

const QByteArray EnterDownloadMode = hexBytes("AA 55 03 64 00 59 00 01 01 2E 45 AF");
const QByteArray LeaveDownloadMode = hexBytes("AA 55 03 64 00 59 00 01 00 EE 14 AF");
const QByteArray VersionQuery = hexBytes("AA 55 03 64 00 01 00 00 18 18 AF");
const QString NoResponse = QStringLiteral("控制卡无响应！");
const QString Done = QStringLiteral("文件下载完毕！。。。朕知道了！");

WindowSeams withDialog(OpenFilesDialog& dialog) {
    WindowSeams seams;
    seams.openFilesDialog = &dialog;
    return seams;
}

QByteArray contentsOf(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(i * 31 + 7);
    return b;
}

// "115200: AA 55 ..." per frame, so a failing comparison shows where and at what speed.
QString line(const QByteArray& bytes, quint32 baud) {
    return QString::number(baud) + QStringLiteral(": ") + QString::fromLatin1(spacedHex(bytes));
}

QStringList lines(const QList<BoardFixture::Frame>& frames) {
    QStringList out;
    for (const auto& f : frames)
        out << line(f.bytes, f.baud);
    return out;
}

// The frames of one file as they must go out at 115200: header, full blocks, final block.
QStringList fileFrames(const QString& name, const QByteArray& contents) {
    DownloadFrame f;
    f.presetConstants();
    auto frame = [&f](int length) {
        return line(QByteArray(reinterpret_cast<const char*>(f.data()), length), 115200);
    };
    const auto* bytes = reinterpret_cast<const quint8*>(contents.constData());
    const int size = int(contents.size());
    QStringList out{frame(f.buildHeader(quint32(size), ByteSum(bytes, size), ToCp936(name)))};
    const int q = size / 128;
    for (int k = 0; k < q; ++k)
        out << frame(f.buildBlock(quint32(k), bytes + 128 * k, 128));
    out << frame(f.buildBlock(quint32(q), bytes + 128 * q, size % 128));
    return out;
}

// Whether each named control of the window takes input.
QMap<QString, bool> enabledStates(const QWidget& window) {
    QMap<QString, bool> states;
    for (const QWidget* w : window.findChildren<QWidget*>())
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            states.insert(w->objectName(), w->isEnabled());
    return states;
}

// The tool's window with the board on its pty, files in a folder of their own, and the file
// dialog answered by the test. Each message box is looked behind as it appears.
struct Rig {
    explicit Rig(const QString& baud = QStringLiteral("9600")) {
        board.keepUpWith(window.window().sender());
        window.find<QComboBox>("cbbComBaud")->setEditText(baud);
        window.notices().onShow = [this] {
            const QList<BoardFixture::Frame> frames = board.framesWhenQuiet(100);
            behind << Behind{!frames.isEmpty() && frames.last().bytes == LeaveDownloadMode,
                             window.window().cm1().deviceLine().baud,
                             enabledStates(window.window()) == before};
        };
    }
    DownloadFileGroup& group() { return *window.window().grpDownloadFile; }
    QProgressBar& bar() { return *group().pbDownloadFile; }

    QString file(const QString& name, const QByteArray& contents) {
        const QString path = dir.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(contents) != contents.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    void choose(const QStringList& paths) {
        dialog.answers << paths;
        group().btnSelFileClick();
    }
    // The download button's handler, the controls' states noted first; the download then
    // runs in the event loop, here until it has ended.
    void start() {
        before = enabledStates(window.window());
        group().btnDownloadFileClick();
        QVERIFY(QTest::qWaitFor([this] { return !group().download().isRunning(); }, 60000));
    }
    QStringList download() {
        start();
        return lines(board.framesWhenQuiet());
    }
    bool controlsAsBefore() { return enabledStates(window.window()) == before; }

    // What stood behind a message box as it appeared.
    struct Behind {
        bool leftDownloadMode; // the last frame on the line was 59 00
        quint32 baud;          // of the open port, 0 when closed
        bool controlsBack;     // every control as before the download
        bool operator==(const Behind&) const = default;
    };
    // Every message came after the board left download mode, with the line at 9600 and the
    // window usable again.
    bool shownAfterTheEnd() const {
        for (const Behind& b : behind)
            if (b != Behind{true, 9600, true})
                return false;
        return !behind.isEmpty();
    }

    QMap<QString, bool> before;
    QList<Behind> behind;
    QTemporaryDir dir;
    FakeOpenFilesDialog dialog;
    WindowFixture window{withDialog(dialog)};
    BoardFixture board{window.pty()};
};

// The bar's value whenever a reply reaches the window, and every value it takes.
struct BarRecord {
    explicit BarRecord(Rig& rig) {
        QProgressBar* bar = &rig.bar();
        QObject::connect(&rig.window.window().cm1(), &TComm::OnReceiveData, bar,
                         [this, bar] { atReplies << bar->value(); });
        QObject::connect(bar, &QProgressBar::valueChanged, bar, [this](int v) { values << v; });
    }
    QList<int> atReplies;
    QList<int> values;
};

} // namespace

class TestDownload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choosingFiles() {
        Rig rig;
        auto* edit = rig.window.find<QLineEdit>("edtDownloadFile");
        QCOMPARE(edit->text(), QStringLiteral(" "));
        rig.choose({});
        QCOMPARE(edit->text(), QString()); // no accepted use yet
        rig.choose({QStringLiteral("/a/1.gif"), QStringLiteral("/b/2.gif")});
        QCOMPARE(edit->text(), QStringLiteral("/a/1.gif"));
        rig.choose({});
        QCOMPARE(edit->text(), QStringLiteral("/a/1.gif"));
        QCOMPARE(rig.dialog.runs, 3);
    }

    void emptyListSendsNothing_data() {
        QTest::addColumn<bool>("acceptedBefore");
        QTest::newRow("no dialog used") << false;
        QTest::newRow("cancelled after an accepted one") << true;
    }
    void emptyListSendsNothing() {
        QFETCH(bool, acceptedBefore);
        Rig rig(QStringLiteral("19200"));
        QVERIFY(rig.window.openPort());
        if (acceptedBefore) {
            rig.choose({rig.file(QStringLiteral("1.gif"), contentsOf(5))});
            rig.choose({});
        }
        QCOMPARE(rig.download(), QStringList());
        QCOMPARE(rig.window.pty().slaveBaud(), 19200u);
        QVERIFY(rig.window.notices().notices.isEmpty());
        QVERIFY(rig.window.logLines().isEmpty());
    }

    void oneFileWithTheBar_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("atReplies"); // header's reply first
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<int>("maximum");
        QTest::newRow("1000 bytes: bar steps after each block's reply")
            << 1000 << QList<int>{0, 0, 128, 256, 384, 512, 640, 768, 896}
            << QList<int>{128, 256, 384, 512, 640, 768, 896, 1000} << 1000;
        QTest::newRow("256 bytes: bar steps before each block's reply")
            << 256 << QList<int>{0, 128, 256, 256} << QList<int>{128, 256} << 256;
        QTest::newRow("100 bytes: no step before the end")
            << 100 << QList<int>{0, 0} << QList<int>{100} << 100;
        // A 0..0 range would show an endless busy animation; 0..1 shows the file as done.
        QTest::newRow("empty") << 0 << QList<int>{0, 0} << QList<int>{1} << 1;
    }
    void oneFileWithTheBar() {
        QFETCH(int, size);
        QFETCH(QList<int>, atReplies);
        QFETCH(QList<int>, values);
        QFETCH(int, maximum);
        Rig rig;
        QVERIFY(rig.window.openPort());
        const QByteArray contents = contentsOf(size);
        rig.choose({rig.file(QStringLiteral("logo.bmp"), contents)});
        BarRecord bar(rig);

        const QStringList expected = QStringList{line(EnterDownloadMode, 9600)} +
                                     fileFrames(QStringLiteral("logo.bmp"), contents) +
                                     QStringList{line(LeaveDownloadMode, 115200)};
        QCOMPARE(rig.download(), expected);
        QCOMPARE(rig.board.strayBytes(), 0);
        QCOMPARE(rig.window.pty().slaveBaud(), 9600u);
        QCOMPARE(rig.window.window().cm1().BaudRate(), 9600u);

        QCOMPARE(bar.atReplies, atReplies);
        QCOMPARE(bar.values, values);
        QCOMPARE(rig.bar().maximum(), maximum);
        QCOMPARE(rig.bar().value(), maximum);
        QCOMPARE(rig.window.find<QLabel>("lblDownloading")->text(),
                 QStringLiteral("正在下载：logo.bmp"));
        QCOMPARE(rig.window.notices().notices,
                 (QList<QPair<QString, QString>>{{Done, QStringLiteral("下载提示")}}));
        QVERIFY(rig.window.notices().errors.isEmpty());
        // Only the two mode commands are logged; download frames never are.
        const QStringList log = rig.window.logLines();
        QCOMPARE(log.size(), 2);
        QVERIFY(log[0].endsWith(QStringLiteral("AA55036400590001012E45AF")));
        QVERIFY(log[1].endsWith(QStringLiteral("AA5503640059000100EE14AF")));
        QVERIFY(rig.shownAfterTheEnd());
        QVERIFY(rig.controlsAsBefore());
    }

    // The second of three files fails; the third is not sent, the board still leaves
    // download mode and the line goes back to 9600.
    void failingFileEndsTheDownload_data() {
        QTest::addColumn<int>("secondSize");
        QTest::addColumn<int>("failingFrame"); // of the second file: 0 header, 1 block 0, ...
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("barValue");
        QTest::addColumn<int>("barMaximum");
        QTest::newRow("no reply to a block") << 300 << 2 << int(Answer::Silent) << 128 << 300;
        QTest::newRow("header refused: bar as the first file left it")
            << 300 << 0 << int(Answer::Refuse) << 100 << 100;
        QTest::newRow("first block of 256 refused: bar one step on")
            << 256 << 1 << int(Answer::Refuse) << 128 << 256;
        QTest::newRow("no reply to the header") << 300 << 0 << int(Answer::Silent) << 100 << 100;
        QTest::newRow("last block refused") << 300 << 3 << int(Answer::Refuse) << 256 << 300;
        QTest::newRow("empty last block of 256 left unanswered")
            << 256 << 3 << int(Answer::Silent) << 256 << 256;
    }
    void failingFileEndsTheDownload() {
        QFETCH(int, secondSize);
        QFETCH(int, failingFrame);
        QFETCH(int, answer);
        QFETCH(int, barValue);
        QFETCH(int, barMaximum);
        Rig rig;
        QVERIFY(rig.window.openPort());
        const QByteArray one = contentsOf(100), two = contentsOf(secondSize);
        rig.choose({rig.file(QStringLiteral("one.gif"), one),
                    rig.file(QStringLiteral("two.bmp"), two),
                    rig.file(QStringLiteral("three.wav"), contentsOf(10))});
        const QStringList first = fileFrames(QStringLiteral("one.gif"), one);
        const QStringList second =
            fileFrames(QStringLiteral("two.bmp"), two).mid(0, failingFrame + 1);
        rig.board.answer(int(1 + first.size() + failingFrame), Answer(answer));

        QCOMPARE(rig.download(), QStringList{line(EnterDownloadMode, 9600)} + first + second +
                                     QStringList{line(LeaveDownloadMode, 115200)});
        QCOMPARE(rig.window.pty().slaveBaud(), 9600u);
        // The design's text first, then which frame of which file, and how it failed.
        const QString detail =
            QStringLiteral("文件“%1”第%2帧")
                .arg(QDir::toNativeSeparators(rig.dir.filePath(QStringLiteral("two.bmp"))))
                .arg(failingFrame + 1) +
            (Answer(answer) == Answer::Refuse ? QStringLiteral("被拒绝（应答 01）")
                                              : QStringLiteral("在2秒内无应答"));
        QCOMPARE(rig.window.notices().notices,
                 (QList<QPair<QString, QString>>{
                     {NoResponse + QLatin1Char('\n') + detail, QStringLiteral("提示")}}));
        QVERIFY(rig.window.notices().errors.isEmpty());
        QCOMPARE(rig.window.find<QLabel>("lblDownloading")->text(),
                 QStringLiteral("正在下载：two.bmp"));
        QCOMPARE(rig.bar().value(), barValue);
        QCOMPARE(rig.bar().maximum(), barMaximum);
        QVERIFY(rig.shownAfterTheEnd());
        QVERIFY(rig.controlsAsBefore());
    }

    void speedBoxAt19200() {
        Rig rig(QStringLiteral("19200"));
        QVERIFY(rig.window.openPort());
        QCOMPARE(rig.window.pty().slaveBaud(), 19200u);
        const QByteArray contents = contentsOf(5);
        rig.choose({rig.file(QStringLiteral("1.gif"), contents)});
        QCOMPARE(rig.download(), QStringList{line(EnterDownloadMode, 19200)} +
                                     fileFrames(QStringLiteral("1.gif"), contents) +
                                     QStringList{line(LeaveDownloadMode, 115200)});
        QCOMPARE(rig.window.pty().slaveBaud(), 9600u);
        QCOMPARE(rig.window.find<QComboBox>("cbbComBaud")->currentText(), QStringLiteral("19200"));
    }

    // A download needs the port the operator opened: without it the reminder is shown once
    // and nothing else happens, no device is opened behind the window's back.
    void portClosedShowsTheReminderOnly_data() {
        QTest::addColumn<bool>("openedBefore");
        QTest::newRow("never opened") << false;
        QTest::newRow("opened and closed again") << true;
    }
    void portClosedShowsTheReminderOnly() {
        QFETCH(bool, openedBefore);
        Rig rig;
        if (openedBefore) {
            QVERIFY(rig.window.openPort());
            rig.window.closePort();
        }
        rig.choose({rig.file(QStringLiteral("a.wav"), contentsOf(200))});
        const quint32 baud = rig.window.pty().slaveBaud();
        QCOMPARE(rig.download(), QStringList());
        using Notice = QPair<QString, QString>;
        QCOMPARE(rig.window.notices().notices, QList<Notice>{Notice(QStringLiteral("请打开串口！"),
                                                                    QStringLiteral("温馨提示："))});
        QVERIFY(rig.window.notices().errors.isEmpty());
        MainWindow& w = rig.window.window();
        QVERIFY(!w.cm1().isOpen());
        QCOMPARE(w.cm1().BaudRate(), 9600u);
        QCOMPARE(rig.window.pty().slaveBaud(), baud);
        QVERIFY(!w.sender().PortIsOpen());
        QVERIFY(w.grpCom1->btnOpenCom->isEnabled());
        QVERIFY(!w.grpCom1->btnCloseCom->isEnabled());
        QVERIFY(rig.window.logLines().isEmpty());
        QCOMPARE(rig.window.find<QLabel>("lblDownloading")->text(), QStringLiteral(" "));
        QVERIFY(rig.controlsAsBefore());
    }

    // A file that cannot be sent is an error of ours: shown with the system's reason, and the
    // download still ends with the board out of download mode at 9600. The files that open
    // but cannot be read whole come from /proc: the memory file fails every read at address 0,
    // the status file says size 0 but holds text.
    void unsendableFileEndsTheDownloadCleanly_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("removed after it was chosen")
            << "removed" << QStringLiteral("无法打开文件“%1”：");
        QTest::newRow("a folder") << "folder" << QStringLiteral("无法打开文件“%1”：不是普通文件");
        QTest::newRow("4 GiB") << "huge"
                               << QStringLiteral("文件“two.gif”太大（4GB及以上），无法下载！");
        QTest::newRow("over 4 GiB")
            << "huger" << QStringLiteral("文件“two.gif”太大（4GB及以上），无法下载！");
        QTest::newRow("read fails") << "/proc/self/mem" << QStringLiteral("无法读取文件“%1”：");
        QTest::newRow("size differs")
            << "/proc/self/status" << QStringLiteral("无法读取文件“%1”：读到");
    }
    void unsendableFileEndsTheDownloadCleanly() {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        Rig rig;
        QVERIFY(rig.window.openPort());
        const QByteArray one = contentsOf(20);
        QString bad = rig.dir.filePath(QStringLiteral("two.gif"));
        if (kind.startsWith(QLatin1String("/proc/"))) {
            if (!QFileInfo(kind).isFile())
                QSKIP("no /proc here");
            bad = kind;
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(rig.dir.path()).mkdir(QStringLiteral("two.gif")));
        } else if (kind.startsWith(QLatin1String("huge"))) {
            QFile huge(bad);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            if (!huge.resize((qint64(1) << 32) + (kind == QLatin1String("huger") ? 1 : 0)))
                QSKIP("no room for a sparse 4 GiB file here");
        } else if (kind == QLatin1String("removed")) {
            rig.file(QStringLiteral("two.gif"), one);
        }
        rig.choose({rig.file(QStringLiteral("one.gif"), one), bad,
                    rig.file(QStringLiteral("three.gif"), one)});
        if (kind == QLatin1String("removed"))
            QVERIFY(QFile::remove(bad));

        QCOMPARE(rig.download(), QStringList{line(EnterDownloadMode, 9600)} +
                                     fileFrames(QStringLiteral("one.gif"), one) +
                                     QStringList{line(LeaveDownloadMode, 115200)});
        QCOMPARE(rig.window.pty().slaveBaud(), 9600u);
        QCOMPARE(rig.window.notices().errors.size(), 1);
        const QString expected = error.contains(QLatin1String("%1")) ? error.arg(bad) : error;
        const QString shown = rig.window.notices().errors[0];
        QVERIFY2(shown.startsWith(expected), qPrintable(shown));
        if (expected.endsWith(u'：'))
            QVERIFY2(shown.size() > expected.size(), qPrintable(shown)); // the reason follows
        QVERIFY(rig.window.notices().notices.isEmpty());
        QVERIFY(rig.shownAfterTheEnd());
        QVERIFY(rig.controlsAsBefore());
    }

    // The board goes at each step of a download: the download ends at once, nothing more
    // goes to the dead device (no 59 00, no reopen, not even of a new pty that took the old
    // one's number), and the operator is told once, of the loss, after the download has
    // ended; never "请打开串口！" or "控制卡无响应！". Once every file was accepted and 59 00
    // went out, the download is done and the loss follows it.
    void lineLostAtEachStep_data() {
        QTest::addColumn<int>("at");     // the frame the board goes at, 59 01 being 0
        QTest::addColumn<int>("answer"); // how it goes
        QTest::addColumn<int>("frames"); // what reached it, counted from 59 01
        QTest::addColumn<bool>("done");  // "文件下载完毕" shown before the loss
        QTest::newRow("59 01, replaced by a new pty")
            << 0 << int(Answer::HangUpAndReplace) << 1 << false;
        QTest::newRow("in the header's wait") << 1 << int(Answer::HangUp) << 2 << false;
        QTest::newRow("between two blocks") << 2 << int(Answer::AcceptAndHangUp) << 3 << false;
        QTest::newRow("right after the last block's answer")
            << 3 << int(Answer::AcceptAndHangUp) << 4 << false;
        QTest::newRow("after 59 00") << 4 << int(Answer::HangUp) << 5 << true;
    }
    void lineLostAtEachStep() {
        QFETCH(int, at);
        QFETCH(int, answer);
        QFETCH(int, frames);
        QFETCH(bool, done);
        Rig rig;
        QVERIFY(rig.window.openPort());
        const QByteArray contents = contentsOf(200); // header, block 0, final block
        rig.choose({rig.file(QStringLiteral("1.gif"), contents)});
        rig.board.answer(at, Answer(answer));
        rig.start();
        // The loss is told from the event loop, after the download's own word.
        QVERIFY(QTest::qWaitFor(
            [&] { return rig.window.notices().count(QStringLiteral("请重新打开串口"), true) > 0; },
            5000));
        QTest::qWait(200);

        const QStringList all = QStringList{line(EnterDownloadMode, 9600)} +
                                fileFrames(QStringLiteral("1.gif"), contents) +
                                QStringList{line(LeaveDownloadMode, 115200)};
        QCOMPARE(lines(rig.board.framesWhenQuiet()), all.mid(0, frames));
        const RecordingNotices& shown = rig.window.notices();
        QVERIFY(shown.errors.isEmpty());
        QCOMPARE(shown.notices.size(), done ? 2 : 1);
        if (done)
            QCOMPARE(shown.notices[0].first, Done);
        const QString loss = shown.notices.last().first;
        QVERIFY2(loss.startsWith(QStringLiteral("串口 %1 已断开").arg(rig.window.pty().portName())),
                 qPrintable(loss));
        QVERIFY2(loss.contains(QStringLiteral("挂断")) || loss.contains(QStringLiteral("移除")),
                 qPrintable(loss));
        MainWindow& w = rig.window.window();
        QVERIFY(!w.cm1().isOpen());
        QCOMPARE(w.cm1().BaudRate(), 9600u);
        QVERIFY(!w.sender().PortIsOpen());
        QVERIFY(w.grpCom1->btnOpenCom->isEnabled());
        QVERIFY(!w.grpCom1->btnCloseCom->isEnabled());
        if (PtyPair* other = rig.board.replacement())
            QCOMPARE(other->readUntilQuiet(300), QByteArray());
    }

    // A modal dialog held open during a download (a colour dialog, a notice, the monitor's
    // save dialog) runs its own event loop: the board's answers that came meanwhile are taken
    // in time, and the download completes.
    void modalDialogDuringADownload() {
        Rig rig;
        QVERIFY(rig.window.openPort());
        const QByteArray contents = contentsOf(300);
        rig.choose({rig.file(QStringLiteral("1.gif"), contents)});
        MainWindow& w = rig.window.window();
        bool held = false;
        QObject::connect(&w.cm1(), &TComm::OnReceiveData, &w, [&] {
            if (std::exchange(held, true))
                return;
            QDialog dialog(&w);
            QTimer::singleShot(2500, &dialog, &QDialog::accept);
            dialog.exec();
        });
        QCOMPARE(rig.download(), QStringList{line(EnterDownloadMode, 9600)} +
                                     fileFrames(QStringLiteral("1.gif"), contents) +
                                     QStringList{line(LeaveDownloadMode, 115200)});
        QVERIFY(held);
        using Notice = QPair<QString, QString>;
        QCOMPARE(rig.window.notices().notices,
                 QList<Notice>{Notice(Done, QStringLiteral("下载提示"))});
        QVERIFY(rig.shownAfterTheEnd());
    }

    // The waits dispatch clicks; a second press during a download is no second download.
    void pressDuringADownloadIsIgnored() {
        Rig rig;
        QVERIFY(rig.window.openPort());
        const QByteArray contents = contentsOf(300);
        rig.choose({rig.file(QStringLiteral("1.gif"), contents)});
        bool pressed = false;
        QTimer::singleShot(0, &rig.group(), [&] {
            pressed = true;
            rig.group().btnDownloadFileClick();
        });
        QCOMPARE(rig.download(), QStringList{line(EnterDownloadMode, 9600)} +
                                     fileFrames(QStringLiteral("1.gif"), contents) +
                                     QStringList{line(LeaveDownloadMode, 115200)});
        QVERIFY(pressed);
        QCOMPARE(rig.window.notices().count(Done), 1);
    }

    // While the download runs the operator can neither change the line nor write to it; texts
    // and settings stay editable, and everything is back as it was afterwards.
    void lineControlsLockedDuringADownload() {
        Rig rig;
        QVERIFY(rig.window.openPort());
        const QByteArray contents = contentsOf(300);
        rig.choose({rig.file(QStringLiteral("1.gif"), contents)});
        MainWindow& w = rig.window.window();
        QStringList notLocked, notEditable;
        bool tried = false;
        QObject::connect(&w.cm1(), &TComm::OnReceiveData, &w, [&] {
            if (std::exchange(tried, true))
                return;
            for (const char* name :
                 {"grpCom1", "btnCloseCom", "cbbComBaud", "btnSetTime", "btnGledOn", "rbGongYin",
                  "rbGongYang", "btnSetVol", "btnPlayVoice", "btnSetAd", "btnLinShiMesg",
                  "btnSetAdvPageStyle", "grpSelfCmd", "btnSendSelfData", "btnSelFile",
                  "btnDownloadFile", "chkFastDownload"})
                if (rig.window.find<QWidget>(name)->isEnabled())
                    notLocked << QString::fromLatin1(name);
            for (const char* name :
                 {"edtLine1", "cbbLine1Color", "seLine1Time", "chkLine1", "cbbPageStyle", "seVol",
                  "cbbTimeColor", "edtPlateNo", "seVoiceNo1", "edtShowInfo"})
                if (!rig.window.find<QWidget>(name)->isEnabled())
                    notEditable << QString::fromLatin1(name);
            // What an operator may try meanwhile.
            QComboBox* baud = w.grpCom1->cbbComBaud;
            baud->lineEdit()->selectAll();
            QTest::keyClicks(baud, QStringLiteral("19200"));
            rig.window.click("btnCloseCom");
            rig.window.click("btnGledOn");
            rig.window.click("btnSendSelfData");
        });

        QCOMPARE(rig.download(), QStringList{line(EnterDownloadMode, 9600)} +
                                     fileFrames(QStringLiteral("1.gif"), contents) +
                                     QStringList{line(LeaveDownloadMode, 115200)});
        QVERIFY(tried);
        QCOMPARE(notLocked, QStringList());
        QCOMPARE(notEditable, QStringList());
        QCOMPARE(rig.board.strayBytes(), 0);
        QCOMPARE(rig.window.pty().slaveBaud(), 9600u);
        QVERIFY(w.cm1().isOpen());
        QVERIFY(w.sender().PortIsOpen());
        QCOMPARE(w.grpCom1->cbbComBaud->currentText(), QStringLiteral("9600"));
        QVERIFY(rig.controlsAsBefore());
        QCOMPARE(rig.window.logLines().size(), 2); // the two mode commands only
        using Notice = QPair<QString, QString>;
        QCOMPARE(rig.window.notices().notices,
                 QList<Notice>{Notice(Done, QStringLiteral("下载提示"))});
    }

    // Bytes that came before a frame was written are no answer to it, also bytes the serial
    // thread still gathers into a chunk when the frame goes out.
    void earlierBytesAnswerNoFrame_data() {
        QTest::addColumn<bool>("versionAnswer");
        QTest::addColumn<bool>("delivered"); // the chunk reached the window before the press
        QTest::newRow("the board's answer to 查询版本") << true << true;
        QTest::newRow("noise on the line") << false << true;
        QTest::newRow("noise still inside its chunk") << false << false;
    }
    void earlierBytesAnswerNoFrame() {
        QFETCH(bool, versionAnswer);
        QFETCH(bool, delivered);
        Rig rig;
        QVERIFY(rig.window.openPort());
        const QByteArray contents = contentsOf(300);
        rig.choose({rig.file(QStringLiteral("1.gif"), contents)});
        QSignalSpy received(&rig.window.window().cm1(), &TComm::OnReceiveData);
        QStringList before;
        if (versionAnswer) {
            rig.board.answer(0, Answer::Refuse);
            rig.window.click("btnShowInfo");
            before << line(VersionQuery, 9600);
        } else {
            rig.window.pty().write(QByteArray(1, '\x01'));
        }
        if (delivered)
            QVERIFY(received.wait());
        else
            QTest::qWait(20); // read by the serial thread, its chunk not yet ended

        QCOMPARE(rig.download(), before + QStringList{line(EnterDownloadMode, 9600)} +
                                     fileFrames(QStringLiteral("1.gif"), contents) +
                                     QStringList{line(LeaveDownloadMode, 115200)});
        using Notice = QPair<QString, QString>;
        QCOMPARE(rig.window.notices().notices,
                 QList<Notice>{Notice(Done, QStringLiteral("下载提示"))});
        QVERIFY(rig.window.notices().errors.isEmpty());
    }

    // The board goes away between two blocks: the download ends at once or at the end of that
    // block's wait, and one message tells the operator, whoever shows it.
    void deviceLostBetweenTwoBlocks() {
        Rig rig;
        QVERIFY(rig.window.openPort());
        const QByteArray one = contentsOf(300);
        rig.choose({rig.file(QStringLiteral("one.gif"), one),
                    rig.file(QStringLiteral("two.gif"), contentsOf(10))});
        rig.board.answer(3, Answer::HangUp); // after block 1 arrived, before its answer
        rig.start();
        // Told from the event loop once the download has ended.
        QVERIFY(QTest::qWaitFor([&] { return !rig.window.notices().notices.isEmpty(); }, 5000));
        QTest::qWait(200);

        QCOMPARE(lines(rig.board.framesWhenQuiet()),
                 QStringList{line(EnterDownloadMode, 9600)} +
                     fileFrames(QStringLiteral("one.gif"), one).mid(0, 3));
        const RecordingNotices& shown = rig.window.notices();
        QCOMPARE(shown.notices.size() + shown.errors.size(), 1);
        QCOMPARE(shown.count(NoResponse), 0);
        MainWindow& w = rig.window.window();
        QVERIFY(!w.cm1().isOpen());
        QCOMPARE(w.cm1().BaudRate(), 9600u);
        // The window shows the port closed, and takes input as before otherwise.
        QVERIFY(!w.sender().PortIsOpen());
        QVERIFY(w.grpCom1->btnOpenCom->isEnabled());
        QVERIFY(!w.grpCom1->btnCloseCom->isEnabled());
        QMap<QString, bool> expected = rig.before;
        expected[QStringLiteral("btnOpenCom")] = true;
        expected[QStringLiteral("btnCloseCom")] = false;
        QCOMPARE(enabledStates(w), expected);
    }

    // Closing the window mid-download ends the download at its next wait: the board leaves
    // download mode, the port closes, and the application's loop ends.
    void closingTheWindowEndsTheDownload() {
        Rig rig;
        QVERIFY(rig.window.openPort());
        const QByteArray contents = contentsOf(64 * 1024);
        rig.choose({rig.file(QStringLiteral("big.bmp"), contents)});
        MainWindow& w = rig.window.window();
        int replies = 0;
        QObject::connect(&w.cm1(), &TComm::OnReceiveData, &w, [&] {
            if (++replies == 3) // header, block 0, block 1
                w.close();
        });
        // Stops a loop that would not end by itself, so that the test fails instead of hanging.
        QTimer failsafe;
        failsafe.setSingleShot(true);
        QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        failsafe.start(60000);
        QTimer::singleShot(0, &w, [&] { rig.start(); });
        QCOMPARE(QCoreApplication::exec(), 0);

        QCOMPARE(lines(rig.board.framesWhenQuiet()),
                 QStringList{line(EnterDownloadMode, 9600)} +
                     fileFrames(QStringLiteral("big.bmp"), contents).mid(0, 3) +
                     QStringList{line(LeaveDownloadMode, 115200)});
        QVERIFY(!w.isVisible());
        QVERIFY(!w.cm1().isOpen());
        QCOMPARE(w.cm1().BaudRate(), 9600u);
        QVERIFY(rig.window.notices().notices.isEmpty());
        QVERIFY(rig.window.notices().errors.isEmpty());
    }

    // "快速下载" comes with the option build only, unticked, beside the two buttons, which
    // move left for it; each control whole inside the group. As designed nothing changes.
    void fastDownloadBoxOnlyInTheOptionBuild() {
        Rig rig;
        const DownloadFileGroup& g = rig.group();
        const QCheckBox* box = g.chkFastDownload;
#ifdef LEDBENCH_DOWNLOAD_ENABLED
        QVERIFY(box->isVisibleTo(&g));
        QVERIFY(box->isEnabled());
        QVERIFY(!box->isChecked());
        QCOMPARE(box->text(), QStringLiteral("快速下载"));
        const QList<const QWidget*> row{g.btnSelFile, g.btnDownloadFile, box};
        for (qsizetype i = 0; i < row.size(); ++i) {
            const QWidget* w = row[i];
            QVERIFY2(g.contentsRect().contains(w->geometry()), qPrintable(w->objectName()));
            QVERIFY2(w->sizeHint().width() <= w->width(), qPrintable(w->objectName()));
            if (i > 0)
                QVERIFY(row[i - 1]->geometry().right() < w->x());
        }
#else
        QVERIFY(!box->isVisibleTo(&g));
        QCOMPARE(g.btnSelFile->geometry(), QRect(34, 112, 97, 27));
        QCOMPARE(g.btnDownloadFile->geometry(), QRect(170, 112, 97, 27));
#endif
    }

    // As designed the group stays greyed out; the option build lets the operator use it.
    void groupReachableOnlyInTheOptionBuild() {
        Rig rig;
        QVERIFY(rig.window.openPort());
        const QByteArray contents = contentsOf(5);
        rig.dialog.answers << QStringList{rig.file(QStringLiteral("1.gif"), contents)};
        rig.window.click("btnSelFile");
        rig.window.click("btnDownloadFile");
        QVERIFY(QTest::qWaitFor([&] { return !rig.group().download().isRunning(); }, 30000));
        const QStringList frames = lines(rig.board.framesWhenQuiet());
#ifdef LEDBENCH_DOWNLOAD_ENABLED
        QVERIFY(rig.group().isEnabled());
        QCOMPARE(rig.dialog.runs, 1);
        QCOMPARE(frames, QStringList{line(EnterDownloadMode, 9600)} +
                             fileFrames(QStringLiteral("1.gif"), contents) +
                             QStringList{line(LeaveDownloadMode, 115200)});
#else
        QVERIFY(!rig.group().isEnabled());
        for (auto* child : rig.group().findChildren<QWidget*>())
            QVERIFY(!child->isEnabled());
        QCOMPARE(rig.dialog.runs, 0);
        QCOMPARE(frames, QStringList());
#endif
    }
};

QTEST_MAIN(TestDownload)
#include "tst_download.moc"
