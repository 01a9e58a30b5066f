#include "BoardFrames.h"
#include "support/Hex.h"
#include "support/PtyPair.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

using boardtest::command;

// The real ledbench-board, headless on a pty, driven the way the tool drives a port.
class TestBoardProgram : public QObject {
    Q_OBJECT

    QProcess m_board;
    QStringList m_lines;
    QByteArray m_partial;

    // Waits until the board printed a line for which match() holds; returns it.
    QString waitForLine(const std::function<bool(const QString&)>& match, int ms = 5000) {
        QDeadlineTimer deadline(ms);
        qsizetype seen = 0;
        for (;;) {
            for (; seen < m_lines.size(); ++seen)
                if (match(m_lines[seen]))
                    return m_lines[seen];
            if (deadline.hasExpired() || !m_board.waitForReadyRead(int(deadline.remainingTime())))
                if (m_board.bytesAvailable() == 0)
                    return {};
            m_partial += m_board.readAllStandardOutput();
            qsizetype nl;
            while ((nl = m_partial.indexOf('\n')) >= 0) {
                m_lines << QString::fromUtf8(m_partial.left(nl));
                m_partial.remove(0, nl + 1);
            }
        }
    }
    QString waitForLine(const QString& exact) {
        return waitForLine([&](const QString& l) { return l == exact; });
    }

    static QByteArray reply(QSerialPort& port) {
        QByteArray got;
        while (got.isEmpty() && port.waitForReadyRead(3000))
            got += port.readAll();
        return got;
    }

    static bool openAt(QSerialPort& port, int baud) {
        port.setBaudRate(baud);
        port.setDataBits(QSerialPort::Data8);
        port.setParity(QSerialPort::NoParity);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::SoftwareControl); // as the tool opens its port
        return port.open(QIODevice::ReadWrite);
    }

    // Starts the board on the slave of `pty` as a serial device; false unless it said so.
    bool startOnDevice(const PtyPair& pty, const QStringList& options = {}) {
        m_board.start(
            QStringLiteral(BOARD_PROGRAM),
            QStringList{QStringLiteral("--headless"), QStringLiteral("--device"), pty.portName()} +
                options);
        return m_board.waitForStarted() &&
               !waitForLine(QStringLiteral("# device %1 at 9600 baud").arg(pty.portName()))
                    .isEmpty();
    }

