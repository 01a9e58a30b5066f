#include "capture/Capture.h"
#include "link/Comm.h"
#include "support/PtyPair.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Kind = LineTap::Kind;

const QByteArray VersionQuery = QByteArray::fromHex("AA550364000100001818AF");
// Block 0 of a download, three bytes.
const QByteArray Block = QByteArray::fromHex("AA550E1122334491000361626371");

} // namespace

// The serial component's tap writing a capture while the line runs, on a real pty.
class TestCaptureLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every record goes into the file as it happens, readable before the writer is closed;
    // a received chunk is timed by its first byte, which arrived at least the line's 100 ms
    // of silence before the chunk was handed on; a download frame's answer is marked so.
    void lineWrittenAsItRuns() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("run.pcapng"));
        capture::Writer writer;
        QString error;
        QVERIFY2(writer.open(path, QStringLiteral("ledbench-cli 1.2"), false, true, &error),
                 qPrintable(error));
        PtyPair pty;
        QVERIFY(pty.isValid());
        TComm comm;
        capture::Tap tap(&writer, pty.portName());
        comm.setTap(&tap);
        QSignalSpy received(&comm, &TComm::OnReceiveData);
        comm.setCommName(pty.portName());
        comm.OpenPort();

        QVERIFY(comm.WriteBytes(reinterpret_cast<const quint8*>(VersionQuery.constData()),
                                quint16(VersionQuery.size())));
        QCOMPARE(pty.read(int(VersionQuery.size())), VersionQuery);
        const qint64 answered = record::WallNowUs();
        pty.write("V1.2");
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
        const qint64 delivered = record::WallNowUs();
        QCOMPARE(int(tap.lastFlags()), 0);

        QVERIFY(comm.WriteBytes(reinterpret_cast<const quint8*>(Block.constData()),
                                quint16(Block.size())));
        QCOMPARE(pty.read(int(Block.size())), Block);
        pty.write(QByteArray(1, '\0'));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 10000);
        QCOMPARE(int(tap.lastFlags()), int(record::DownloadReply));

        // Read while the writer still has the file open, as after a crash.
        capture::Reader reader;
        QVERIFY(reader.open(path, &error));
        QList<capture::Record> records;
        capture::Record r;
        while (reader.next(&r))
            records << r;
        QCOMPARE(reader.error(), pcapng::Reader::Error::None);
        QCOMPARE(records.size(), 5);
        QCOMPARE(records[0].kind, Kind::Opened);
        QVERIFY(records[0].bytes.startsWith(pty.portName().toUtf8()));
        QCOMPARE(records[1].bytes, VersionQuery);
        QCOMPARE(records[2].kind, Kind::Received);
        QCOMPARE(records[2].bytes, QByteArray("V1.2"));
        QVERIFY2(records[2].wallUs >= answered - 2000,
                 qPrintable(QString::number(answered - records[2].wallUs)));
        QVERIFY2(records[2].wallUs <= delivered - 90'000,
                 qPrintable(QString::number(delivered - records[2].wallUs)));
        QCOMPARE(records[3].bytes, Block);
        QCOMPARE(records[4].bytes, QByteArray(1, '\0'));
        QCOMPARE(int(records[4].flags), int(record::DownloadReply));
        QCOMPARE(reader.ports(), QStringList{pty.portName()});

        comm.ClosePort();
        QVERIFY(writer.close());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        pcapng::Reader blocks(bytes);
        pcapng::Packet p;
        int packets = 0;
        while (blocks.next(&p))
            ++packets;
        QCOMPARE(packets, 6); // and the close
        QCOMPARE(blocks.interfaces().size(), 1);
        QCOMPARE(blocks.interfaces()[0].description, QString::fromUtf8(records[0].bytes));
    }
};

QTEST_MAIN(TestCaptureLine)
#include "tst_capture_line.moc"
