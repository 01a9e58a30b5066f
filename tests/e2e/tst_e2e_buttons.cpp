/*
 * Runs one data row per ButtonRows() entry, each with a fresh BoardRig whose window clock is
 * fixed. Each row performs its setup steps, presses its button, and checks the board's decoded
 * texts, facts, counters, send log and notices. Frame, byte and row totals accumulate across rows
 * and are printed once by cleanupTestCase().
 */
#include "ButtonRows.h"

#include "support/FixedClock.h"

#include <QElapsedTimer>
#include <QTest>

// Lets the Steps column, a QList<Step>, be stored in the test data.
Q_DECLARE_METATYPE(Step)

// Every command button of the window, pressed at its start values, as the board decodes it.
class TestE2eButtons : public QObject {
    Q_OBJECT

    qint64 m_frames = 0;
    qint64 m_bytes = 0;
    qsizetype m_rows = 0;
    QElapsedTimer m_time;

private Q_SLOTS:
    void initTestCase() { m_time.start(); }

    void buttonArrivesDecoded_data() {
        QTest::addColumn<Steps>("before");
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QStringList>("decoded"); // the button's frames, as the board names them
        QTest::addColumn<QStringList>("state");   // FactsOf(), after all the row's frames
        for (const ButtonRow& r : ButtonRows())
            QTest::newRow(qPrintable(r.tag)) << r.before << r.button << r.decoded << r.state;
    }
    void buttonArrivesDecoded() {
        QFETCH(Steps, before);
        QFETCH(QByteArray, button);
        QFETCH(QStringList, decoded);
        QFETCH(QStringList, state);
        // The date and time the 更新时间 row expects to arrive.
        FixedClock clock{QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58))};
        WindowSeams seams;
        seams.clock = &clock;
        BoardRig rig(seams);
        QVERIFY(rig.openPort());

        Perform(rig, before);
        // Perform's QVERIFY2 only leaves Perform, so a missing control must stop the row here.
        if (QTest::currentTestFailed())
            return;
        // Setup frames must land first, so that `first` marks where the button's frames begin.
        QVERIFY(rig.waitForLoggedFrames());
        const qsizetype first = rig.events.size();
        rig.tool().click(button.constData());
        QVERIFY(rig.waitForFrames(first + decoded.size()));
        // waitForFrames only sets a minimum, so frames arriving during this wait land in `got` and
        // fail the comparison.
        QTest::qWait(300); // a frame too many, or one cut short, shows meanwhile

        QStringList got;
        for (qsizetype i = first; i < rig.events.size(); ++i)
            got << rig.events[i].text;
        QVERIFY2(got == decoded,
                 qPrintable(QStringLiteral("the board decoded:\n  %1\nexpected:\n  %2")
                                .arg(got.join(QStringLiteral("\n  ")),
                                     decoded.join(QStringLiteral("\n  ")))));
        QCOMPARE(FactsOf(rig.board()), state);

        // Every event since the port opened is checked, setup steps included.
        for (const vboard::BoardEvent& e : std::as_const(rig.events))
            QVERIFY2(e.applied(), qPrintable(e.text));
        const vboard::Counters& c = rig.board().counters;
        QCOMPARE(c.framesMalformed, 0);
        QCOMPARE(c.noiseBytes, 0);
        // Every good frame gave an event, so no frame is missing from the list compared below.
        QCOMPARE(c.framesGood, rig.events.size());

        // Each frame the board took is the one the send log shows, in the same order.
        const QStringList log = rig.tool().logLines();
        QCOMPARE(log.size(), rig.events.size());
        for (qsizetype i = 0; i < log.size(); ++i)
            QCOMPARE(LoggedFrame(log[i]),
                     QString::fromLatin1(rig.events[i].frame.raw.toHex().toUpper()));
        QVERIFY(rig.tool().notices().notices.isEmpty());
        QVERIFY(rig.tool().notices().errors.isEmpty());

        m_frames += c.framesGood;
        m_bytes += c.bytes;
        ++m_rows;
    }

    void cleanupTestCase() {
        qInfo("buttons: %lld rows, %lld frames, %lld bytes decoded at the board in %lld ms",
              qlonglong(m_rows), m_frames, m_bytes, m_time.elapsed());
    }
};

QTEST_MAIN(TestE2eButtons)
#include "tst_e2e_buttons.moc"
