// The monitor's captures: 保存… as pcapng, 打开… into a window of its own.
#include "capture/Capture.h"
#include "capture/Loader.h"
#include "monitor/MonitorModel.h"
#include "monitor/MonitorWindow.h"
#include "monitor/Recorder.h"

#include "protocol/Codepage936.h"

#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

using Kind = LineTap::Kind;

const QByteArray VersionQuery = QByteArray::fromHex("AA550364000100001818AF");

// A session with a record of every kind, a download reply and a text in code page 936.
void recordSession(Recorder& r) {
    r.record(Kind::Opened, "COM1 (/dev/pts/3), 9600 baud, 8 data bits, parity none");
    r.record(Kind::Sent, VersionQuery);
    r.recordReceived(ToCp936(u"版本 V1.2"), record::SteadyNowNs() - 120'000'000);
    r.record(Kind::Sent, QByteArray::fromHex("AA550E1122334491000361626371"));
    r.record(Kind::Received, QByteArray(1, '\x01'));
    r.record(Kind::NoReply, "no reply within 2000 ms");
    r.record(Kind::SpeedChanged, "115200 -> 9600 baud");
    r.record(Kind::Sent, QByteArray::fromHex("AA550364000100000000AF"));
    r.record(Kind::DeviceLost, "the device hung up");
    r.record(Kind::Closed, "COM1");
}

QList<QStringList> rowsOf(MonitorWindow& w) {
    MonitorModel& m = w.model();
    m.sync();
    QList<QStringList> rows;
    for (int r = 0; r < m.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < MonitorModel::Columns; ++c)
            row << m.data(m.index(r, c)).toString();
        rows << row;
    }
    return rows;
}

// A window's messages, kept for the test instead of shown.
struct Messages {
    QStringList said;
    std::function<void(const QString&)> sink() {
        return [this](const QString& text) { said << text; };
    }
};

bool waitLoaded(MonitorWindow* w) {
    return QTest::qWaitFor([w] { return !w->isLoading(); }, 30000);
}

} // namespace

class TestMonitorCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Saved as pcapng and opened again, the rows are the same: time, direction, bytes,
    // meaning, events from their comments; the window is titled with the file's name.
    void savedAndOpenedShowsTheSameRows() {
        Recorder r;
        recordSession(r);
        MonitorWindow live(r);
        Messages messages;
        live.setMessageSink(messages.sink());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.pcapng"));
        QString error;
        QVERIFY2(live.saveTo(path, &error), qPrintable(error));

        MonitorWindow* file = live.openCapture(path);
        QVERIFY(file);
        QVERIFY(waitLoaded(file));
        QCOMPARE(file->windowTitle(), QStringLiteral("session.pcapng — 收发监视"));
        QCOMPARE(file->parentWidget(), &live);
        QVERIFY(file->isWindow());
        QVERIFY(!file->btnPause->isVisibleTo(file) && !file->btnClear->isVisibleTo(file));
        const QList<QStringList> rows = rowsOf(live);
        QCOMPARE(rowsOf(*file), rows);
        QCOMPARE(rows[2][MonitorModel::Meaning],
                 QStringLiteral(R"(B0 E6 B1 BE 20 56 31 2E 32  "版本 V1.2")"));
        QCOMPARE(rows[4][MonitorModel::Meaning], QStringLiteral("reply 01: refused"));
        QVERIFY(messages.said.isEmpty());

        // Only the rows shown are saved; a file saved again from the file's window is the same.
        live.chkEvents->setChecked(false);
        const QString sent = dir.filePath(QStringLiteral("data.pcapng"));
        QVERIFY(live.saveTo(sent, &error));
        MonitorWindow* data = live.openCapture(sent);
        QVERIFY(data && waitLoaded(data));
        QCOMPARE(rowsOf(*data), rowsOf(live));
        const QString again = dir.filePath(QStringLiteral("again.pcapng"));
        QVERIFY(file->saveTo(again, &error));
        MonitorWindow* third = file->openCapture(again);
        QVERIFY(third && waitLoaded(third));
        QCOMPARE(rowsOf(*third), rows);
        // The text form stays what it was.
        const QString text = dir.filePath(QStringLiteral("rows.txt"));
        QVERIFY(file->saveTo(text, &error));
        QFile t(text);
        QVERIFY(t.open(QIODevice::ReadOnly));
        QCOMPARE(t.readAll().count('\n'), rows.size());
    }

    // "打开…" asks for the file and opens it; the chooser's empty answer opens nothing.
    void openButton() {
        Recorder r;
        recordSession(r);
        MonitorWindow live(r);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.pcapng"));
        QVERIFY(live.saveTo(path));
        QString answer;
        live.setOpenPathChooser([&answer] { return answer; });
        live.btnOpen->click();
        QVERIFY(live.findChildren<MonitorWindow*>().isEmpty());
        answer = path;
        live.btnOpen->click();
        const QList<MonitorWindow*> opened = live.findChildren<MonitorWindow*>();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0]->capturePath(), path);
        QVERIFY(waitLoaded(opened[0]));
        QCOMPARE(opened[0]->model().rowCount(), int(r.size()));
        opened[0]->close(); // closed, it is gone
        QTRY_VERIFY(live.findChildren<MonitorWindow*>().isEmpty());
    }

    // A file that cannot be read as a capture is refused with a message naming it and what
    // is wrong; a file cut short, or broken further on, shows what comes before and says so.
    void damagedFiles_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("said");
        QTest::newRow("missing") << "missing" << false << 0 << "无法打开“none.pcapng”";
        QTest::newRow("text file") << "text" << false << 0 << "“t.pcapng”不是 pcapng 文件";
        QTest::newRow("empty") << "empty" << false << 0 << "不是 pcapng 文件";
        QTest::newRow("cut inside a block") << "cut" << true << 7 << "被截断";
        QTest::newRow("block over 16 MiB") << "huge" << true << 10 << "超过 16 MiB";
        QTest::newRow("broken length") << "broken" << true << 3 << "已损坏";
        QTest::newRow("another link type") << "ethernet" << true << 0 << "LINKTYPE_USER0";
    }
    void damagedFiles() {
        QFETCH(QString, kind);
        QFETCH(bool, opens);
        QFETCH(int, rows);
        QFETCH(QString, said);
        Recorder r;
        recordSession(r);
        MonitorWindow live(r);
        Messages messages;
        live.setMessageSink(messages.sink());
        QTemporaryDir dir;
        const QString good = dir.filePath(QStringLiteral("good.pcapng"));
        QVERIFY(live.saveTo(good));
        QFile g(good);
        QVERIFY(g.open(QIODevice::ReadOnly));
        const QByteArray bytes = g.readAll();
        // Where each block starts.
        QList<qsizetype> starts;
        for (qsizetype at = 0; at < bytes.size();
             at += qFromLittleEndian<quint32>(bytes.constData() + at + 4))
            starts << at;
        QString path = dir.filePath(QStringLiteral("t.pcapng"));
        QByteArray content;
        if (kind == QLatin1String("missing"))
            path = dir.filePath(QStringLiteral("none.pcapng"));
        else if (kind == QLatin1String("text"))
            content = "时间\t方向\n";
        else if (kind == QLatin1String("cut")) // SHB, IDB, 7 records, and half the 8th
            content = bytes.left(starts[9] + 10);
        else if (kind == QLatin1String("huge"))
            content = bytes + QByteArray::fromHex("0600000004000001") + QByteArray(8, '\0');
        else if (kind == QLatin1String("broken")) {
            content = bytes;
            qToLittleEndian(quint32(30), content.data() + starts[5] + 4);
        } else if (kind == QLatin1String("ethernet")) {
            content = bytes;
            qToLittleEndian(quint16(1), content.data() + starts[1] + 8);
        }
        if (kind != QLatin1String("missing")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        MonitorWindow* file = live.openCapture(path);
        QCOMPARE(file != nullptr, opens);
        if (file)
            QVERIFY(waitLoaded(file));
        QCOMPARE(messages.said.size(), 1);
        QVERIFY2(messages.said[0].contains(said), qPrintable(messages.said[0]));
        if (file) {
            QCOMPARE(file->model().rowCount(), rows);
            if (rows > 0)
                QVERIFY2(
                    messages.said[0].contains(QStringLiteral("只显示此前的 %1 条记录").arg(rows)),
                    qPrintable(messages.said[0]));
        }
    }

    // The loader reads as much as it is asked at a time: rows come in while the rest of the
    // file is still to be read.
    void loaderReadsInSlices() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.pcapng"));
        capture::Writer w;
        QVERIFY(w.open(path, QStringLiteral("ledbench 1.2"), false, false, nullptr));
        const int port = w.addPort(QStringLiteral("COM1"), QString());
        for (int i = 0; i < 5000; ++i)
            w.write(port, Kind::Sent, 0, 1'700'000'000'000'000 + i, VersionQuery);
        QVERIFY(w.close());
        auto reader = std::make_unique<capture::Reader>();
        QVERIFY(reader->open(path, nullptr));
        Recorder r;
        MonitorModel model(r);
        capture::Loader loader(std::move(reader), r);
        loader.readSome(1000);
        model.sync();
        QCOMPARE(model.rowCount(), 1000);
        QVERIFY(!loader.isDone());
        QVERIFY(loader.permille() > 150 && loader.permille() < 250);
        QSignalSpy finished(&loader, &capture::Loader::finished);
        loader.start();
        QVERIFY(finished.wait(30000));
        model.sync();
        QCOMPARE(model.rowCount(), 5000);
        QCOMPARE(r.wallUs(r.entry(4999)), 1'700'000'000'004'999);
    }
};

QTEST_MAIN(TestMonitorCapture)
#include "tst_monitor_capture.moc"
