// Figures of the traffic monitor: the cost of recording, its growth with the window open, the
// memory per record, and a long run of frames with the monitor open against closed.
#include "BenchWindow.h"
#include "bench/Figures.h"

#include "app/MainWindow.h"
#include "capture/Capture.h"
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
#include <QTemporaryDir>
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

// With the monitor shown: a batch of records (what the tap costs the sending path), then
// the batch taken into the table and painted (what the window's 50 ms timer costs).
struct Batch {
    double recordMs = 0;
    double viewMs = 0;
};

Batch batch(MainWindow& w, const QByteArray& frame, int n) {
    MonitorWindow& monitor = *w.monitor();
    Batch b;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i)
        w.recorder().record(LineTap::Kind::Sent, frame);
    b.recordMs = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    monitor.model().sync();
    monitor.table()->viewport()->repaint();
    b.viewMs = double(t.nsecsElapsed()) / 1e6;
    return b;
}

Batch medians(const std::vector<Batch>& batches) {
    std::vector<double> record;
    std::vector<double> view;
    for (const Batch& b : batches) {
        record.push_back(b.recordMs);
        view.push_back(b.viewMs);
    }
    return {median(record), median(view)};
}

void growthAndMemory() {
    BenchWindow bench;
    MainWindow& w = bench.show();
    w.showMonitor();
    if (!QTest::qWaitForWindowExposed(w.monitor()))
        Figure::note(QStringLiteral("monitor window was not exposed"));
    QCoreApplication::processEvents();
    const QByteArray frame = adFrame();

    const int size = 1000;
    const int records = 1000000;
    const int repeats = 9;
    for (int i = 0; i < 5; ++i) // warms the fonts and the view's first paint
        batch(w, frame, 1);
    w.monitor()->model().clear();
    const qint64 before = Figure::residentKiB();
    // The first 9 batches and the last 9 below the bound of one run from an empty recorder:
    // both write to memory the recorder has not touched before.
    std::vector<Batch> firsts;
    std::vector<Batch> lasts;
    for (int done = 0; done < records; done += size) {
        const Batch b = batch(w, frame, size);
        if (done < repeats * size)
            firsts.push_back(b);
        if (done >= records - repeats * size)
            lasts.push_back(b);
        if (done % 50000 == 0)
            QCoreApplication::processEvents();
    }
    const Batch first = medians(firsts);
    const Batch last = medians(lasts);
    const qint64 after = Figure::residentKiB();
    const Recorder& r = w.recorder();
    Figure::print(
        QStringLiteral("monitor: recording records 999,001-1,000,000 / 1-1000, window open"),
        last.recordMs / first.recordMs, QStringLiteral("x"), QStringLiteral("<= 1.5"),
        QStringLiteral("%1 ms against %2 ms for 1000 frames through Recorder::record while the "
                       "monitor shows every record; medians of 9 batches: records 1-9000 and "
                       "the last 9000 below the bound")
            .arg(last.recordMs, 0, 'f', 3)
            .arg(first.recordMs, 0, 'f', 3));
    Figure::print(
        QStringLiteral("monitor: a batch into the window at 1,000,000 rows / at 1000 rows"),
        last.viewMs / first.viewMs, QStringLiteral("x"), QString(),
        QStringLiteral("%1 ms against %2 ms to take 1000 new rows into the table and repaint it "
                       "(the window does this at most every 50 ms, however many records came)")
            .arg(last.viewMs, 0, 'f', 2)
            .arg(first.viewMs, 0, 'f', 2));
    const Batch beyond = batch(w, frame, size);
    Figure::print(
        QStringLiteral("monitor: recording records 1,000,001-1,001,000 (oldest dropped) / 1-1000"),
        beyond.recordMs / first.recordMs, QStringLiteral("x"), QString(),
        QStringLiteral("%1 ms; the window's batch that lets the 1000 oldest rows go and takes the "
                       "new ones in: %2 ms")
            .arg(beyond.recordMs, 0, 'f', 3)
            .arg(beyond.viewMs, 0, 'f', 2));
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

// Both the recorder and a capture told of everything, as the window would be with a capture
// written beside the monitor.
class Tee : public LineTap {
public:
    Tee(LineTap& a, LineTap& b)
        : m_a(a)
        , m_b(b) {}
    void record(Kind kind, QByteArrayView bytes) override {
        m_a.record(kind, bytes);
        m_b.record(kind, bytes);
    }
    void recordReceived(QByteArrayView bytes, qint64 firstByteNs,
                        bool shortSilence = false) override {
        m_a.recordReceived(bytes, firstByteNs, shortSilence);
        m_b.recordReceived(bytes, firstByteNs, shortSilence);
    }

private:
    LineTap& m_a;
    LineTap& m_b;
};

// 100,000 command frames through the command sender at 115200 baud, as tst_e2e_soak sends
// them, until the last byte is read at the far end of the pty; with a capture written as it
// goes, each block flushed as ledbench-cli writes its captures.
double soakMs(bool monitorOpen, int frames, bool captured = false) {
    BenchWindow bench;
    MainWindow& w = bench.show();
    if (monitorOpen)
        w.showMonitor();
    QTemporaryDir dir;
    capture::Writer writer;
    std::unique_ptr<capture::Tap> tap;
    std::unique_ptr<Tee> tee;
    if (captured) {
        if (!writer.open(dir.filePath(QStringLiteral("soak.pcapng")),
                         QStringLiteral("ledbench 1.2"), false, true, nullptr))
            Figure::note(QStringLiteral("could not write the capture"));
        tap = std::make_unique<capture::Tap>(&writer, QStringLiteral("soak"));
        tee = std::make_unique<Tee>(w.recorder(), *tap);
        w.cm1().setTap(tee.get());
    }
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
    w.cm1().setTap(&w.recorder());
    return ms;
}

void soak() {
    const int frames = 100000;
    // Closed, open and open with a capture by turns, the best of three each: the machine's
    // other load only adds.
    double closed = 1e12;
    double open = 1e12;
    double captured = 1e12;
    for (int i = 0; i < 3; ++i) {
        closed = std::min(closed, soakMs(false, frames));
        open = std::min(open, soakMs(true, frames));
        captured = std::min(captured, soakMs(true, frames, true));
    }
    Figure::print(QStringLiteral("capture: 100,000-frame soak, writing a capture / not"),
                  captured / open, QStringLiteral("x"), QStringLiteral("<= 1.05"),
                  QStringLiteral("%1 ms against %2 ms, best of 3 runs each, the monitor open in "
                                 "both: every record also written to a pcapng file as it "
                                 "happens, each block flushed")
                      .arg(captured, 0, 'f', 0)
                      .arg(open, 0, 'f', 0));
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
