#include "BoardRig.h"

#include "link/Comm.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <ctime>

namespace {

// CPU time of the whole process, every thread of the tool's included.
qint64 processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

const QString GreenLight = QStringLiteral("12 light green");
constexpr int FramesWhileGone = 200;

} // namespace

// The board goes away while the tool has its port open, and later a board comes back under
// the same name.
class TestE2eVanish : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void deviceVanishesAndComesBack_data() {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<bool>("openWhileGone");
        QTest::newRow("idle, reopened once it is back") << false << false;
        QTest::newRow("while sending") << true << false;
        QTest::newRow("an open tried while it is gone") << false << true;
    }
    void deviceVanishesAndComesBack() {
        QFETCH(bool, sending);
        QFETCH(bool, openWhileGone);
        BoardRig rig;
        RecordingNotices& notices = rig.tool().notices();
        CommandSender& sender = rig.window().sender();
        QVERIFY(rig.openPort());
        rig.tool().click("btnGledOn");
        QVERIFY(rig.waitForFrames(1));
        QCOMPARE(rig.events[0].text, GreenLight);

        QElapsedTimer time;
        time.start();
        rig.unplug();
        // Frames handed over before the tool can know are logged; each one after is refused,
        // so none is logged that the tool knew could not go out. Refused silently: the loss is
        // on its way and is the one thing the operator is told, never "请打开串口！".
        const QString reminder = QStringLiteral("请打开串口！");
        qsizetype logged = 1;
        const int reminded = 0;
        if (sending) {
            int handedOver = 0;
            for (int i = 0; i < FramesWhileGone; ++i)
                handedOver += sender.SendCommand(
                    "3C", QByteArray::number(i % 256, 16).rightJustified(2, '0'));
            QCOMPARE(notices.count(reminder), 0);
            logged = rig.tool().logLines().size();
            QCOMPARE(logged - 1, qsizetype(handedOver));
        }

        // Noticed, with nothing sent too, the port closed as the close button would, told once.
        QTRY_COMPARE_WITH_TIMEOUT(notices.notices.size(), reminded + 1, 3000);
        const qint64 noticedMs = time.elapsed();
        const auto [text, caption] = notices.notices.last();
        QVERIFY2(text.contains(rig.portName()), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("已断开")), qPrintable(text));
        QCOMPARE(caption, QStringLiteral("提示"));
        QVERIFY(!sender.PortIsOpen());
        QVERIFY(!rig.window().cm1().isOpen());
        QVERIFY(rig.tool().find<QPushButton>("btnOpenCom")->isEnabled());
        QVERIFY(!rig.tool().find<QPushButton>("btnCloseCom")->isEnabled());
        QCOMPARE(rig.tool().logLines().size(), logged);

        // A second of event processing: a thread spinning on the dead line would use all of
        // it, and a storm of notices would show here.
        const qint64 cpuBefore = processCpuMs();
        QElapsedTimer second;
        second.start();
        QTest::qWait(1000);
        const qint64 cpuMs = processCpuMs() - cpuBefore;
        const qint64 wallMs = second.elapsed();
        QVERIFY2(
            cpuMs < wallMs / 2,
            qPrintable(QStringLiteral("%1 ms of CPU in %2 ms while idle").arg(cpuMs).arg(wallMs)));
        QCOMPARE(notices.notices.size(), reminded + 1);

        // The next press reminds the operator and logs nothing.
        notices.clear();
        rig.tool().click("btnRledOn");
        QCOMPARE(notices.count(reminder), 1);
        QCOMPARE(rig.tool().logLines().size(), logged);
        QVERIFY(rig.window().isVisible());

        int errorsExpected = 0;
        if (openWhileGone) {
            rig.tool().click("btnOpenCom");
            QVERIFY(!sender.PortIsOpen());
            errorsExpected = 1;
            QCOMPARE(notices.errors.size(), 1);
            QVERIFY2(notices.errors[0].startsWith(QString::fromLatin1(CommErrorText::OpenFailed)),
                     qPrintable(notices.errors[0]));
            QVERIFY2(notices.errors[0].contains(rig.portName()), qPrintable(notices.errors[0]));
        }

        QVERIFY(rig.plugIn());
        rig.tool().click("btnOpenCom");
        QVERIFY(sender.PortIsOpen());
        rig.tool().click("btnGledOn");
        QVERIFY(rig.waitForFrames(1));
        QTest::qWait(300);
        // The new board gets the one frame, and nothing left over from the old line.
        QCOMPARE(rig.events.size(), 1);
        QCOMPARE(rig.events[0].text, GreenLight);
        QCOMPARE(rig.board().counters.bytes, rig.events[0].frame.length);
        QCOMPARE(rig.tool().logLines().size(), logged + 1);
        QCOMPARE(notices.notices.size(), 1); // the reminder only
        QCOMPARE(notices.errors.size(), errorsExpected);

        qInfo("vanish: noticed after %lld ms, %lld ms of CPU in %lld ms idle after, back and "
              "working in %lld ms",
              noticedMs, cpuMs, wallMs, time.elapsed());
    }
};

QTEST_MAIN(TestE2eVanish)
#include "tst_e2e_vanish.moc"
