#include "BoardRig.h"

#include "app/SendLogGroup.h"
#include "protocol/Names.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

namespace {

// A code no button sends and the board gives no meaning: its data is free for the counter.
constexpr quint8 SoakCode = 0x3C;
constexpr int CounterBytes = 4;
constexpr qint64 FrameBytes = 11 + CounterBytes; // AA 55 03 64 00 code len(2) data CRC(2) AF

// 100000 unless LEDBENCH_SOAK_FRAMES says otherwise (a sanitizer build runs fewer).
int soakFrames() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("LEDBENCH_SOAK_FRAMES", &ok);
    return ok && n > 0 ? n : 100000;
}

QByteArray counterHex(quint32 n) {
    return QByteArray::number(n, 16).rightJustified(2 * CounterBytes, '0').toUpper();
}

// Checks the frames the board decodes against the counter they must carry, in order.
struct Sequence {
    void take(const vboard::BoardEvent& e) {
        const QByteArray& d = e.frame.data;
        quint32 got = 0;
        for (char c : d)
            got = got << 8 | quint8(c);
        const bool right = e.applied() && e.frame.isCommand() && e.frame.code == SoakCode &&
                           d.size() == CounterBytes && got == next;
        if (!right && firstWrong.isEmpty())
            firstWrong = QStringLiteral("frame %1 expected, got: %2").arg(next).arg(e.text);
        wrong += !right;
        ++next;
    }
    quint32 next = 0;
    qint64 wrong = 0;
    QString firstWrong;
};

} // namespace

// A long run of command frames through the command sender at 115200 baud: the board decodes
// every one, none lost, none corrupted, none out of order, and the send log has every line.
class TestE2eSoak : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyFrameArrivesInOrder() {
        const int frames = soakFrames();
        BoardRig rig;
        rig.keepEvents = false;
        rig.session().board().setHistoryLimit(0);
        Sequence sequence;
        connect(&rig.session(), &vboard::BoardSession::frameReceived, this,
                [&sequence](const vboard::BoardEvent& e) { sequence.take(e); });
        QVERIFY(rig.openPort(QStringLiteral("115200")));
        QCOMPARE(rig.port().peerSpeed(), 115200);

        CommandSender& sender = rig.window().sender();
        const QByteArray code = protocol::HexByte(SoakCode).toLatin1();
        QElapsedTimer time;
        time.start();
        for (int i = 0; i < frames; ++i) {
            sender.SendCommand(code, counterHex(quint32(i)));
            if (i % 100 == 99) // the log repaints and the board reads once per hundred
                QCoreApplication::processEvents();
        }
        const qint64 sentMs = time.elapsed();
        const vboard::Counters& c = rig.board().counters;
        QVERIFY2(rig.waitUntil([&] { return c.framesGood + c.framesMalformed >= frames; }),
                 qPrintable(QStringLiteral("the board stalled after %1 of %2 frames")
                                .arg(c.framesGood + c.framesMalformed)
                                .arg(frames)));
        QTest::qWait(200); // anything beyond the last frame, or a frame cut short, shows
        const qint64 totalMs = time.elapsed();

        QVERIFY2(sequence.firstWrong.isEmpty(), qPrintable(sequence.firstWrong));
        QCOMPARE(sequence.wrong, 0);
        QCOMPARE(sequence.next, quint32(frames));
        QCOMPARE(c.framesGood, qint64(frames));
        QCOMPARE(c.byCode[SoakCode], frames);
        QCOMPARE(c.framesMalformed, 0);
        QCOMPARE(c.noiseBytes, 0);
        QCOMPARE(c.lostBytes, 0);
        QCOMPARE(c.ignored, 0);
        QCOMPARE(c.bytes, frames * FrameBytes);

        QPlainTextEdit* log = rig.window().grpShowInfo->edtShowInfo;
        QCOMPARE(log->document()->blockCount(), frames + 1); // and the empty line after them
        const QString last = log->document()->findBlockByNumber(frames - 1).text();
        QVERIFY2(LoggedFrame(last).startsWith(QStringLiteral("AA55036400") +
                                              QString::fromLatin1(code) + QStringLiteral("0004") +
                                              QString::fromLatin1(counterHex(quint32(frames - 1)))),
                 qPrintable(last));
        QVERIFY(rig.tool().notices().notices.isEmpty());
        QVERIFY(rig.tool().notices().errors.isEmpty());

        qInfo("soak: %d frames, %lld bytes at 115200 baud in %lld ms (%lld ms sending), "
              "%.0f frames/s",
              frames, qlonglong(c.bytes), totalMs, sentMs,
              frames * 1000.0 / qMax<qint64>(totalMs, 1));
    }
};

QTEST_MAIN(TestE2eSoak)
#include "tst_e2e_soak.moc"
