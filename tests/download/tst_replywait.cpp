#include "download/ReplyWait.h"
#include "link/Comm.h"
#include "support/Hex.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

constexpr qint64 Ms = 1'000'000;

// A chunk as the serial component hands it on: its bytes and when its first byte arrived,
// in ms from the moment the frame was handed to the device.
struct Arrival {
    qint64 atMs;
    QByteArray hex;
};

// A step of a fast download as its reply waits see it, in ms from the first frame: a frame
// handed to the device (and when it can first have been answered: its wire time later), or a
// chunk arriving.
struct Step {
    enum Kind { Frame, Chunk } kind;
    qint64 atMs;
    qint64 answerableMs = 0; // Frame
    QByteArray hex = {};     // Chunk
};

} // namespace

Q_DECLARE_METATYPE(QList<Arrival>)
Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(ReplyWait::Outcome)
Q_DECLARE_METATYPE(QList<ReplyWait::Outcome>)

class TestReplyWait : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The first chunk that began within 2 s of the frame decides, whenever it is handed on: a
    // chunk is judged by when it arrived, not by when the main thread got round to it.
    void firstChunkInTimeDecides_data() {
        QTest::addColumn<QList<Arrival>>("chunks");
        QTest::addColumn<ReplyWait::Outcome>("outcome");
        QTest::addColumn<QByteArray>("kept");

        using O = ReplyWait::Outcome;
        QTest::newRow("00 at once") << QList<Arrival>{{5, "00"}} << O::Accepted << QByteArray("00");
        QTest::newRow("only the first byte counts")
            << QList<Arrival>{{40, "00FF01"}} << O::Accepted << QByteArray("00FF01");
        QTest::newRow("01 00 refused")
            << QList<Arrival>{{40, "0100"}} << O::Refused << QByteArray("0100");
        QTest::newRow("first chunk decides, a later 00 comes too late")
            << QList<Arrival>{{40, "01"}, {60, "00"}} << O::Refused << QByteArray("01");
        QTest::newRow("00 just inside the limit")
            << QList<Arrival>{{2000, "00"}} << O::Accepted << QByteArray("00");
        QTest::newRow("00 begun after the limit")
            << QList<Arrival>{{2001, "00"}} << O::NoReply << QByteArray("00");
        QTest::newRow("bytes from before the frame answer nothing")
            << QList<Arrival>{{-3, "01"}, {30, "00"}} << O::Accepted << QByteArray("00");
        QTest::newRow("an empty chunk is no answer")
            << QList<Arrival>{{10, ""}, {30, "00"}} << O::Accepted << QByteArray("00");
    }
    void firstChunkInTimeDecides() {
        QFETCH(QList<Arrival>, chunks);
        QFETCH(ReplyWait::Outcome, outcome);
        QFETCH(QByteArray, kept);
        ReplyWait wait;
        QSignalSpy decided(&wait, &ReplyWait::decided);
        // Sent long ago as the clock goes: the handler ran late, as under a busy main thread.
        const qint64 sent = TComm::SteadyNowNs() - 10'000 * Ms;
        wait.WaitForReply(sent);
        QCOMPARE(wait.ReplyTicksLeft(), ReplyWait::WaitTicks);
        for (const Arrival& a : chunks)
            wait.cm1ReceiveData(hexBytes(a.hex.constData()), sent + a.atMs * Ms);
        QCOMPARE(decided.size(), 1);
        QCOMPARE(decided[0][0].value<ReplyWait::Outcome>(), outcome);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(wait.ReplyBuffer()), wait.ReplyLength()),
                 hexBytes(kept.constData()));
        QVERIFY(!wait.isWaiting());
        QCOMPARE(wait.ReplyTicksLeft(), 0);
    }

    // At a short silence a reply is taken as soon as its burst ends, so what comes after it
    // and before the next frame can have been answered is a piece of it, never an answer:
    // whether it came before that frame went out or within its wire time after. The block
    // frames here take 12 ms on the wire.
    void piecesOfAReplyAreCaught_data() {
        QTest::addColumn<int>("silenceMs");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QList<ReplyWait::Outcome>>("outcomes");
        QTest::addColumn<QByteArray>("kept"); // of the last wait

        using O = ReplyWait::Outcome;
        const Step first{Step::Frame, 0, 12};
        const Step accepted{Step::Chunk, 13, 0, "00"};
        const Step next{Step::Frame, 40, 52};
        QTest::newRow("each reply one burst")
            << 20 << QList<Step>{first, accepted, next, {Step::Chunk, 53, 0, "00AA55"}}
            << QList<O>{O::Accepted, O::Accepted} << QByteArray("00AA55");
        QTest::newRow("a piece before the next frame went out")
            << 20 << QList<Step>{first, accepted, {Step::Chunk, 35, 0, "AA"}, next}
            << QList<O>{O::Accepted, O::InPieces} << QByteArray("AA");
        QTest::newRow("a piece sooner after the next frame than its wire time")
            << 20 << QList<Step>{first, accepted, next, {Step::Chunk, 47, 0, "AA55"}}
            << QList<O>{O::Accepted, O::InPieces} << QByteArray("AA55");
        QTest::newRow("a piece at once after the next frame, 00 as the answer would be")
            << 20 << QList<Step>{first, accepted, next, {Step::Chunk, 40, 0, "00"}}
            << QList<O>{O::Accepted, O::InPieces} << QByteArray("00");
        // Beyond that the option's limit: a piece that late passes for the answer.
        QTest::newRow("bytes once the next frame can have been answered are its answer")
            << 20 << QList<Step>{first, accepted, next, {Step::Chunk, 52, 0, "01"}}
            << QList<O>{O::Accepted, O::Refused} << QByteArray("01");
        QTest::newRow("a refusal leaves nothing to take apart")
            << 20
            << QList<Step>{first,
                           {Step::Chunk, 13, 0, "01"},
                           {Step::Chunk, 35, 0, "AA"},
                           next,
                           {Step::Chunk, 53, 0, "00"}}
            << QList<O>{O::Refused, O::Accepted} << QByteArray("00");
        QTest::newRow("the design's wait drops what came before its frame")
            << 0
            << QList<Step>{first,
                           accepted,
                           {Step::Chunk, 35, 0, "AA"},
                           next,
                           {Step::Chunk, 47, 0, "00"}}
            << QList<O>{O::Accepted, O::Accepted} << QByteArray("00");
    }
    void piecesOfAReplyAreCaught() {
        QFETCH(int, silenceMs);
        QFETCH(QList<Step>, steps);
        QFETCH(QList<ReplyWait::Outcome>, outcomes);
        QFETCH(QByteArray, kept);
        ReplyWait wait;
        wait.setShortSilence(silenceMs);
        QList<ReplyWait::Outcome> seen;
        connect(&wait, &ReplyWait::decided, this, [&](ReplyWait::Outcome o) { seen << o; });
        const qint64 start = TComm::SteadyNowNs() - 1000 * Ms;
        for (const Step& step : steps) {
            if (step.kind == Step::Frame)
                wait.WaitForReply(start + step.atMs * Ms, start + step.answerableMs * Ms);
            else
                wait.cm1ReceiveData(hexBytes(step.hex.constData()), start + step.atMs * Ms);
        }
        // A piece that came between two waits ends the next one from the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), outcomes.size(), 1000);
        QCOMPARE(seen, outcomes);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(wait.ReplyBuffer()), wait.ReplyLength()),
                 hexBytes(kept.constData()));
    }

    // The grace after the 2 s limit, for a reply begun just before it, follows the silence
    // that ends a reply: a wait begun 2.08 s ago is over at once with a 20 ms silence, and
    // still open with the line's own 100 ms.
    void graceFollowsTheSilence_data() {
        QTest::addColumn<int>("silenceMs");
        QTest::addColumn<bool>("over");
        QTest::newRow("20 ms") << 20 << true;
        QTest::newRow("the line's own") << 0 << false;
    }
    void graceFollowsTheSilence() {
        QFETCH(int, silenceMs);
        QFETCH(bool, over);
        ReplyWait wait;
        wait.setShortSilence(silenceMs);
        QSignalSpy decided(&wait, &ReplyWait::decided);
        wait.WaitForReply(TComm::SteadyNowNs() - (ReplyWait::WaitMs + 80) * Ms);
        QCoreApplication::processEvents();
        QCOMPARE(decided.size(), over ? 1 : 0);
        if (!over)
            QVERIFY(decided.wait(1000)); // and it does end
        QCOMPARE(decided[0][0].value<ReplyWait::Outcome>(), ReplyWait::Outcome::NoReply);
    }

    void chunksBetweenWaitsAreNoAnswer() {
        ReplyWait wait;
        QSignalSpy decided(&wait, &ReplyWait::decided);
        wait.cm1ReceiveData(hexBytes("00"), TComm::SteadyNowNs());
        QCOMPARE(decided.size(), 0);
        QCOMPARE(wait.ReplyLength(), 0);
        wait.WaitForReply(TComm::SteadyNowNs());
        wait.abort();
        wait.cm1ReceiveData(hexBytes("00"), TComm::SteadyNowNs());
        QCOMPARE(decided.size(), 0); // aborted: no outcome at all
    }

    void longChunkKeepsItsFirst255Bytes() {
        ReplyWait wait;
        QByteArray chunk(300, '\0');
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = char(i * 7);
        const qint64 now = TComm::SteadyNowNs();
        wait.WaitForReply(now);
        wait.cm1ReceiveData(chunk, now);
        QCOMPARE(wait.ReplyLength(), 255);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(wait.ReplyBuffer()), 255),
                 chunk.left(255));
    }

    // Idle ticks change nothing; a wait counts down from its first tick.
    void timerTicksFromCreation() {
        ReplyWait wait;
        QVERIFY(wait.tmrSerialOverTime->isActive());
        for (int i = 0; i < 5; ++i)
            wait.tmrSerialOverTimeTimer();
        QCOMPARE(wait.ReplyTicksLeft(), 0); // idle ticks change nothing
        wait.WaitForReply(TComm::SteadyNowNs());
        wait.tmrSerialOverTimeTimer();
        QCOMPARE(wait.ReplyTicksLeft(), ReplyWait::WaitTicks - 1);
    }

    // Without an answer the wait ends on its own, no sooner than 2 s after the frame plus the
    // 100 ms a chunk begun at the limit needs to be handed on. The upper bound is no speed
    // goal, only far enough to be sure it ends by itself.
    void silenceEndsWithNoReply() {
        ReplyWait wait;
        QSignalSpy decided(&wait, &ReplyWait::decided);
        QElapsedTimer clock;
        clock.start();
        wait.WaitForReply(TComm::SteadyNowNs());
        QVERIFY(decided.wait(4000));
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(decided[0][0].value<ReplyWait::Outcome>(), ReplyWait::Outcome::NoReply);
        QVERIFY2(elapsed >= ReplyWait::WaitMs + 100, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 3500, qPrintable(QString::number(elapsed)));
    }

    // A nested event loop (a modal dialog) held open past the limit changes nothing: the
    // answer that came in time was taken in time.
    void nestedLoopDoesNotMakeAnAnswerLate() {
        ReplyWait wait;
        QSignalSpy decided(&wait, &ReplyWait::decided);
        const qint64 sent = TComm::SteadyNowNs();
        wait.WaitForReply(sent);
        QTimer::singleShot(30, [&] { wait.cm1ReceiveData(hexBytes("00"), TComm::SteadyNowNs()); });
        QEventLoop dialog;
        QTimer::singleShot(2500, &dialog, &QEventLoop::quit);
        dialog.exec();
        QCOMPARE(decided.size(), 1);
        QCOMPARE(decided[0][0].value<ReplyWait::Outcome>(), ReplyWait::Outcome::Accepted);
    }
};

QTEST_GUILESS_MAIN(TestReplyWait)
#include "tst_replywait.moc"
