// Figures of the traffic monitor: the cost of recording, its growth with the window open, the
// memory per record, and a long run of frames with the monitor open against closed.
#include "bench/Figures.h"

#include "app/MainWindow.h"
#include "link/CommandFrame.h"
#include "link/HexText.h"
#include "monitor/MonitorModel.h"
#include "monitor/MonitorWindow.h"
#include "monitor/Recorder.h"
#include "protocol/Codepage936.h"
#include "support/PtyPair.h"
#include "support/RecordingNotices.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// "设置广告" for line 1: the 22-byte frame the window sends most.
QByteArray adFrame() {
    return HexTextToBytes(BuildCommandFrame("25", "010100" + TextToHex(u"欢迎光临")));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void recordCost() {
    const QByteArray frame = adFrame();
    const int rounds = 1000000;
    Recorder r;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i)
        r.record(LineTap::Kind::Sent, frame);
    const double ns = double(t.nsecsElapsed()) / rounds;
    Figure::print(QStringLiteral("monitor: recording one frame"), ns / 1000.0, QStringLiteral("µs"),
                  QStringLiteral("<= 5 µs"),
                  QStringLiteral("Recorder::record of a %1-byte command frame, mean of %2 "
                                 "(the recorder empty at the start)")
                      .arg(frame.size())
                      .arg(rounds));
}

// With the monitor shown: a batch of records, taken into the view and painted.
double batchMs(MainWindow& w, const QByteArray& frame, int n) {
    MonitorWindow& monitor = *w.monitor();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i)
        w.recorder().record(LineTap::Kind::Sent, frame);
    monitor.model().sync();
    monitor.table()->viewport()->repaint();
    return double(t.nsecsElapsed()) / 1e6;
}

void growthAndMemory() {
    RecordingNotices notices;
    WindowSeams seams;
    seams.notices = &notices;
    MainWindow w(seams);
    w.show();
    w.showMonitor();
    if (!QTest::qWaitForWindowExposed(w.monitor()))
        Figure::note(QStringLiteral("monitor window was not exposed"));
    QCoreApplication::processEvents();
    const QByteArray frame = adFrame();

    const int batch = 1000;
    const int records = 1000000;
    const int repeats = 9;
    for (int i = 0; i < 5; ++i) // warms the caches, the fonts and the view's first paint
        batchMs(w, frame, batch);
    // Records 1-1000: the median of as many runs from an empty recorder.
    std::vector<double> firsts;
    for (int i = 0; i < repeats; ++i) {
        w.monitor()->model().clear();
        firsts.push_back(batchMs(w, frame, batch));
    }
    w.monitor()->model().clear();
    const qint64 before = Figure::residentKiB();
    std::vector<double> lasts; // the last batches below the bound
    for (int done = 0; done < records; done += batch) {
        const double ms = batchMs(w, frame, batch);
        if (done >= records - repeats * batch)
            lasts.push_back(ms);
        if (done % 50000 == 0)
            QCoreApplication::processEvents();
    }
    const double first = median(firsts);
    const double last = median(lasts);
    const qint64 after = Figure::residentKiB();
    const Recorder& r = w.recorder();
    Figure::print(
        QStringLiteral("monitor: records 999,001-1,000,000 / records 1-1000, window open"),
        last / first, QStringLiteral("x"), QStringLiteral("<= 1.5"),
        QStringLiteral("%1 ms against %2 ms for 1000 frames recorded, taken into the "
                       "table model and the view repainted; medians of 9 batches: the last 9 "
                       "below the bound, 9 from an empty recorder")
            .arg(last, 0, 'f', 2)
            .arg(first, 0, 'f', 2));
    const double beyond = batchMs(w, frame, batch);
    Figure::print(QStringLiteral("monitor: records 1,000,001-1,001,000 (oldest dropped) / 1-1000"),
                  beyond / first, QStringLiteral("x"), QString(),
                  QStringLiteral("%1 ms: past the bound each record drops the oldest, in the "
                                 "recorder and in the view")
                      .arg(beyond, 0, 'f', 2));
    Figure::print(QStringLiteral("monitor: memory per record"),
                  double(after - before) * 1024.0 / double(r.size()), QStringLiteral("bytes"),
                  QStringLiteral("<= 200 bytes"),
                  QStringLiteral("VmRSS growth over %1 records of %2-byte frames with the window "
                                 "open (%3 MiB); the recorder itself holds %4 bytes per record, "
                                 "at most 16 + 160 MiB / 1,000,000 = 184 whatever the sizes")
                      .arg(r.size())
                      .arg(frame.size())
                      .arg(double(after - before) / 1024.0, 0, 'f', 1)
                      .arg(double(r.memoryBytes()) / double(r.size()), 0, 'f', 1));
}

// The board side keeps reading so the line never backs up; counts what arrived.
class Drain {
public:
    explicit Drain(PtyPair& pty)
        : m_thread([this, &pty] {
            while (!m_stop.load())
                m_bytes += pty.read(1 << 16, 50).size();
        }) {}
    ~Drain() {
        m_stop = true;
        m_thread.join();
    }
    qint64 bytes() const { return m_bytes.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_bytes{0};
    std::thread m_thread;
};

// 100,000 command frames through the command sender at 115200 baud, as tst_e2e_soak sends
// them, until the last byte is read at the far end of the pty.
double soakMs(bool monitorOpen, int frames) {
    RecordingNotices notices;
    WindowSeams seams;
    seams.notices = &notices;
    MainWindow w(seams);
    w.show();
    if (monitorOpen)
        w.showMonitor();
    (void)QTest::qWaitForWindowExposed(&w);
    PtyPair pty;
    w.findChild<QComboBox*>(QStringLiteral("cbbSelCom"))->setEditText(pty.portName());
    w.findChild<QComboBox*>(QStringLiteral("cbbComBaud"))->setEditText(QStringLiteral("115200"));
    w.findChild<QPushButton*>(QStringLiteral("btnOpenCom"))->click();
    if (!w.sender().PortIsOpen()) {
        Figure::note(QStringLiteral("could not open the pty"));
        return 0;
    }
    Drain drain(pty);
    CommandSender& sender = w.sender();
    const qint64 expected = qint64(frames) * 15;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < frames; ++i) {
        sender.SendCommand("3C", QByteArray::number(i, 16).rightJustified(8, '0').toUpper());
        if (i % 100 == 99)
            QCoreApplication::processEvents();
    }
    while (drain.bytes() < expected && t.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (monitorOpen && w.monitor()->model().rowCount() < frames)
        QCoreApplication::processEvents();
    return ms;
}

void soak() {
    const int frames = 100000;
    // Closed and open by turns, the best of three each: the machine's other load only adds.
    double closed = 1e12;
    double open = 1e12;
    for (int i = 0; i < 3; ++i) {
        closed = std::min(closed, soakMs(false, frames));
        open = std::min(open, soakMs(true, frames));
    }
    Figure::print(QStringLiteral("monitor: 100,000-frame soak, monitor open / closed"),
                  open / closed, QStringLiteral("x"), QStringLiteral("<= 1.1"),
                  QStringLiteral("%1 ms against %2 ms, best of 3 runs each: SendCommand at 115200 "
                                 "baud on a pty, events processed every 100 frames, until the "
                                 "last byte is read")
                      .arg(open, 0, 'f', 0)
                      .arg(closed, 0, 'f', 0));
}

} // namespace

void benchMonitor() {
    recordCost();
    growthAndMemory();
    soak();
}
