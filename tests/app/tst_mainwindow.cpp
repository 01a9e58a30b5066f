#include "app/PortGroup.h"
#include "link/CommandSender.h"
#include "link/LineSession.h"
#include "support/FakePortLister.h"
#include "support/Hex.h"
#include "support/WindowFixture.h"
#include "widgets/ItemLookup.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The window's groups in the order the keyboard focus chain passes through their controls,
// a group named again each time the chain comes back into it. With `enabledOnly`, only
// controls that Tab can reach now count; without, disabled ones keep their place.
QStringList groupsAlongFocusChain(QWidget& window, bool enabledOnly) {
    QStringList order;
    QWidget* w = &window;
    for (int steps = 0; steps < 10000 && (w = w->nextInFocusChain()) != &window; ++steps) {
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(&window) ||
            (enabledOnly && !w->isEnabled()))
            continue;
        QWidget* group = w;
        while (group->parentWidget() && group->parentWidget() != &window)
            group = group->parentWidget();
        if (order.isEmpty() || order.last() != group->objectName())
            order << group->objectName();
    }
    return order;
}

// True when `text` shows whole in `w`, `margin` pixels kept clear on each side.
bool textFits(const QWidget& w, const QString& text, int margin) {
    const QFontMetrics fm = w.fontMetrics();
    return fm.horizontalAdvance(text) + 2 * margin <= w.contentsRect().width() &&
           fm.height() <= w.contentsRect().height();
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startState() {
        WindowFixture f;
        MainWindow& w = f.window();
        QCOMPARE(w.objectName(), QStringLiteral("Form1"));
        QCOMPARE(w.windowTitle(), QStringLiteral("LED控制卡测试工具V1.2 "));
        QCOMPARE(w.size(), QSize(1058, 573));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));

        struct Group {
            const char* name;
            const char* caption;
            QRect geometry;
        };
        const Group groups[] = {
            {"grpCom1", "串口设置", {4, 8, 161, 153}},
            {"grpDownloadFile", "文件下载", {754, 8, 301, 153}},
            {"grpLedBoardSet", "常规设置", {168, 8, 269, 153}},
            {"grpPlayVoice", "语音播放", {438, 8, 315, 153}},
            {"grpShowText", "显示设置", {2, 162, 603, 321}},
            {"grpSelfCmd", "自定义命令", {0, 484, 605, 85}},
            {"grpShowInfo", "发送数据：", {608, 162, 449, 411}},
        };
        QStringList designOrder; // the table runs in tab order
        QStringList tabOrder;    // what Tab can reach now: a disabled group is not on the way
        for (const Group& g : groups) {
            auto* box = f.find<QGroupBox>(g.name);
            QVERIFY2(box, g.name);
            QCOMPARE(box->title(), QString::fromUtf8(g.caption));
            QCOMPARE(box->geometry(), g.geometry);
            designOrder << QString::fromLatin1(g.name);
            if (box->isEnabled())
                tabOrder << QString::fromLatin1(g.name);
        }
        QCOMPARE(groupsAlongFocusChain(w, false), designOrder);
        QCOMPARE(groupsAlongFocusChain(w, true), tabOrder);
#ifdef LEDBENCH_DOWNLOAD_ENABLED
        QVERIFY(f.find<QGroupBox>("grpDownloadFile")->isEnabled());
#else
        QVERIFY(!f.find<QGroupBox>("grpDownloadFile")->isEnabled()); // greyed out as designed
