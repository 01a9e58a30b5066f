#include "link/Comm.h"
#include "link/LineSession.h"
#include "support/Hex.h"
#include "support/PtyPair.h"
#include "support/ScriptedServer.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {

// The line events the component reports, as (kind, text).
class RecordingTap : public LineTap {
public:
    void record(Kind kind, QByteArrayView bytes) override {
        if (kind != Kind::Sent && kind != Kind::Received)
            events.append({kind, QString::fromUtf8(bytes)});
    }
    QList<QPair<Kind, QString>> events;
};

const QByteArray Frame = hexBytes("AA 55 03 64 00 01 00 00 18 18 AF");

// Waits, turning no event loop, until the component's thread has seen the line fail.
bool waitUntilFailed(TComm& comm) {
    const QDeadlineTimer deadline(5000);
    while (!comm.lineFailed() && !deadline.hasExpired())
        QThread::msleep(5);
    return comm.lineFailed();
}

using State = LineSession::State;

} // namespace

// The line's one owner: its state follows the line as it is, a loss is found by whoever next
// looks, the open runs in the background and can be given up.
class TestLineSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Whatever finds the failure first (a write, a look at the state, a switch), the line is
    // Lost before it returns, nothing more is taken, and the loss is told once, later.
    void failureFoundByTheNextCall_data() {
        QTest::addColumn<int>("call");
        QTest::newRow("a write") << 0;
        QTest::newRow("a look at the state") << 1;
        QTest::newRow("a speed switch") << 2;
    }
    void failureFoundByTheNextCall() {
        QFETCH(int, call);
        PtyPair pty;
        TComm comm;
        LineSession line(comm);
        line.open(pty.portName());
        QSignalSpy changed(&line, &LineSession::stateChanged);
        QSignalSpy lost(&line, &LineSession::lost);
        pty.hangUp();
        QVERIFY(waitUntilFailed(comm));
        if (call == 0)
            QVERIFY(!line.write(Frame));
        else if (call == 1)
            QVERIFY(!line.isOpen());
        else
            QCOMPARE(line.switchBaudRate(115200), 0u);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<State>(), State::Lost);
        QCOMPARE(int(line.loss().kind), int(LineLoss::Kind::HungUp));
        QVERIFY(!comm.isOpen());
        QVERIFY(line.lossUntold());
        QVERIFY(!line.write(Frame));
        QCOMPARE(lost.count(), 0); // told from the event loop
        QVERIFY(lost.wait(3000));
        QVERIFY(!line.lossUntold());
        QTest::qWait(200);
        QCOMPARE(lost.count(), 1);
        QCOMPARE(line.state(), State::Lost);
        line.close();
        QCOMPARE(line.state(), State::Closed);
    }

    // Watched, every read of the line is told as it came, with its time, before the chunk that
    // holds it; the chunks stay as they were. Not watched, nothing but the chunks.
    void arrivalsBesideTheChunks_data() {
        QTest::addColumn<bool>("watch");
        QTest::newRow("watched") << true;
        QTest::newRow("not watched") << false;
    }
    void arrivalsBesideTheChunks() {
        QFETCH(bool, watch);
        PtyPair pty;
        TComm comm;
        LineSession line(comm);
        line.setWatchArrivals(watch);
        line.open(pty.portName());
        QList<QPair<QByteArray, qint64>> arrivals;
        QByteArray told;   // the arrivals' bytes so far
        QByteArray chunks; // the chunks' bytes so far
        bool chunkAhead = false;
        connect(&line, &LineSession::arrived, this, [&](const QByteArray& bytes, qint64 ns) {
            arrivals.append({bytes, ns});
            told += bytes;
        });
        connect(&line, &LineSession::received, this, [&](const QByteArray& chunk) {
            chunks += chunk;
            chunkAhead = chunkAhead || (watch && !told.startsWith(chunks));
        });
        const qint64 first = TComm::SteadyNowNs();
        pty.write(QByteArray("\x01\x02", 2));
        if (watch)
            QVERIFY(QTest::qWaitFor([&] { return !arrivals.isEmpty(); }, 5000));
        const qint64 second = TComm::SteadyNowNs();
        pty.write(QByteArray("\xFF", 1));
        QVERIFY(QTest::qWaitFor([&] { return chunks.size() == 3; }, 5000));
        QCOMPARE(chunks, QByteArray("\x01\x02\xFF", 3));
        if (!watch) {
            QVERIFY(arrivals.isEmpty());
            return;
        }
        QVERIFY(!chunkAhead);
        QCOMPARE(told, chunks);
        QCOMPARE(arrivals.first().first, QByteArray("\x01\x02", 2));
        QVERIFY(arrivals.first().second >= first);
        QVERIFY(arrivals.last().second >= second);
        QVERIFY(arrivals.last().second <= TComm::SteadyNowNs());
    }

    // A close that finds the line failed leaves it Lost and tells it as any loss: the monitor
    // shows 设备断开, not a quiet close.
    void lossFoundByTheClose() {
        PtyPair pty;
        TComm comm;
        RecordingTap tap;
        comm.setTap(&tap);
        LineSession line(comm);
        line.open(pty.portName());
        QVERIFY(line.write(Frame));
        QSignalSpy lost(&line, &LineSession::lost);
        pty.hangUp();
        QVERIFY(waitUntilFailed(comm));
        line.close();
        QCOMPARE(line.state(), State::Lost);
        QVERIFY(lost.wait(3000));
        QCOMPARE(tap.events.last().first, LineTap::Kind::DeviceLost);
        for (const auto& [kind, text] : std::as_const(tap.events))
            QVERIFY2(kind != LineTap::Kind::Closed, qPrintable(text));
        comm.setTap(nullptr);
    }

    // A server that closes the connection as soon as the line is open, while frames go back to
    // back: however the run meets it (a write refused, the drain of the close), the line is
    // found Lost, with its reason, never quietly closed.
    void serverClosingAtOnceIsALoss() {
        ScriptedServer::Script script;
        script.closeWhenOpen = true;
        ScriptedServer server(script);
        for (int run = 0; run < 20; ++run) {
            TComm comm;
            LineSession line(comm);
            line.open(server.url());
            QSignalSpy changed(&line, &LineSession::stateChanged);
            int written = 0;
            for (int i = 0; i < 60; ++i)
                written += line.write(Frame);
            line.close();
            QVERIFY2(!changed.isEmpty() && changed.at(0).at(0).value<State>() == State::Lost,
                     qPrintable(QStringLiteral("run %1: %2 frames taken, then closed quietly")
                                    .arg(run)
                                    .arg(written)));
            QVERIFY2(line.loss().kind == LineLoss::Kind::ConnectionClosed,
                     qPrintable(QString::number(int(line.loss().kind)) + line.loss().systemText));
        }
    }

    // A short reply silence is for a device of this computer only: a network may split a
    // burst. A port behind a server refuses it, of either kind; a local one takes it.
    void replySilenceOnlyOnALocalDevice() {
        for (const auto kind : {ScriptedServer::Kind::Rfc2217, ScriptedServer::Kind::Raw}) {
            ScriptedServer::Script script;
            script.kind = kind;
            ScriptedServer server(script);
            TComm comm;
            LineSession line(comm);
            line.open(server.url());
            QVERIFY(line.isOpen());
            QVERIFY(!line.isLocalDevice());
            QVERIFY(!line.setReplySilence(20));
        }
        PtyPair pty;
        TComm comm;
        LineSession line(comm);
        QVERIFY(!line.setReplySilence(20)); // closed
        line.open(pty.portName());
        QVERIFY(line.isLocalDevice());
        QVERIFY(line.setReplySilence(20));
    }

    // A device is held by the device, not by its name: a second user under another name of
    // it is refused as held, root or not; once let go, it opens.
    void heldUnderAnyName_data() {
        QTest::addColumn<bool>("bySlavePath");
        QTest::newRow("the same link") << false;
        QTest::newRow("the device's own path") << true;
    }
    void heldUnderAnyName() {
        QFETCH(bool, bySlavePath);
        PtyPair pty;
        TComm first;
        LineSession holder(first);
        holder.open(pty.portName());
        TComm second;
        LineSession other(second);
        const QString name = bySlavePath ? pty.slavePath() : pty.portName();
        try {
            other.open(name);
            QFAIL("the second open went through");
        } catch (const CommError& e) {
            QVERIFY(e.hasFailure());
            QCOMPARE(e.failure().kind, OpenFailure::Held);
        }
        QCOMPARE(other.state(), State::Closed);
        QVERIFY(holder.write(Frame));
        QCOMPARE(pty.read(int(Frame.size())), Frame);
        holder.close();
        other.open(name);
        QVERIFY(other.isOpen());
    }

    // A network port opens in the background: at once in Opening, open once the server has
    // answered, told by opened(). Settings changed meanwhile reach the line once it is open.
    void openInTheBackground() {
        ScriptedServer::Script script;
        script.answerAfterMs = 500;
        ScriptedServer server(script);
        TComm comm;
        RecordingTap tap;
        comm.setTap(&tap);
        LineSession line(comm);
        QSignalSpy opened(&line, &LineSession::opened);
        QSignalSpy applied(&line, &LineSession::lineApplied);
        line.beginOpen(server.url());
        QCOMPARE(line.state(), State::Opening);
        QVERIFY(!line.write(Frame));
        line.setBaudRate(19200);
        QVERIFY(opened.wait(10000));
        QCOMPARE(line.state(), State::Open);
        QVERIFY(applied.wait(5000));
        QVERIFY(applied.at(0).at(1).value<ApplyResult>().ok);
        QCOMPARE(server.speedsAsked(), (QList<quint32>{9600, 19200}));
        QCOMPARE(tap.events.first().first, LineTap::Kind::Opened);
        QVERIFY2(tap.events.first().second.startsWith(server.url()),
                 qPrintable(tap.events.first().second));
        comm.setTap(nullptr);
    }

    // Closed while the server has not answered: given up at once, quietly (no opened(), no
    // openFailed()), the connection let go, a row for the monitor.
    void closeGivesTheOpenUp() {
        ScriptedServer::Script script;
        script.answerAfterMs = 60000;
        ScriptedServer server(script);
        TComm comm;
        RecordingTap tap;
        comm.setTap(&tap);
        LineSession line(comm);
        QSignalSpy opened(&line, &LineSession::opened);
        QSignalSpy failed(&line, &LineSession::openFailed);
        line.beginOpen(server.url());
        QVERIFY(QTest::qWaitFor([&] { return server.clientConnected(); }, 5000));
        line.close();
        QCOMPARE(line.state(), State::Closed);
        QVERIFY(QTest::qWaitFor([&] { return !server.clientConnected(); }, 5000));
        QCOMPARE(opened.count() + failed.count(), 0);
        QCOMPARE(tap.events.size(), 1);
        QCOMPARE(tap.events[0].first, LineTap::Kind::Closed);
        QCOMPARE(tap.events[0].second, server.url() + QStringLiteral(": open cancelled"));
        comm.setTap(nullptr);
    }

    // A failed open has its row too: what was asked for and why it did not open.
    void failedOpenHasItsRow() {
        ScriptedServer::Script script;
        script.binary = ScriptedServer::Binary::RefuseToTake;
        ScriptedServer server(script);
        TComm comm;
        RecordingTap tap;
        comm.setTap(&tap);
        LineSession line(comm);
        QSignalSpy failed(&line, &LineSession::openFailed);
        line.beginOpen(server.url());
        QVERIFY(failed.wait(10000));
        QCOMPARE(line.state(), State::Closed);
        QCOMPARE(tap.events.size(), 1);
        QCOMPARE(tap.events[0].first, LineTap::Kind::Opened);
        QVERIFY2(tap.events[0].second.startsWith(server.url() + QStringLiteral(": not opened: ")),
                 qPrintable(tap.events[0].second));
        QVERIFY(tap.events[0].second.contains(QLatin1String("binary mode")));
        comm.setTap(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestLineSession)
#include "tst_linesession.moc"
