#include "link/Comm.h"
#include "support/Hex.h"
#include "support/PtyPair.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool write(TComm& comm, const QByteArray& bytes) {
    return comm.WriteBytes(reinterpret_cast<const quint8*>(bytes.constData()),
                           quint16(bytes.size()));
}

QString openFailure(TComm& comm) {
    try {
        comm.OpenPort();
    } catch (const CommError& e) {
        return QString::fromLatin1(e.what());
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
        QVERIFY(t.c_iflag & IXON);
        QVERIFY(t.c_iflag & IXOFF);
        QVERIFY(!(t.c_iflag & IXANY));
        QCOMPARE(int(t.c_cc[VSTART]), 0x11);
        QCOMPARE(int(t.c_cc[VSTOP]), 0x13);
        QVERIFY(!(t.c_lflag & (ICANON | ECHO | ISIG)));
        QVERIFY(!(t.c_oflag & OPOST));
        QCOMPARE(pty.slaveBaud(), 9600u);
    }

    // What is not a serial port fails with its own text; what is missing or held fails as a
    // port that cannot be opened.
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
        comm.setCommName(name.startsWith(QLatin1Char('/')) ? name : dir.filePath(name));
        QCOMPARE(openFailure(comm), error);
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
        QCOMPARE(openFailure(comm), QString::fromLatin1(CommErrorText::OpenFailed));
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
        QThread::msleep(300); // no event processing on this thread
        QVERIFY(pty.waitReadable(0));
        QCOMPARE(pty.read(int(frame.size()), 1000), frame);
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

        got.spy.clear();
        pty.write("a");
        QThread::msleep(150);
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

    // Bytes 40 ms apart belong to one chunk; it ends only after 100 ms without a byte.
    void bytesWithShortGapsGatherIntoOneChunk() {
        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        Chunks got(comm);

        pty.write("a");
        QThread::msleep(40);
        pty.write("b");
        QThread::msleep(40);
        pty.write("c");
        QElapsedTimer sinceLastByte;
        sinceLastByte.start();
        QVERIFY(got.spy.wait(3000));
        const qint64 quiet = sinceLastByte.elapsed();
        QTest::qWait(300);
        QCOMPARE(got.spy.count(), 1);
        QCOMPARE(got.at(0), QByteArray("abc"));
        QVERIFY2(quiet >= 90,
                 qPrintable(QStringLiteral("chunk ended %1 ms after its last byte").arg(quiet)));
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

    // XOFF from the board holds our output; XON releases it; any other byte does not.
    // Bytes held when the port closes are discarded, and a reopened port sends again.
    void softwareFlowControlAndDiscardOnClose() {
        PtyPair pty;
        startWithOutputFlowControl(pty);
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        pty.write(hexBytes("13"));
        QTest::qWait(100);
        QVERIFY(write(comm, "held"));
        QVERIFY(!pty.waitReadable(300));
        pty.write("z");
        QVERIFY(!pty.waitReadable(300));
        pty.write(hexBytes("11"));
        QCOMPARE(pty.read(4), QByteArray("held"));

        pty.write(hexBytes("13"));
        QTest::qWait(100);
        QVERIFY(write(comm, "discarded"));
        QTest::qWait(100);
        comm.ClosePort();
        comm.OpenPort(); // the reopened port sends again, with no XON from the board
        QVERIFY(write(comm, "fresh"));
        QCOMPARE(pty.readUntilQuiet(300), QByteArray("fresh"));
    }

    // Speed and data bits reach an open port at once, with the whole line; parity waits for
    // the next application. A pseudo terminal keeps 8 data bits and drops the parity bit, but
    // its odd and mark/space flags show which parity it was given.
    void lineChangesReachAnOpenPort() {
        PtyPair pty;
        TComm comm;
        comm.setCommName(pty.portName());
        comm.OpenPort();
        const auto flags = [&pty] { return pty.slaveSettings().c_cflag & (PARODD | CMSPAR); };

        comm.setBaudRate(115200);
        QCOMPARE(pty.slaveBaud(), 115200u);
        QCOMPARE(comm.deviceLine().baud, 115200u);
        comm.setBaudRate(14400); // no platform constant: the custom-speed path
        QCOMPARE(pty.slaveBaud(), 14400u);
        QCOMPARE(comm.deviceLine().baud, 14400u);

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

    void vanishedDeviceGoesQuietAndReopens() {
        auto pty = std::make_unique<PtyPair>();
        TComm comm;
        comm.setCommName(pty->portName());
        comm.OpenPort();
        Chunks got(comm);
        pty->hangUp();

        const double before = cpuSeconds();
        for (int i = 0; i < 20; ++i) {
            QVERIFY(write(comm, "into the void")); // still queued, nothing reported
            QTest::qWait(50);
        }
        const double used = cpuSeconds() - before;
        QVERIFY2(used < 0.5, qPrintable(QStringLiteral("%1 s of CPU in 1 s idle").arg(used)));
        QCOMPARE(got.spy.count(), 0);

        comm.ClosePort();
        pty = std::make_unique<PtyPair>();
        comm.setCommName(pty->portName());
        comm.OpenPort();
        QVERIFY(write(comm, "back"));
        QCOMPARE(pty->read(4), QByteArray("back"));
        pty->write("ok");
        QVERIFY(got.spy.wait(3000));
        QCOMPARE(got.at(0), QByteArray("ok"));
    }
};

QTEST_GUILESS_MAIN(TestComm)
#include "tst_comm.moc"