#endif
        QVERIFY(f.find<QPushButton>("btnOpenCom")->isEnabled());
        QVERIFY(!f.find<QPushButton>("btnCloseCom")->isEnabled());
        QVERIFY(!w.sender().PortIsOpen());

        auto* ports = f.find<QComboBox>("cbbSelCom");
        QCOMPARE(ports->currentText(), QStringLiteral("COM6"));
        QCOMPARE(ports->currentIndex(), -1);
        QCOMPARE(f.ports().probes, 1); // the start-up probe ran, on the fixture's list
        QCOMPARE(f.find<QComboBox>("cbbComBaud")->currentText(), QStringLiteral("9600"));
        QCOMPARE(f.find<QComboBox>("cbbComBitNum")->currentText(), QStringLiteral("8"));
        QCOMPARE(f.find<QComboBox>("cbbParity")->currentText(), QStringLiteral("None"));
        QVERIFY(f.notices().notices.isEmpty());
        QVERIFY(f.notices().errors.isEmpty());
    }

    // Labels down the left edge, boxes beside them, the two buttons side by side at the
    // bottom; every text whole inside its control and every control inside the group.
    void portGroupLayout() {
        WindowFixture f;
        struct Item {
            const char* name;
            QPoint topLeft;
        };
        const Item items[] = {{"cbbSelCom", {72, 20}},    {"cbbComBaud", {72, 44}},
                              {"cbbComBitNum", {72, 68}}, {"cbbParity", {72, 94}},
                              {"btnOpenCom", {8, 120}},   {"btnCloseCom", {88, 120}},
                              {"lblSelCom", {8, 24}},     {"lblComBaud", {8, 48}},
                              {"lblComBitNum", {8, 72}},  {"lblComParity", {8, 98}}};
        const QRect inside = f.find<QGroupBox>("grpCom1")->contentsRect();
        for (const Item& item : items) {
            auto* w = f.find<QWidget>(item.name);
            QVERIFY2(w, item.name);
            QCOMPARE(w->pos(), item.topLeft);
            QVERIFY2(inside.contains(w->geometry()), item.name);
            QString text;
            int margin = 0; // a button's text keeps clear of its frame
            if (auto* b = qobject_cast<QPushButton*>(w)) {
                text = b->text();
                margin = 8;
            } else if (auto* l = qobject_cast<QLabel*>(w)) {
                text = l->text();
            }
            QVERIFY2(w->fontMetrics().horizontalAdvance(text) + margin <= w->contentsRect().width(),
                     item.name);
        }
        QVERIFY(!f.find<QPushButton>("btnOpenCom")
                     ->geometry()
                     .intersects(f.find<QPushButton>("btnCloseCom")->geometry()));
    }

    // Each group's caption whole where the style draws it; the controls of a group inside it
    // below the caption, apart from one another, each with its text whole.
    void groupTextsWhole_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("items");
        const auto row = [](const char* group, const char* items) {
            QTest::newRow(group) << QString::fromLatin1(group)
                                 << QString::fromLatin1(items).split(u' ', Qt::SkipEmptyParts);
        };
        row("grpCom1", ""); // its controls: portGroupLayout
        row("grpDownloadFile", "");
        row("grpLedBoardSet", "");
        row("grpPlayVoice", "");
        row("grpShowText", "");
        row("grpSelfCmd",
            "lblSelfCmd edtSelfCmd lblSelfData edtSelfData btnSendSelfData btnSendSelfStr "
            "btnClearInfo");
        row("grpShowInfo", "edtShowInfo");
    }
    void groupTextsWhole() {
        QFETCH(QString, group);
        QFETCH(QStringList, items);
        WindowFixture f;
        auto* box = f.find<QGroupBox>(group.toLatin1().constData());
        QVERIFY(box);

        QStyleOptionGroupBox opt;
        opt.initFrom(box);
        opt.text = box->title();
        opt.textAlignment = box->alignment();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect caption =
            box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
        QVERIFY2(box->rect().contains(caption), qPrintable(box->title()));

        // Below the caption, clear of the frame's lines.
        const QRect inside = box->rect().adjusted(1, caption.bottom() + 1, -1, -1);
        QList<QWidget*> controls;
        for (const QString& name : items) {
            auto* w = f.find<QWidget>(name.toLatin1().constData());
            QVERIFY2(w, qPrintable(name));
            QCOMPARE(w->parentWidget(), box);
            QVERIFY2(inside.contains(w->geometry()), qPrintable(name));
            for (QWidget* other : std::as_const(controls))
                QVERIFY2(!other->geometry().intersects(w->geometry()),
                         qPrintable(other->objectName() + QLatin1Char('/') + name));
            controls << w;
            if (auto* b = qobject_cast<QPushButton*>(w))
                QVERIFY2(textFits(*b, b->text(), 4), qPrintable(name));
            else if (auto* l = qobject_cast<QLabel*>(w))
                QVERIFY2(textFits(*l, l->text(), 0), qPrintable(name));
            else if (auto* e = qobject_cast<QLineEdit*>(w))
                QVERIFY2(textFits(*e, e->text(), 4), qPrintable(name));
        }
    }

    // The probe's names are listed behind the box's design text, with nothing selected, and
    // the other devices the system knows after them, each with what it is.
    void probedPortsAreListed() {
        RecordingNotices notices;
        FakePortLister ports;
        ports.othersNow = {{QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0"),
                            QStringLiteral("USB-Serial Controller"), QStringLiteral("Prolific"),
                            QStringLiteral("A1B2")},
                           {QStringLiteral("ttyACM0"), QStringLiteral("/dev/ttyACM0"),
                            QStringLiteral(" "), QString(), QString()}};
        TComm cm1;
        LineSession line(cm1);
        PortGroup group(line, notices, ports);
        group.setProbedPorts({QStringLiteral("COM1"), QStringLiteral("COM3")});
        QCOMPARE(group.cbbSelCom->currentText(), QStringLiteral("COM6"));
        QCOMPARE(group.cbbSelCom->currentIndex(), -1);
        QCOMPARE(ItemsOf(*group.cbbSelCom),
                 (QStringList{QStringLiteral("COM1"), QStringLiteral("COM3"),
                              QStringLiteral("ttyUSB0"), QStringLiteral("ttyACM0")}));
        // A line for each thing the system says; a blank description says nothing.
        QCOMPARE(group.cbbSelCom->itemData(2, Qt::ToolTipRole).toString(),
                 QStringLiteral("描述：USB-Serial Controller\n厂商：Prolific\n序列号：A1B2\n"
                                "设备：/dev/ttyUSB0"));
        QCOMPARE(group.cbbSelCom->itemData(3, Qt::ToolTipRole).toString(),
                 QStringLiteral("设备：/dev/ttyACM0"));
        QVERIFY(notices.errors.isEmpty());
    }

    // Opening the drop-down brings the list up to date: an adapter plugged in after start
    // appears, one pulled out goes, and what the operator typed stays.
    void listRefreshedWhenTheDropDownOpens() {
        WindowFixture f;
        auto* box = f.window().grpCom1->cbbSelCom;
        box->setEditText(QStringLiteral("ttyAC"));
        f.ports().othersNow = {
            {QStringLiteral("ttyACM0"), QStringLiteral("/dev/ttyACM0"), {}, {}, {}}};
        const int before = f.ports().refreshes;
        box->showPopup();
        QCOMPARE(f.ports().refreshes, before + 1);
        QCOMPARE(ItemsOf(*box), QStringList{QStringLiteral("ttyACM0")});
        QCOMPARE(box->itemData(0, Qt::ToolTipRole).toString(),
                 QStringLiteral("设备：/dev/ttyACM0"));
        box->hidePopup();
        QCOMPARE(box->currentText(), QStringLiteral("ttyAC"));
        QCOMPARE(f.ports().probes, 1); // the refresh opens nothing

        f.ports().othersNow.clear();
        box->showPopup();
        box->hidePopup();
        QVERIFY(ItemsOf(*box).isEmpty());
        QCOMPARE(box->currentText(), QStringLiteral("ttyAC"));
    }

    void openAndCloseThroughTheButtons() {
        WindowFixture f;
        f.find<QComboBox>("cbbComBaud")->setEditText(QStringLiteral("19200"));
        QVERIFY(f.openPort());
        QVERIFY(f.notices().errors.isEmpty());
        QVERIFY(!f.find<QPushButton>("btnOpenCom")->isEnabled());
        QVERIFY(f.find<QPushButton>("btnCloseCom")->isEnabled());
        QCOMPARE(f.window().cm1().CommName(), f.pty().portName());
        QCOMPARE(f.pty().slaveBaud(), 19200u);

        f.closePort();
        QVERIFY(!f.window().sender().PortIsOpen());
        QVERIFY(!f.window().cm1().isOpen());
        QVERIFY(f.find<QPushButton>("btnOpenCom")->isEnabled());
        QVERIFY(!f.find<QPushButton>("btnCloseCom")->isEnabled());
    }

    void openFailuresGoToTheErrorReport_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing device")
            << "/nonexistent/ttyX"
            << "9600"
            << "Error opening serial port\n/nonexistent/ttyX: No such file or directory\n"
               "没有这个串口设备：请检查串口名，以及串口线或USB转串口是否插好。";
        QTest::newRow("not a serial device") << "plain file"
                                             << "9600"
                                             << "File handle is not a comm handle \n%1";
        QTest::newRow("speed not a number") << ""
                                            << "abc"
                                            << "“abc”不是有效的整数！";
    }
    void openFailuresGoToTheErrorReport() {
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(QString, error);
        QTemporaryDir dir;
        if (port == QLatin1String("plain file")) {
            port = dir.filePath(QStringLiteral("not-a-port"));
            QFile file(port);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        WindowFixture f;
        f.window().grpCom1->cbbSelCom->setEditText(port.isEmpty() ? f.pty().portName() : port);
        f.find<QComboBox>("cbbComBaud")->setEditText(baud);
        QVERIFY(f.notices().errors.isEmpty()); // a half-typed speed is no error
        f.click("btnOpenCom");
        QCOMPARE(f.notices().errors.size(), 1);
        const QString shown = f.notices().errors[0];
        if (error.contains(QLatin1String("%1")))
            QVERIFY2(shown.startsWith(error.arg(port)), qPrintable(shown));
        else
            QCOMPARE(shown, error);
        QVERIFY(!f.window().sender().PortIsOpen());
        QVERIFY(!f.window().cm1().isOpen());
        QVERIFY(f.find<QPushButton>("btnOpenCom")->isEnabled());
        QVERIFY(!f.find<QPushButton>("btnCloseCom")->isEnabled());
    }

    // The board's answers may hold any byte: 13 and 11 arrive as data, and an answer with 13
    // in it does not stop the next frame.
    void repliesWithXoffAndXonDoNotStopTheLine() {
        WindowFixture f;
        QVERIFY(f.openPort());
        QSignalSpy received(&f.window().cm1(), &TComm::OnReceiveData);
        f.pty().write(hexBytes("07 13 11 00 03"));
        QVERIFY(received.wait(3000));
        QCOMPARE(received.at(0).at(0).toByteArray(), hexBytes("07 13 11 00 03"));
        f.pty().write(hexBytes("13"));
        QVERIFY(received.wait(3000));
        f.click("btnGledOn");
        QCOMPARE(f.received(), hexBytes("AA 55 03 64 00 12 00 01 01 95 4A AF"));
        QCOMPARE(f.logLines().size(), 1);
        QVERIFY(f.notices().notices.isEmpty());
    }

    void lineBoxesOnAnOpenPort() {
        WindowFixture f;
        QVERIFY(f.openPort());
        TComm& cm1 = f.window().cm1();
        auto* speed = f.find<QComboBox>("cbbComBaud");
        auto* bits = f.find<QComboBox>("cbbComBitNum");
        auto* parity = f.find<QComboBox>("cbbParity");

        // Each change goes out behind what was written before: deviceLine() answers once the
        // queued changes are made.
        speed->setCurrentIndex(speed->findText(QStringLiteral("57600")));
        QCOMPARE(cm1.deviceLine().baud, 57600u);
        QCOMPARE(f.pty().slaveBaud(), 57600u);
        speed->setEditText(QStringLiteral("3")); // typing 38400, key by key
        speed->setEditText(QStringLiteral("38"));
        speed->setEditText(QString());
        QCOMPARE(cm1.BaudRate(), 38u);
        QVERIFY(f.notices().errors.isEmpty());
        speed->setEditText(QStringLiteral("38400"));
        QCOMPARE(cm1.deviceLine().baud, 38400u);
        QCOMPARE(f.pty().slaveBaud(), 38400u);

        // A pseudo terminal keeps 8 data bits and drops the parity bit; its odd flag shows
        // when the line settings were last applied.
        const auto odd = [&f, &cm1] {
            cm1.deviceLine();
            return bool(f.pty().slaveSettings().c_cflag & PARODD);
        };
        parity->setCurrentIndex(1); // "Even": by name, although Even is listed before Odd
        QCOMPARE(cm1.Parity(), TParity::Even);
        parity->setEditText(QStringLiteral("odd"));
        QCOMPARE(cm1.Parity(), TParity::Odd);
        parity->setEditText(QStringLiteral("Od"));
        QCOMPARE(cm1.Parity(), TParity::Odd);
        QVERIFY(!odd()); // waits for the next application

        bits->setCurrentIndex(1); // "7", at once on the open line, the parity with it
        QCOMPARE(cm1.ByteSize(), TByteSize::_7);
        QVERIFY(odd());
        bits->setEditText(QStringLiteral("8")); // typed: looked up like a pick
        QCOMPARE(cm1.ByteSize(), TByteSize::_8);
        bits->setEditText(QStringLiteral("x")); // no such item: setting kept
        QCOMPARE(cm1.ByteSize(), TByteSize::_8);
        bits->setCurrentIndex(0);
        QCOMPARE(cm1.ByteSize(), TByteSize::_6);
    }

    void closingTheWindowClosesThePort() {
        WindowFixture f;
        QVERIFY(f.openPort());
        f.window().close();
        QVERIFY(!f.window().cm1().isOpen());
        QVERIFY(!f.window().sender().PortIsOpen()); // the line's own state: no second copy
        f.window().close();                         // once more on a closed port: nothing
    }

    // The window goes while the board is still talking or the device is going: the groups
    // and the sender go before the serial component they hold, so nothing emitted during
    // teardown reaches a destroyed object (the sanitizer build would name it).
    void teardownWithTrafficInFlight_data() {
        QTest::addColumn<bool>("hangUp");
        QTest::newRow("a chunk on its way") << false;
        QTest::newRow("the device going") << true;
    }

    void teardownWithTrafficInFlight() {
        QFETCH(bool, hangUp);
        WindowFixture f;
        QVERIFY(f.openPort());
        f.pty().write(QByteArray(64, '\x13'));
        if (hangUp)
            f.pty().hangUp();
        QTest::qWait(20); // the worker has the bytes, the chunk is not complete
        f.destroyWindow();
        QVERIFY(f.notices().errors.isEmpty());
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
