#include "link/Comm.h"
#include "link/PortProbe.h"
#include "support/Hex.h"
#include "support/PtyPair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool write(TComm& comm, const QByteArray& bytes) {
    return comm.WriteBytes(reinterpret_cast<const quint8*>(bytes.constData()),
                           quint16(bytes.size()));
}

QString openFailure(TComm& comm, OpenFailure::Kind* kind = nullptr) {
    try {
        comm.OpenPort();
    } catch (const CommError& e) {
        if (kind)
            *kind = e.failure().kind;
        return QString::fromUtf8(e.what());
    }
    return {};
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Sets the line up as a UART is before anybody opens it: output flow control on, the
// system's default. Those are the settings put back at close, so an XOFF stays in force.
void startWithOutputFlowControl(const PtyPair& pty) {
    const int fd = ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    termios t{};
    QVERIFY(::tcgetattr(fd, &t) == 0);
    t.c_iflag |= IXON;
    QVERIFY(::tcsetattr(fd, TCSANOW, &t) == 0);
    ::close(fd);
}

// Collects chunks as the main thread receives them.
struct Chunks {
    explicit Chunks(TComm& comm)
        : spy(&comm, &TComm::OnReceiveData) {}
    QByteArray at(int i) const { return spy.at(i).at(0).toByteArray(); }
    QSignalSpy spy;
};

} // namespace