private Q_SLOTS:
    void cleanup() {
        if (m_board.state() != QProcess::NotRunning) {
            m_board.terminate();
            m_board.waitForFinished(5000);
        }
        m_lines.clear();
        m_partial.clear();
    }

    void helpNamesTheOptions() {
        QProcess p;
        p.start(QStringLiteral(BOARD_PROGRAM), {QStringLiteral("--help")});
        QVERIFY(p.waitForFinished(10000));
        const QString help = QString::fromUtf8(p.readAllStandardOutput());
        for (const char* opt :
             {"--headless", "--link", "--device", "--refuse", "--silent", "--delay",
              "--answer-commands", "--answer", "--reply-bytes", "--reply-gap", "--no-pace"})
            QVERIFY2(help.contains(QLatin1String(opt)), opt);
    }

    void commandsAndADownloadOverThePty() {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("board"));
        m_board.start(QStringLiteral(BOARD_PROGRAM),
                      {QStringLiteral("--headless"), QStringLiteral("--link"), link,
                       QStringLiteral("--refuse"), QStringLiteral("3"), QStringLiteral("--delay"),
                       QStringLiteral("20")});
        QVERIFY(m_board.waitForStarted());
        const QString portLine = waitForLine(
            [](const QString& l) { return l.startsWith(QStringLiteral("# port /dev/")); });
        QVERIFY2(!portLine.isEmpty(), qPrintable(m_lines.join(QLatin1Char('\n'))));
        QVERIFY(
            !waitForLine(QStringLiteral("# link %1 -> %2").arg(link, portLine.mid(7))).isEmpty());

        QSerialPort tool;
        tool.setPortName(link);
        QVERIFY2(openAt(tool, 9600), qPrintable(tool.errorString()));
        tool.write(command("12", "01") +
                   command("25", "010100" + boardtest::hex(QStringLiteral("欢迎光临"))));
        QVERIFY(tool.waitForBytesWritten(1000));
        QVERIFY(!waitForLine(QStringLiteral("12 light green")).isEmpty());
        QVERIFY(
            !waitForLine(QStringLiteral("25 advertisement: line 1, red, \"欢迎光临\"")).isEmpty());

        // Download: 59 01 at 9600, then the port at 115200 as the tool's download switches it.
        tool.write(command("59", "01"));
        QVERIFY(tool.waitForBytesWritten(1000));
        QVERIFY(!waitForLine(QStringLiteral("# line speed 115200 baud")).isEmpty());
        tool.close();
        QVERIFY(openAt(tool, 115200));
        const QList<QByteArray> frames = boardtest::fileFrames(QStringLiteral("1.gif"), "GIF89");
        tool.write(frames[0]);
        QCOMPARE(spacedHex(reply(tool)), QByteArray("00"));
        tool.write(frames[1]);
        QCOMPARE(spacedHex(reply(tool)), QByteArray("00"));
        QVERIFY(!waitForLine(QStringLiteral("91 block 0: 5 bytes, \"1.gif\" 5 of 5 bytes, complete "
                                            "-> 00 after 20 ms"))
                     .isEmpty());
        tool.write(frames[0]); // download frame 3: refused as told
        QCOMPARE(spacedHex(reply(tool)), QByteArray("01"));
        QVERIFY(m_lines.filter(QStringLiteral("!!")).isEmpty());

        tool.close();
        m_board.terminate();
        QVERIFY(m_board.waitForFinished(5000));
        QCOMPARE(m_board.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_board.exitCode(), 0);
        QVERIFY(!QFileInfo(link).isSymLink()); // removed on the way out
    }

    // On its pty, where bytes arrive at once, the board answers a download frame no sooner
    // than that frame takes on a real line (a block: 139 bytes at 115200 baud, 12 ms), and a
    // reply told to come apart takes its gaps. Only lower bounds: this thread may read late.
    void repliesPacedAndShaped() {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("board"));
        m_board.start(QStringLiteral(BOARD_PROGRAM),
                      {QStringLiteral("--headless"), QStringLiteral("--link"), link,
                       QStringLiteral("--reply-bytes"), QStringLiteral("00AA55"),
                       QStringLiteral("--reply-gap"), QStringLiteral("25")});
        QVERIFY(m_board.waitForStarted());
        QVERIFY(!waitForLine([](const QString& l) {
                     return l.startsWith(QStringLiteral("# link "));
                 }).isEmpty());
        QSerialPort tool;
        tool.setPortName(link);
        QVERIFY2(openAt(tool, 9600), qPrintable(tool.errorString()));
        tool.write(command("59", "01"));
        QVERIFY(tool.waitForBytesWritten(1000));
        QVERIFY(!waitForLine(QStringLiteral("# line speed 115200 baud")).isEmpty());
        tool.close();
        QVERIFY(openAt(tool, 115200));

        const QList<QByteArray> frames =
            boardtest::fileFrames(QStringLiteral("a.bin"), QByteArray(300, 'x'));
        QElapsedTimer clock;
        clock.start();
        tool.write(frames[0]); // the header: 29 bytes, 2.5 ms
        QVERIFY(tool.waitForBytesWritten(1000));
        QCOMPARE(spacedHex(reply(tool)), QByteArray("00"));
        QByteArray rest;
        while (rest.size() < 2 && tool.waitForReadyRead(3000))
            rest += tool.readAll();
        QCOMPARE(spacedHex(rest), QByteArray("AA 55"));
        QVERIFY2(clock.elapsed() >= 2 + 2 * 25, qPrintable(QString::number(clock.elapsed())));

        clock.restart();
        tool.write(frames[1]); // block 0: 139 bytes
        QVERIFY(tool.waitForBytesWritten(1000));
        QCOMPARE(spacedHex(reply(tool)), QByteArray("00"));
        QVERIFY2(clock.elapsed() >= 12, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!waitForLine(QStringLiteral("91 block 0: 128 bytes, \"a.bin\" 128 of 300 bytes "
                                            "-> 00 AA 55, 25 ms apart"))
                     .isEmpty());
    }

    // --answer-commands puts the given bytes on the line after each command frame; a value
    // that is not pairs of hex digits is refused before the board starts.
    void answerCommandsOption() {
        PtyPair pty;
        QVERIFY(startOnDevice(pty, {QStringLiteral("--answer-commands"), QStringLiteral("4f 4B")}));
        pty.write(command("01"));
        QVERIFY(!waitForLine(QStringLiteral("01 query version -> 4F 4B")).isEmpty());
        QCOMPARE(pty.readUntilQuiet(300), QByteArray("OK"));
        m_board.terminate();
        QVERIFY(m_board.waitForFinished(5000));

        for (const char* bad : {"4", "0G", ""}) {
            QProcess p;
            p.start(QStringLiteral(BOARD_PROGRAM),
                    {QStringLiteral("--headless"), QStringLiteral("--answer-commands"),
                     QString::fromLatin1(bad)});
            QVERIFY(p.waitForFinished(10000));
            QCOMPARE(p.exitCode(), 2);
            QVERIFY2(p.readAllStandardError().contains("--answer-commands"), bad);
        }
    }

    // --answer answers one command code with its own bytes, beside --answer-commands for the
    // others; a malformed one, or a code given twice, is refused before the board starts.
    void answerOption() {
        PtyPair pty;
        QVERIFY(startOnDevice(pty, {QStringLiteral("--answer"), QStringLiteral("01=FF00FF"),
                                    QStringLiteral("--answer-commands"), QStringLiteral("00")}));
        pty.write(command("01"));
        QVERIFY(!waitForLine(QStringLiteral("01 query version -> FF 00 FF")).isEmpty());
        QCOMPARE(spacedHex(pty.read(3)), QByteArray("FF 00 FF"));
        pty.write(command("12", "01"));
        QVERIFY(!waitForLine(QStringLiteral("12 light green -> 00")).isEmpty());
        QCOMPARE(spacedHex(pty.read(1)), QByteArray("00"));
        m_board.terminate();
        QVERIFY(m_board.waitForFinished(5000));

        const QList<QStringList> bad{{QStringLiteral("01FF")},
                                     {QStringLiteral("01=00"), QStringLiteral("01=FF")}};
        for (const QStringList& values : bad) {
            QStringList args{QStringLiteral("--headless")};
            for (const QString& v : values)
                args << QStringLiteral("--answer") << v;
            QProcess p;
            p.start(QStringLiteral(BOARD_PROGRAM), args);
            QVERIFY(p.waitForFinished(10000));
            QCOMPARE(p.exitCode(), 2);
            QVERIFY2(p.readAllStandardError().startsWith("ledbench-board: --answer "),
                     qPrintable(values.join(QLatin1Char(' '))));
        }
    }

    // Attached to a serial device, here the slave of a pty whose master plays the tool's
    // adapter: what the master writes is decoded, and the replies come back to it.
    void deviceCarriesFramesBothWays() {
        PtyPair pty;
        QVERIFY(pty.isValid());
        QVERIFY2(startOnDevice(pty), qPrintable(m_lines.join(QLatin1Char('\n'))));
        pty.write(command("F0", "05"));
        QVERIFY(!waitForLine(QStringLiteral("F0 volume 5")).isEmpty());
        pty.write(boardtest::fileFrames(QStringLiteral("a.bin"), "abc")[0]);
        QCOMPARE(spacedHex(pty.read(1)), QByteArray("00"));
        QVERIFY(m_lines.filter(QStringLiteral("!!")).isEmpty());
    }

    // --silent 2: the first block goes unanswered, the frames before and after it get 00, so
    // the block sent again completes the file.
    void silentLeavesOneFrameUnanswered() {
        PtyPair pty;
        QVERIFY(pty.isValid());
        QVERIFY2(startOnDevice(pty, {QStringLiteral("--silent"), QStringLiteral("2")}),
                 qPrintable(m_lines.join(QLatin1Char('\n'))));
        QByteArray contents(200, '\0');
        for (int i = 0; i < contents.size(); ++i)
            contents[i] = char(i * 13 + 5);
        const QList<QByteArray> frames = boardtest::fileFrames(QStringLiteral("a.bin"), contents);
        QCOMPARE(frames.size(), 3);
        pty.write(command("59", "01"));
        QVERIFY(!waitForLine(QStringLiteral("# line speed 115200 baud")).isEmpty());

        pty.write(frames[0]);
        QCOMPARE(spacedHex(pty.read(1)), QByteArray("00"));
        pty.write(frames[1]);
        QVERIFY(!waitForLine(QStringLiteral("91 block 0: 128 bytes -> no reply (silent on download "
                                            "frame 2 as told)"))
                     .isEmpty());
        // The board writes a reply before it prints the frame's line.
        QVERIFY(!pty.waitReadable(50));
        pty.write(frames[1]);
        QCOMPARE(spacedHex(pty.read(1)), QByteArray("00"));
        pty.write(frames[2]);
        QCOMPARE(spacedHex(pty.read(1)), QByteArray("00"));
        QVERIFY(!waitForLine(QStringLiteral("91 block 1: 72 bytes, \"a.bin\" 200 of 200 bytes, "
                                            "complete -> 00"))
                     .isEmpty());
        QCOMPARE(pty.readUntilQuiet(100), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestBoardProgram)
#include "tst_boardprogram.moc"
