#include "download/ReplyWait.h"
#include "support/Hex.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

namespace {

// Plays a script into a wait, passes separated by '|': in a pass, "t" is a tick, "-" nothing,
// any other word the hex bytes of one chunk ("0100" is the chunk 01 00). Past the script every
// pass is a tick, so the wait always ends.
class ScriptedPasses {
public:
    ScriptedPasses(ReplyWait& wait, const QByteArray& script)
        : m_script(script.isEmpty() ? QList<QByteArray>() : script.split('|')) {
        wait.setPass([this, &wait] { pass(wait); });
    }
    int passes() const { return m_passes; }

private:
    void pass(ReplyWait& wait) {
        const QByteArray entry = m_passes < m_script.size() ? m_script[m_passes] : "t";
        ++m_passes;
        for (const QByteArray& word : entry.split(' ')) {
            if (word == "t")
                wait.tmrSerialOverTimeTimer();
            else if (!word.isEmpty() && word != "-")
                wait.cm1ReceiveData(hexBytes(word.constData()));
        }
    }

    QList<QByteArray> m_script;
    int m_passes = 0;
};

// n passes of one tick each, then `last`.
QByteArray ticks(int n, const char* last) {
    QByteArray s;
    for (int i = 0; i < n; ++i)
        s += "t|";
    return s + last;
}

} // namespace

class TestReplyWait : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outcomes_data() {
        QTest::addColumn<QByteArray>("before"); // a chunk kept before the wait begins
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("passes");

        QTest::newRow("00 after five ticks") << QByteArray() << ticks(5, "00") << true << 6;
        QTest::newRow("01 00 refused at once") << QByteArray() << QByteArray("0100") << false << 1;
        QTest::newRow("00 then 01 in one pass")
            << QByteArray() << QByteArray("00 01") << false << 1;
        QTest::newRow("01 then 00 in one pass") << QByteArray() << QByteArray("01 00") << true << 1;
        QTest::newRow("00 with the 20th tick") << QByteArray() << ticks(19, "t 00") << false << 20;
        QTest::newRow("00 before the 20th tick, same pass")
            << QByteArray() << ticks(19, "00 t") << false << 20;
        QTest::newRow("00 with the 19th tick") << QByteArray() << ticks(18, "t 00") << true << 19;
        QTest::newRow("nothing") << QByteArray() << QByteArray() << false << 20;
        QTest::newRow("passes without tick or chunk wait on")
            << QByteArray() << QByteArray("-|-|-|00") << true << 4;
        QTest::newRow("00 kept before the wait")
            << QByteArray("\x00", 1) << QByteArray() << true << 1;
        QTest::newRow("01 kept before the wait")
            << QByteArray("\x01", 1) << QByteArray() << false << 1;
        QTest::newRow("earlier chunk replaced in the first pass")
            << QByteArray("\x01", 1) << QByteArray("00") << true << 1;
        QTest::newRow("only the first byte counts")
            << QByteArray() << QByteArray("00FF01") << true << 1;
    }
    void outcomes() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, script);
        QFETCH(bool, accepted);
        QFETCH(int, passes);
        ReplyWait wait;
        wait.tmrSerialOverTime->stop(); // the script is the only clock
        if (!before.isEmpty())
            wait.cm1ReceiveData(before);
        ScriptedPasses scripted(wait, script);
        QCOMPARE(wait.WaitForReply(), accepted);
        QCOMPARE(scripted.passes(), passes);
        // Back to idle whatever the outcome.
        QCOMPARE(wait.ReplyLength(), 0);
        QCOMPARE(wait.ReplyBuffer()[0], quint8(0xFF));
        QCOMPARE(wait.ReplyTicksLeft(), 0);
        QVERIFY(wait.tmrSerialOverTime->isActive());
    }

    void ticksWhileIdleChangeNothing() {
        ReplyWait wait;
        for (int i = 0; i < 5; ++i)
            wait.tmrSerialOverTimeTimer();
        QCOMPARE(wait.ReplyTicksLeft(), 0);
        ScriptedPasses scripted(wait, QByteArray());
        QVERIFY(!wait.WaitForReply());
        QCOMPARE(scripted.passes(), 20);
    }

    void longChunkKeepsItsFirst255Bytes() {
        ReplyWait wait;
        QByteArray chunk(300, '\0');
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = char(i * 7);
        wait.cm1ReceiveData(chunk);
        QCOMPARE(wait.ReplyLength(), 255);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(wait.ReplyBuffer()), 255),
                 chunk.left(255));
        wait.cm1ReceiveData(hexBytes("01 02"));
        QCOMPARE(wait.ReplyLength(), 2);
        QCOMPARE(wait.ReplyBuffer()[2], quint8(chunk[2])); // replaced, not cleared
    }

    void timerTicksFromCreation() {
        ReplyWait wait;
        QCOMPARE(wait.tmrSerialOverTime->objectName(), QStringLiteral("tmrSerialOverTime"));
        QCOMPARE(wait.tmrSerialOverTime->interval(), 100);
        QVERIFY(wait.tmrSerialOverTime->isActive());
        QVERIFY(!wait.tmrSerialOverTime->isSingleShot());
    }

    // The real passes: other handlers run during the wait, and a chunk ends it.
    void realEventsDecideTheWait() {
        ReplyWait wait;
        bool otherHandlerRan = false;
        QTimer::singleShot(50, [&] { otherHandlerRan = true; });
        QTimer::singleShot(300, [&] { wait.cm1ReceiveData(QByteArray("\x00", 1)); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(wait.WaitForReply());
        QVERIFY(clock.elapsed() >= 250);
        QVERIFY(otherHandlerRan);
    }

    // The timer runs from creation, so the wait's first tick comes anywhere within 100 ms:
    // twenty ticks last between 1900 and 2000 ms. The 20 ms below that only absorb the
    // rounding of the clocks; a coarse timer, which may fire 5 % early, ends sooner. The upper
    // bound is no speed goal, only far enough to be sure the wait ends with its 20th tick.
    void realTimerRunsOutAfterTwentyTicks() {
        ReplyWait wait;
        QCOMPARE(wait.tmrSerialOverTime->timerType(), Qt::PreciseTimer);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!wait.WaitForReply());
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= 1880, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 2500, qPrintable(QString::number(elapsed)));
    }
};

QTEST_GUILESS_MAIN(TestReplyWait)
#include "tst_replywait.moc"