class TestComm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void portNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("COM1") << "COM1"
                              << "/dev/ttyS0";
        QTest::newRow("COM16") << "COM16"
                               << "/dev/ttyS15";
        QTest::newRow("lower case com") << "com3"
                                        << "/dev/ttyS2";
        QTest::newRow("device path") << "/dev/pts/7"
                                     << "/dev/pts/7";
        QTest::newRow("bare name") << "ttyUSB0"
                                   << "/dev/ttyUSB0";
        QTest::newRow("COM0 is no COM port") << "COM0"
                                             << "/dev/COM0";
        QTest::newRow("COM6x is no COM port") << "COM6x"
                                              << "/dev/COM6x";
        QTest::newRow("largest number") << "COM9223372036854775807"
                                        << "/dev/ttyS9223372036854775806";
        QTest::newRow("number too long to count") << "COM9223372036854775808"
                                                  << "/dev/COM9223372036854775808";
    }
    void portNames() {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QCOMPARE(DevicePathForPortName(name), path);
    }

    void designValues() {
        TComm comm;
        QCOMPARE(comm.CommName(), QStringLiteral("COM1"));
        QCOMPARE(comm.BaudRate(), 9600u);
        QCOMPARE(comm.ByteSize(), TByteSize::_8);
        QCOMPARE(comm.Parity(), TParity::None);
        QCOMPARE(comm.StopBits(), TStopBits::_1);
        QVERIFY(!comm.isOpen());
        QVERIFY(!write(comm, "x")); // nothing open
        comm.ClosePort();           // closing a closed port does nothing
    }

    void openAppliesTheLineSettings() {
        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        const termios t = pty.slaveSettings();
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(!(t.c_cflag & PARENB));
        QVERIFY(!(t.c_cflag & CSTOPB));
        QVERIFY(!(t.c_iflag & (IXON | IXOFF | IXANY))); // 0x11 and 0x13 are data
        QVERIFY(!(t.c_cflag & CRTSCTS));
        QVERIFY(!(t.c_lflag & (ICANON | ECHO | ISIG)));
        QVERIFY(!(t.c_oflag & OPOST));
        QCOMPARE(pty.slaveBaud(), 9600u);
    }

    // What is not a serial port fails with its own text; what is missing or held fails as a
    // port that cannot be opened. Either way the device and the reason follow.
    void openFailures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << "missing" << QString::fromLatin1(CommErrorText::OpenFailed);
        QTest::newRow("plain file")
            << "not-a-port" << QStringLiteral("File handle is not a comm handle ");
        QTest::newRow("folder") << "." << QStringLiteral("File handle is not a comm handle ");
        QTest::newRow("device that is no terminal")
            << "/dev/null" << QStringLiteral("File handle is not a comm handle ");
    }
    void openFailures() {
        QFETCH(QString, name);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("not-a-port")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();

        TComm comm;
        const QString path = name.startsWith(QLatin1Char('/')) ? name : dir.filePath(name);
        comm.setCommName(path);
        const QString text = openFailure(comm);
        QVERIFY2(text.startsWith(error + QLatin1Char('\n') + QDir::cleanPath(path)) ||
                     text.startsWith(error + QLatin1Char('\n') + path),
                 qPrintable(text));
        QVERIFY(!comm.isOpen());
        QVERIFY(!write(comm, "x"));
    }

    void openWhileHeld() {
        PtyPair pty;
        TComm comm;
        TComm holder;
        holder.setCommName(pty.portName());
        holder.OpenPort();
        comm.setCommName(pty.portName());
        OpenFailure::Kind kind = OpenFailure::Other;
        const QString held = openFailure(comm, &kind);
        QVERIFY2(held.startsWith(QString::fromLatin1(CommErrorText::OpenFailed) +
                                 QLatin1Char('\n') + pty.portName()),
                 qPrintable(held));
        QCOMPARE(kind, OpenFailure::Held);
        QCOMPARE(openFailure(holder), QStringLiteral("This serial port already opened"));
        QVERIFY(holder.isOpen()); // the failed second open left the first one alone
        QVERIFY(!comm.isOpen());

        holder.ClosePort();
        QCOMPARE(openFailure(comm), QString()); // free again
    }

    void writesLeaveInOrderAndUnchanged() {
        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        QByteArray expected;
        for (int i = 0; i < 300; ++i) {
            // XON and XOFF inside a frame go out as they are.
            const QByteArray piece = QByteArray::number(i) + hexBytes("11 13 00 FF") + ';';
            QVERIFY(write(comm, piece));
            expected += piece;
        }
        QCOMPARE(pty.read(int(expected.size())), expected);
        QVERIFY(!comm.WriteBytes(reinterpret_cast<const quint8*>("x"), 0));
    }

    void writesGoOutWhileTheMainThreadSleeps() {
        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        const QByteArray frame = hexBytes("AA 55 03 64 00 01 00 00 18 18 AF");
        QVERIFY(write(comm, frame));
        // This thread blocks in poll() from here on and processes no event.
        QVERIFY(pty.waitReadable(5000));
        QCOMPARE(pty.read(int(frame.size()), 5000), frame);
    }

    void chunks() {
        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        Chunks got(comm);

        pty.write(hexBytes("00 01 02"));
        QVERIFY(got.spy.wait(3000));
        QCOMPARE(got.spy.count(), 1);
        QCOMPARE(got.at(0), hexBytes("00 01 02"));

        // The silence after "a" ends its chunk; "b" starts the next one.
        got.spy.clear();
        pty.write("a");
        QVERIFY(got.spy.wait(3000));
        pty.write("b");
        QTRY_COMPARE_WITH_TIMEOUT(got.spy.count(), 2, 3000);
        QCOMPARE(got.at(0), QByteArray("a"));
        QCOMPARE(got.at(1), QByteArray("b"));

        got.spy.clear();
        const QByteArray burst(300, 'x');
        pty.write(burst);
        QVERIFY(got.spy.wait(3000));
        QTest::qWait(300);
        QCOMPARE(got.spy.count(), 1);
        QCOMPARE(got.at(0), burst);
    }

    // Bytes 10 ms apart belong to one chunk; it ends only after 100 ms without a byte. The
    // gaps are a tenth of the rule so that a busy machine does not stretch them to it. An
    // attempt in which this thread was held up for half the rule between two bytes shows
    // nothing about the rule: it is made again.
    void bytesWithShortGapsGatherIntoOneChunk() {
        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        Chunks got(comm);

        for (int attempt = 0; attempt < 10; ++attempt) {
            got.spy.clear();
            QElapsedTimer clock;
            clock.start();
            qint64 longestGap = 0; // no less than any gap between two bytes on the line
            qint64 lastWrite = clock.elapsed();
            pty.write("a");
            for (const char* next : {"b", "c"}) {
                QThread::msleep(10);
                const qint64 thisWrite = clock.elapsed();
                pty.write(next);
                longestGap = std::max(longestGap, clock.elapsed() - lastWrite);
                lastWrite = thisWrite;
            }
            QVERIFY(got.spy.wait(3000));
            // Counted from before the last byte went: never less than the silence that ended
            // the chunk, however late this thread sees it.
            const qint64 quiet = clock.elapsed() - lastWrite;
            QTest::qWait(300);
            if (longestGap >= TComm::ReadIntervalTimeoutMs / 2)
                continue;
            QCOMPARE(got.spy.count(), 1);
            QCOMPARE(got.at(0), QByteArray("abc"));
            const QString late = QStringLiteral("chunk ended %1 ms after its last byte");
            QVERIFY2(quiet >= 90, qPrintable(late.arg(quiet)));
            return;
        }
        QSKIP("this thread never wrote three bytes within half the rule's time");
    }

    // A download may end chunks at a shorter silence: a pause longer than it ends the chunk,
    // which says so to the main thread and to the tap, no sooner than that silence after its
    // last byte; 0 gives the line its own 100 ms again. Only an open port takes it.
    void shortSilenceEndsChunksSooner() {
        struct Tap : LineTap {
            void record(Kind, QByteArrayView) override {}
            void recordReceived(QByteArrayView, qint64, bool shortSilence) override {
                marks << shortSilence;
            }
            QList<bool> marks;
        } tap;
        PtyPair pty;
        TComm comm;
        QVERIFY(!comm.setReplySilenceMs(20)); // nothing open
        comm.setTap(&tap);
        comm.setCommName(pty.portName());
        comm.OpenPort();
        QVERIFY(comm.isLocalDevice());
        QVERIFY(!comm.setReplySilenceMs(-1));
        QVERIFY(!comm.setReplySilenceMs(TComm::ReadIntervalTimeoutMs + 1));
        QVERIFY(comm.setReplySilenceMs(20));
        QList<bool> marks;
        connect(&comm, &TComm::OnReceiveData, this, [&] { marks << comm.chunkShortSilence(); });
        Chunks got(comm);

        QElapsedTimer clock;
        clock.start();
        pty.write("ab");
        QVERIFY(got.spy.wait(3000));
        const qint64 quiet = clock.elapsed();
        QVERIFY2(quiet >= 18, qPrintable(QStringLiteral("chunk ended after %1 ms").arg(quiet)));
        QThread::msleep(40); // twice the silence, far below the line's own
        pty.write("c");
        QTRY_COMPARE_WITH_TIMEOUT(got.spy.count(), 2, 3000);
        QCOMPARE(got.at(0), QByteArray("ab"));
        QCOMPARE(got.at(1), QByteArray("c"));
        QCOMPARE(marks, (QList<bool>{true, true}));
        QCOMPARE(tap.marks, marks);

        // The line's own silence again: the same pause no longer ends a chunk. An attempt in
        // which this thread was held up towards that silence shows nothing: it is made again.
        QVERIFY(comm.setReplySilenceMs(0));
        for (int attempt = 0; attempt < 10; ++attempt) {
            got.spy.clear();
            marks.clear();
            clock.restart();
            pty.write("d");
            QThread::msleep(40);
            pty.write("e");
            const qint64 gap = clock.elapsed();
            QVERIFY(got.spy.wait(3000));
            QTest::qWait(150);
            if (gap >= TComm::ReadIntervalTimeoutMs / 2)
                continue;
            QCOMPARE(got.spy.count(), 1);
            QCOMPARE(got.at(0), QByteArray("de"));
            QCOMPARE(marks, QList<bool>{false});
            comm.setTap(nullptr);
            return;
        }
        QSKIP("this thread never wrote two bytes within half the line's silence");
    }

    void longBurstSplitsAt2048() {
        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        Chunks got(comm);
        QByteArray burst(5000, '\0');
        for (int i = 0; i < burst.size(); ++i)
            burst[i] = char('a' + i % 26);
        pty.write(burst);
        QTRY_COMPARE_WITH_TIMEOUT(got.spy.count(), 3, 5000);
        QCOMPARE(got.at(0).size(), 2048);
        QCOMPARE(got.at(1).size(), 2048);
        QCOMPARE(got.at(0) + got.at(1) + got.at(2), burst);
    }

    void closeDropsUndeliveredChunks() {
        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        Chunks got(comm);
        pty.write("late");
        QThread::msleep(250); // the chunk is complete and on its way, not yet delivered
        comm.ClosePort();
        QTest::qWait(300);
        QCOMPARE(got.spy.count(), 0);
    }

    // The line carries every byte value: 0x13 and 0x11 from the board are received like any
    // other byte and never hold the tool's output, also on a device whose last user left
    // software flow control on.
    void binarySafeLine() {
        PtyPair pty;
        startWithOutputFlowControl(pty);
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        Chunks got(comm);
        pty.write(hexBytes("07 13 11 00 03"));
        QVERIFY(got.spy.wait(3000));
        QCOMPARE(got.at(0), hexBytes("07 13 11 00 03"));

        QVERIFY(write(comm, hexBytes("AA 13 11 AF")));
        QCOMPARE(pty.read(4), hexBytes("AA 13 11 AF"));
        pty.write(hexBytes("13"));
        QVERIFY(got.spy.wait(3000));
        QCOMPARE(got.at(1), hexBytes("13"));
        QVERIFY(write(comm, "after XOFF"));
        QCOMPARE(pty.read(10), QByteArray("after XOFF"));

        comm.ClosePort();
        comm.OpenPort();
        QVERIFY(write(comm, "fresh"));
        QCOMPARE(pty.readUntilQuiet(300), QByteArray("fresh"));
    }

    // Speed and data bits reach an open port behind what was written before, with the whole
    // line; parity waits for the next application. A pseudo terminal keeps 8 data bits and
    // drops the parity bit, but its odd and mark/space flags show which parity it was given.
    // deviceLine() runs behind the queued changes, so once it answers they have been made.
    void lineChangesReachAnOpenPort() {
        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        const auto flags = [&] {
            comm.deviceLine();
            return pty.slaveSettings().c_cflag & (PARODD | CMSPAR);
        };

        comm.setBaudRate(115200);
        QCOMPARE(comm.deviceLine().baud, 115200u);
        QCOMPARE(pty.slaveBaud(), 115200u);
        comm.setBaudRate(14400); // no platform constant: the custom-speed path
        QCOMPARE(comm.deviceLine().baud, 14400u);
        QCOMPARE(pty.slaveBaud(), 14400u);

        comm.setParity(TParity::Odd); // stored only
        QCOMPARE(flags(), tcflag_t(0));
        comm.setByteSize(TByteSize::_7); // the whole line at once, the stored parity with it
        QCOMPARE(flags(), tcflag_t(PARODD));
        QCOMPARE(pty.slaveBaud(), 14400u);

        comm.setParity(TParity::Space);
        comm.setByteSize(TByteSize::_7); // the same values again change nothing
        comm.setBaudRate(14400);
        QCOMPARE(flags(), tcflag_t(PARODD));

        comm.ClosePort();
        QCOMPARE(comm.deviceLine().baud, 0u);
        comm.OpenPort();
        QCOMPARE(flags(), tcflag_t(CMSPAR));
        QCOMPARE(pty.slaveBaud(), 14400u);
        QCOMPARE(comm.deviceLine().baud, 14400u);
    }

    // What was written leaves the line before its speed changes or it closes: at 1200 baud
    // a 22-byte frame needs 200 ms on the wire, and the line keeps its speed, and stays open,
    // at least that long. Only a lower bound: nothing here asks the tool to be quick.
    void bytesLeaveBeforeTheLineChanges_data() {
        QTest::addColumn<bool>("close");
        QTest::newRow("speed switch") << false;
        QTest::newRow("close") << true;
    }
    void bytesLeaveBeforeTheLineChanges() {
        QFETCH(bool, close);
        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.setBaudRate(1200);
        comm.OpenPort();
        const QByteArray frame(22, '\x5A');
        const qint64 wireMs = frame.size() * 11 * 1000 / 1200;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(write(comm, frame));
        if (close) {
            comm.ClosePort();
            QVERIFY2(clock.elapsed() >= wireMs, qPrintable(QString::number(clock.elapsed())));
        } else {
            QSignalSpy applied(&comm, &TComm::OnLineApplied);
            const quint64 id = comm.SwitchBaudRate(115200);
            QVERIFY(id != 0);
            QCOMPARE(pty.slaveBaud(), 1200u); // at once: still the old speed
            QVERIFY(applied.wait(3000));
            QVERIFY2(clock.elapsed() >= wireMs, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(applied[0][0].toULongLong(), id);
            QVERIFY(applied[0][1].value<ApplyResult>().ok);
            QCOMPARE(pty.slaveBaud(), 115200u);
        }
        QCOMPARE(pty.read(frame.size()), frame);
    }

    // A switch drops what the far end sent before it, also bytes not yet made into a chunk;
    // what comes after it is delivered.
    void switchDropsWhatCameBefore() {
        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        Chunks got(comm);
        // A full chunk goes at once; the rest of the same write stays in the chunk being
        // gathered, which ends only after 100 ms of silence.
        const QByteArray full(TComm::ChunkLimit, 'o');
        pty.write(full + "old");
        QVERIFY(got.spy.wait(10000));
        // Read by the component, and no event loop from here to the switch: whenever its
        // chunk ends, it is never handed on before the switch.
        const QDeadlineTimer deadline(10000);
        while (pty.slaveUnread() != 0 && !deadline.hasExpired())
            QThread::msleep(1);
        QCOMPARE(pty.slaveUnread(), 0);
        QSignalSpy applied(&comm, &TComm::OnLineApplied);
        comm.SwitchBaudRate(115200);
        QVERIFY(applied.wait(10000));
        pty.write("new");
        QTRY_COMPARE_WITH_TIMEOUT(got.spy.count(), 2, 10000);
        QTest::qWait(200);
        QCOMPARE(got.spy.count(), 2);
        QCOMPARE(got.at(0), full);
        QCOMPARE(got.at(1), QByteArray("new"));
    }

    // Bytes dropped between the system saying "readable" and the component's read leave the
    // read with nothing: that is no failure of the device, however often it happens.
    void discardRacingAReadIsNoLoss() {
        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        QSignalSpy lost(&comm, &TComm::OnDeviceLost);
        for (int i = 0; i < 500 && lost.isEmpty(); ++i) {
            pty.write("x");
            comm.discardReceived();
            if (i % 50 == 0)
                QTest::qWait(1);
        }
        const bool wrote = write(comm, "still here");
        QVERIFY2(lost.isEmpty(),
                 lost.isEmpty() ? ""
                                : qPrintable(LineLossText(lost.at(0).at(0).value<LineLoss>())));
        QVERIFY(wrote);
        QCOMPARE(pty.read(10), QByteArray("still here"));
        Chunks got(comm);
        pty.write("back");
        QVERIFY(got.spy.wait(10000));
        QCOMPARE(got.at(got.spy.count() - 1), QByteArray("back"));
        QVERIFY(lost.isEmpty());
        QVERIFY(comm.isOpen());
    }

    // Each parity reaches the device as itself and is reported back as itself; the box lists
    // Even before Odd, the component's values run Odd before Even.
    void parityReachesTheDevice_data() {
        QTest::addColumn<TParity>("parity");
        QTest::addColumn<QSerialPort::Parity>("serial");
        QTest::addColumn<tcflag_t>("flags"); // what a pseudo terminal keeps of it
        QTest::newRow("None") << TParity::None << QSerialPort::NoParity << tcflag_t(0);
        QTest::newRow("Odd") << TParity::Odd << QSerialPort::OddParity << tcflag_t(PARODD);
        QTest::newRow("Even") << TParity::Even << QSerialPort::EvenParity << tcflag_t(0);
        QTest::newRow("Mark") << TParity::Mark << QSerialPort::MarkParity
                              << tcflag_t(PARODD | CMSPAR);
        QTest::newRow("Space") << TParity::Space << QSerialPort::SpaceParity << tcflag_t(CMSPAR);
    }
    void parityReachesTheDevice() {
        QFETCH(TParity, parity);
        QFETCH(QSerialPort::Parity, serial);
        QFETCH(tcflag_t, flags);
        QCOMPARE(SerialParity(parity), serial);
        QCOMPARE(ParityFromSerial(serial), parity);

        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.setParity(parity);
        comm.OpenPort();
        QCOMPARE(pty.slaveSettings().c_cflag & (PARODD | CMSPAR), flags);
    }

    // A pseudo terminal keeps 8 data bits whatever it is asked, so here the table is all
    // there is to see of the mapping.
    void dataBitsInSerialTerms_data() {
        QTest::addColumn<TByteSize>("size");
        QTest::addColumn<QSerialPort::DataBits>("bits");
        QTest::newRow("5") << TByteSize::_5 << QSerialPort::Data5;
        QTest::newRow("6") << TByteSize::_6 << QSerialPort::Data6;
        QTest::newRow("7") << TByteSize::_7 << QSerialPort::Data7;
        QTest::newRow("8") << TByteSize::_8 << QSerialPort::Data8;
    }
    void dataBitsInSerialTerms() {
        QFETCH(TByteSize, size);
        QFETCH(QSerialPort::DataBits, bits);
        QCOMPARE(SerialDataBits(size), bits);
    }

    // The far end goes while the port is open: the component closes the device itself and
    // says so once, idle or sending, with the true reason (a hang-up, never an errno some
    // earlier call left behind), and a device that is back opens again.
    void lostDeviceIsReportedOnceAndReopens_data() {
        QTest::addColumn<bool>("sending");
        QTest::newRow("idle") << false;
        QTest::newRow("while sending") << true;
    }
    void lostDeviceIsReportedOnceAndReopens() {
        QFETCH(bool, sending);
        auto pty = std::make_unique<PtyPair>();
        TComm comm;
        comm.setCommName(pty->portName());
        comm.OpenPort();
        Chunks got(comm);
        QSignalSpy lost(&comm, &TComm::OnDeviceLost);
        pty->write("last");
        QVERIFY(got.spy.wait(3000));
        pty->hangUp();
        if (sending) {
            for (int i = 0; i < 200; ++i)
                write(comm, "into the void");
        }
        // Found by a write, the loss is told before the write returns; otherwise soon after.
        QVERIFY(!lost.isEmpty() || lost.wait(10000));
        const LineLoss loss = lost.at(0).at(0).value<LineLoss>();
        QCOMPARE(int(loss.kind), int(LineLoss::Kind::HungUp));
        QCOMPARE(loss.errorCode, 0);
        QVERIFY(!comm.isOpen());
        QVERIFY(!write(comm, "x")); // nothing is taken for a device that is gone

        const double before = cpuSeconds();
        QTest::qWait(1000);
        const double used = cpuSeconds() - before;
        QVERIFY2(used < 0.5, qPrintable(QStringLiteral("%1 s of CPU in 1 s idle").arg(used)));
        QCOMPARE(lost.count(), 1);
        QCOMPARE(got.spy.count(), 1);

        pty = std::make_unique<PtyPair>();
        comm.setCommName(pty->portName());
        comm.OpenPort();
        QVERIFY(write(comm, "back"));
        QCOMPARE(pty->read(4), QByteArray("back"));
        pty->write("ok");
        QVERIFY(got.spy.wait(3000));
        QCOMPARE(got.at(1), QByteArray("ok"));
        QCOMPARE(lost.count(), 1);
    }

    // Closing a port whose loss is still on its way: the close tells the loss, once, as any
    // loss (what was written may not have left), and the port opened since is not touched.
    void lossFoundByTheCloseIsToldOnce() {
        auto pty = std::make_unique<PtyPair>();
        TComm comm;
        comm.setCommName(pty->portName());
        comm.OpenPort();
        QSignalSpy lost(&comm, &TComm::OnDeviceLost);
        pty->hangUp();
        const QDeadlineTimer deadline(5000);
        while (!comm.lineFailed() && !deadline.hasExpired())
            QThread::msleep(5); // no event loop: the worker has seen it, this thread has not
        QVERIFY(comm.lineFailed());
        comm.ClosePort();
        QCOMPARE(lost.count(), 1);
        QCOMPARE(int(lost.at(0).at(0).value<LineLoss>().kind), int(LineLoss::Kind::HungUp));
        QVERIFY(!comm.isOpen());
        pty = std::make_unique<PtyPair>();
        comm.setCommName(pty->portName());
        comm.OpenPort();
        QTest::qWait(300); // the old worker's word, still queued, would arrive meanwhile
        QVERIFY(comm.isOpen());
        QCOMPARE(lost.count(), 1);
        QVERIFY(write(comm, "still open"));
        QCOMPARE(pty->read(10), QByteArray("still open"));
    }

    // A failure the worker has seen is the main thread's at the next write: refused, the port
    // closed and the loss told before the write returns, not after a trip through the queue.
    void writeAfterAFailureFindsIt() {
        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        QSignalSpy lost(&comm, &TComm::OnDeviceLost);
        pty.hangUp();
        const QDeadlineTimer deadline(5000);
        while (!comm.lineFailed() && !deadline.hasExpired())
            QThread::msleep(5);
        QVERIFY(comm.lineFailed());
        QVERIFY(!write(comm, "x"));
        QCOMPARE(lost.count(), 1);
        QVERIFY(!comm.isOpen());
        QCOMPARE(comm.SwitchBaudRate(115200), 0u);
        QTest::qWait(300);
        QCOMPARE(lost.count(), 1);
    }

    // The start-up probe lists what opens, in order, and leaves the last name tried.
    void probeListsWhatOpens() {
        PtyPair present;
        PtyPair alsoPresent;
        PtyPair held;
        TComm holder;
        holder.setCommName(held.portName());
        holder.OpenPort();
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("ttyGone"));

        TComm comm;
        const QStringList names{present.portName(), missing, held.portName(),
                                alsoPresent.portName()};
        QCOMPARE(ProbePorts(comm, names),
                 (QStringList{present.portName(), alsoPresent.portName()}));
        QCOMPARE(comm.CommName(), alsoPresent.portName());
        QVERIFY(!comm.isOpen());
        QVERIFY(holder.isOpen());
        QCOMPARE(ComPortNames().size(), 16);
        QCOMPARE(ComPortNames().first(), QStringLiteral("COM1"));
        QCOMPARE(ComPortNames().last(), QStringLiteral("COM16"));
    }

    // Behind COM1 to COM16 the list shows every other serial device once, by the name the
    // port box accepts, numbers in order, with what the system says of it. COM1 to COM16 stand
    // for ttyS0 to ttyS15 only: ttyS16 and up are listed like any adapter.
    void otherPortsListed() {
        const QList<SystemPort> system{
            {QStringLiteral("ttyUSB10"), QStringLiteral("/dev/ttyUSB10"), {}, {}, {}},
            {QStringLiteral("ttyS0"), QStringLiteral("/dev/ttyS0"), {}, {}, {}},
            {QStringLiteral("ttyUSB2"), QStringLiteral("/dev/ttyUSB2"),
             QStringLiteral("USB-Serial Controller"), QStringLiteral("Prolific"),
             QStringLiteral("A1B2")},
            {QStringLiteral("ttyACM0"),
             QStringLiteral("/dev/ttyACM0"),
             QStringLiteral(" "),
             {},
             {}},
            {QStringLiteral("ttyUSB2"), QStringLiteral("/dev/ttyUSB2"), {}, {}, {}},
            {QStringLiteral("ttyS17"), QStringLiteral("/dev/ttyS17"), {}, {}, {}},
            {QStringLiteral("ttyS15"), QStringLiteral("/dev/ttyS15"), {}, {}, {}},
            {QStringLiteral("ttyS16"), QStringLiteral("/dev/ttyS16"), {}, {}, {}},
            {QStringLiteral("ttyS9"), QStringLiteral("/dev/ttyS9"), {}, {}, {}},
            {QStringLiteral("ttyS160"), QStringLiteral("/dev/ttyS160"), {}, {}, {}},
        };
        const QList<SystemPort> listed = OtherPorts(system);
        QStringList names;
        for (const SystemPort& p : listed)
            names << p.name;
        QCOMPARE(names, (QStringList{QStringLiteral("ttyACM0"), QStringLiteral("ttyS16"),
                                     QStringLiteral("ttyS17"), QStringLiteral("ttyS160"),
                                     QStringLiteral("ttyUSB2"), QStringLiteral("ttyUSB10")}));
        // The first of two with one name is kept, with all the system says of it.
        QCOMPARE(listed[4], system[2]);
        QCOMPARE(listed[0], system[3]);
    }
};

QTEST_GUILESS_MAIN(TestComm)
#include "tst_comm.moc"
