#include "app/PortGroup.h"
#include "support/Hex.h"
#include "support/WindowFixture.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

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
        QStringList focusOrder; // keyboard focus goes from group to group in creation order
        for (auto* box : w.findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
            focusOrder << box->objectName();
        QStringList expectedOrder;
        for (const Group& g : groups) {
            auto* box = f.find<QGroupBox>(g.name);
            QVERIFY2(box, g.name);
            QCOMPARE(box->title(), QString::fromUtf8(g.caption));
            QCOMPARE(box->geometry(), g.geometry);
            expectedOrder << QString::fromLatin1(g.name);
        }
        QCOMPARE(focusOrder, expectedOrder);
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
        QCOMPARE(w.cm1().CommName(), QStringLiteral("COM16")); // the probe's last name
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
        QTest::newRow("missing device") << "/nonexistent/ttyX"
                                        << "9600"
                                        << "Error opening serial port";
        QTest::newRow("not a serial device") << "/proc/version"
                                             << "9600"
                                             << "File handle is not a comm handle ";
        QTest::newRow("speed not a number") << ""
                                            << "abc"
                                            << "'abc' is not a valid integer value";
    }
    void openFailuresGoToTheErrorReport() {
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(QString, error);
        WindowFixture f;
        f.window().grpCom1->cbbSelCom->setEditText(port.isEmpty() ? f.pty().portName() : port);
        f.find<QComboBox>("cbbComBaud")->setEditText(baud);
        QVERIFY(f.notices().errors.isEmpty()); // a half-typed speed is no error
        f.click("btnOpenCom");
        QCOMPARE(f.notices().errors, QStringList{error});
        QVERIFY(!f.window().sender().PortIsOpen());
        QVERIFY(!f.window().cm1().isOpen());
        QVERIFY(f.find<QPushButton>("btnOpenCom")->isEnabled());
        QVERIFY(!f.find<QPushButton>("btnCloseCom")->isEnabled());
    }

    void lineBoxesOnAnOpenPort() {
        WindowFixture f;
        QVERIFY(f.openPort());
        TComm& cm1 = f.window().cm1();
        auto* speed = f.find<QComboBox>("cbbComBaud");
        auto* bits = f.find<QComboBox>("cbbComBitNum");
        auto* parity = f.find<QComboBox>("cbbParity");

        speed->setCurrentIndex(speed->findText(QStringLiteral("57600")));
        QCOMPARE(f.pty().slaveBaud(), 57600u);
        speed->setEditText(QStringLiteral("3")); // typing 38400, key by key
        speed->setEditText(QStringLiteral("38"));
        speed->setEditText(QString());
        QCOMPARE(cm1.BaudRate(), 38u);
        QVERIFY(f.notices().errors.isEmpty());
        speed->setEditText(QStringLiteral("38400"));
        QCOMPARE(f.pty().slaveBaud(), 38400u);

        bits->setCurrentIndex(1); // "7", at once on the open line
        QCOMPARE(cm1.deviceLine().dataBits, 7);
        bits->setEditText(QStringLiteral("8")); // typed: looked up like a pick
        QCOMPARE(cm1.ByteSize(), TByteSize::_8);
        bits->setEditText(QStringLiteral("x")); // no such item: setting kept
        QCOMPARE(cm1.ByteSize(), TByteSize::_8);

        parity->setCurrentIndex(1); // "Even": by name, although Even is listed before Odd
        QCOMPARE(cm1.Parity(), TParity::Even);
        QCOMPARE(cm1.deviceLine().parity, TParity::None); // waits for the next application
        parity->setEditText(QStringLiteral("odd"));
        QCOMPARE(cm1.Parity(), TParity::Odd);
        parity->setEditText(QStringLiteral("Od"));
        QCOMPARE(cm1.Parity(), TParity::Odd);
        bits->setCurrentIndex(0);
        QCOMPARE(cm1.deviceLine().parity, TParity::Odd);
        QCOMPARE(cm1.deviceLine().dataBits, 6);
    }

    void closingTheWindowClosesThePort() {
        WindowFixture f;
        QVERIFY(f.openPort());
        f.window().close();
        QVERIFY(!f.window().cm1().isOpen());
        QVERIFY(f.window().sender().PortIsOpen()); // the flag and buttons are left alone
        f.window().close();                        // once more on a closed port: nothing
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
