#include "BoardRig.h"

#include "link/Comm.h"

#include <QElapsedTimer>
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
        QTest::addColumn<bool>("openWhileGone");
        QTest::newRow("reopened once it is back") << false;
        QTest::newRow("an open tried while it is gone") << true;
    }
    void deviceVanishesAndComesBack() {
        QFETCH(bool, openWhileGone);
        BoardRig rig;
        QVERIFY(rig.openPort());
        rig.tool().click("btnGledOn");
        QVERIFY(rig.waitForFrames(1));
        QCOMPARE(rig.events[0].text, GreenLight);

        QElapsedTimer time;
        time.start();
        rig.unplug();
        // The buttons still log their frames, which now go nowhere.
        rig.tool().click("btnRledOn");
        rig.tool().click("btnShowInfo");
        CommandSender& sender = rig.window().sender();
        for (int i = 0; i < FramesWhileGone; ++i)
            sender.SendCommand("3C", QByteArray::number(i % 256, 16).rightJustified(2, '0'));
        QTest::qWait(300); // the log repaints; the tool's end finds the line hung up

        // A second of event processing: a thread spinning on the dead line would use all of it.
        const qint64 cpuBefore = processCpuMs();
        QElapsedTimer second;
        second.start();
        QTest::qWait(1000);
        const qint64 cpuMs = processCpuMs() - cpuBefore;
        const qint64 wallMs = second.elapsed();
        QVERIFY2(
            cpuMs < wallMs / 2,
            qPrintable(QStringLiteral("%1 ms of CPU in %2 ms while idle").arg(cpuMs).arg(wallMs)));

        QVERIFY(rig.window().isVisible());
        QVERIFY(sender.PortIsOpen()); // the tool cannot tell; the operator sees the board gone
        const int logged = 1 + 2 + FramesWhileGone;
        QCOMPARE(rig.tool().logLines().size(), logged);
        QVERIFY(rig.tool().notices().notices.isEmpty());
        QVERIFY(rig.tool().notices().errors.isEmpty());

        int errorsExpected = 0;
        if (openWhileGone) {
            rig.tool().click("btnCloseCom");
            rig.tool().click("btnOpenCom");
            QVERIFY(!sender.PortIsOpen());
            errorsExpected = 1;
            QCOMPARE(rig.tool().notices().errors,
                     QStringList{QString::fromLatin1(CommErrorText::OpenFailed)});
        }

        QVERIFY(rig.plugIn());
        if (!openWhileGone)
            rig.tool().click("btnCloseCom");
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
        QVERIFY(rig.tool().notices().notices.isEmpty());
        QCOMPARE(rig.tool().notices().errors.size(), errorsExpected);

        qInfo("vanish: %d frames logged while gone, %lld ms of CPU in %lld ms idle after, "
              "back and working in %lld ms",
              2 + FramesWhileGone, cpuMs, wallMs, time.elapsed());
    }
};

QTEST_MAIN(TestE2eVanish)
#include "tst_e2e_vanish.moc"
