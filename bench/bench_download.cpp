// Figures of the file download: the CPU one reply wait costs when no reply comes, and the
// speed of a download to the virtual board against the protocol's floor, the design's and the
// fast one's.
#include "BenchWindow.h"
#include "bench/Figures.h"

#include "app/MainWindow.h"
#include "app/PortGroup.h"
#include "board/VirtualBoard.h"
#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"
#include "download/DownloadFileGroup.h"
#include "download/OpenFilesDialog.h"
#include "download/ReplyWait.h"
#include "link/Comm.h"
#include "support/RecordingNotices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

struct Share {
    double wallS;
    double cpuS;
    double percent() const { return wallS > 0 ? 100.0 * cpuS / wallS : 0.0; }
};

Share waitWithoutReply(ReplyWait& wait) {
    QElapsedTimer clock;
    const double cpu0 = Figure::cpuSeconds();
    clock.start();
    QSignalSpy decided(&wait, &ReplyWait::decided);
    wait.WaitForReply(TComm::SteadyNowNs());
    decided.wait(5000);
    return {double(clock.nsecsElapsed()) / 1e9, Figure::cpuSeconds() - cpu0};
}

// One 64 KiB file through the window to the virtual board, which answers each frame no
// sooner than its wire time, as a real line would; `silenceMs` 0 is the design's download,
// otherwise "快速下载" with that silence. Prints the speed against the protocol's floor
// (Figure::downloadFloor) and how the window answered meanwhile; returns the seconds taken,
// 0 when it could not run.
double downloadThroughput(int delayMs, int silenceMs = 0) {
    QTemporaryDir dir;
    const QByteArray contents = BenchFile::contents();
    const QString path = BenchFile::write(dir, contents);
    if (path.isEmpty()) {
        Figure::note(QStringLiteral("cannot write the file"));
        return 0;
    }

    QString error;
    auto port = vboard::PtyPort::open(&error);
    if (!port) {
        Figure::note(QStringLiteral("no pty: ") + error);
        return 0;
    }
    vboard::ReplyPolicy policy;
    policy.delayMs = delayMs;
    vboard::BoardSession board(port.get(), policy);

    OneFile dialog(path);
    WindowSeams seams;
    seams.openFilesDialog = &dialog;
    BenchWindow bench(seams);
    MainWindow& w = bench.window();
    w.grpCom1->cbbSelCom->setEditText(port->portName());
    w.grpCom1->btnOpenComClick();
    w.grpDownloadFile->btnSelFileClick();
    if (silenceMs > 0) {
        w.grpDownloadFile->offerFastDownload();
        w.grpDownloadFile->chkFastDownload->setChecked(true);
    }

    QSignalSpy ended(&w.grpDownloadFile->download(), &FileDownload::finished);
    // While it runs, how soon the window gets to an event posted to it, as a click would be.
    QList<double> latenciesMs;
    QTimer poke;
    poke.setInterval(20);
    QObject::connect(&poke, &QTimer::timeout, [&] {
        QElapsedTimer posted;
        posted.start();
        QMetaObject::invokeMethod(
            &poke, [&latenciesMs, posted] { latenciesMs << double(posted.nsecsElapsed()) / 1e6; },
            Qt::QueuedConnection);
    });
    QElapsedTimer clock;
    clock.start();
    w.grpDownloadFile->btnDownloadFileClick();
    poke.start();
    ended.wait(600000);
    poke.stop();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::sort(latenciesMs.begin(), latenciesMs.end());
    const double p95 = latenciesMs.isEmpty() ? 0 : latenciesMs[int(latenciesMs.size() * 0.95)];

    const Figure::DownloadFloor least =
        Figure::downloadFloor(contents.size(), delayMs, silenceMs > 0 ? silenceMs : 100);
    const bool whole =
        !board.state().files.isEmpty() && board.state().files.last().data == contents;
    const QString mode = silenceMs > 0
                             ? QStringLiteral("fast download (%1 ms silence)").arg(silenceMs)
                             : QStringLiteral("download");
    Figure::print(
        QStringLiteral("%1 throughput, reply delay %2 ms").arg(mode).arg(delayMs),
        least.seconds / seconds, QStringLiteral("of the floor's speed"), QStringLiteral(">= 0.98"),
        QStringLiteral("64 KiB, %1 frames in %2 s (%3 B/s, %4 of the wire's limit of "
                       "%5 s) against a floor of %6 s; the board answers each frame "
                       "its wire time after it arrived; file %7 at the board")
            .arg(least.frames)
            .arg(seconds, 0, 'f', 2)
            .arg(double(contents.size()) / seconds, 0, 'f', 0)
            .arg(least.wireS / seconds, 0, 'f', 3)
            .arg(least.wireS, 0, 'f', 2)
            .arg(least.seconds, 0, 'f', 2)
            .arg(whole ? QStringLiteral("byte-identical") : QStringLiteral("NOT intact")));
    Figure::print(
        QStringLiteral("window answers during a %1, reply delay %2 ms").arg(mode).arg(delayMs), p95,
        QStringLiteral("ms, 95th percentile"), QStringLiteral("<= 50 ms"),
        QStringLiteral("an event posted to the window every 20 ms while the download "
                       "runs, %1 samples, until its handler ran; max %2 ms")
            .arg(latenciesMs.size())
            .arg(latenciesMs.isEmpty() ? 0.0 : latenciesMs.last(), 0, 'f', 2));
    return whole ? seconds : 0;
}

// On paper, a real line at 115200 behind a USB adapter whose latency timer holds what it
// received up to 16 ms before handing it on, and a board answering at once: each frame costs
// its wire time, the reply byte's, the adapter's latency, the silence that ends the reply
// and about 1 ms for the next frame to reach the adapter.
double paperSeconds(qint64 bytes, int silenceMs) {
    constexpr double AdapterLatencyMs = 16;
    constexpr double UsbOutMs = 1;
    const Figure::DownloadFloor least = Figure::downloadFloor(bytes, 0, silenceMs);
    const double replyWireMs = 10.0 * 1000.0 / 115200.0;
    return least.seconds + least.frames * (replyWireMs + AdapterLatencyMs + UsbOutMs) / 1e3;
}

} // namespace

void benchDownloadThroughput() {
    const double slow = downloadThroughput(0);
    downloadThroughput(5);
    const int silence = FileDownload::FastReplySilenceMs;
    const double fast = downloadThroughput(0, silence);
    const double bytes = double(BenchFile::contents().size());
    if (slow > 0 && fast > 0)
        Figure::print(QStringLiteral("fast download against the default, 64 KiB"), slow / fast,
                      QStringLiteral("times the speed"), QStringLiteral(">= 2.5"),
                      QStringLiteral("%1 B/s against %2 B/s on a pty at 115200 to the pacing "
                                     "virtual board, replies of one byte at once")
                          .arg(bytes / fast, 0, 'f', 0)
                          .arg(bytes / slow, 0, 'f', 0));
    const double paperSlow = paperSeconds(qint64(bytes), 100);
    const double paperFast = paperSeconds(qint64(bytes), silence);
    const double wire = Figure::downloadFloor(qint64(bytes), 0).wireS;
    Figure::print(QStringLiteral("on paper, a real line with a 16 ms adapter latency, fast "
                                 "against the default"),
                  paperSlow / paperFast, QStringLiteral("times the speed"), QString(),
                  QStringLiteral("64 KiB: default %1 s (%2 B/s, %3 of the wire's limit), fast "
                                 "at %4 ms %5 s (%6 B/s, %7); per frame its wire time, the reply "
                                 "byte, the adapter's 16 ms, the silence and 1 ms to the adapter")
                      .arg(paperSlow, 0, 'f', 1)
                      .arg(bytes / paperSlow, 0, 'f', 0)
                      .arg(wire / paperSlow, 0, 'f', 3)
                      .arg(silence)
                      .arg(paperFast, 0, 'f', 1)
                      .arg(bytes / paperFast, 0, 'f', 0)
                      .arg(wire / paperFast, 0, 'f', 3));
}

void benchDownload() {
    BenchWindow bench;
    MainWindow& w = bench.show();
    ReplyWait& wait = w.grpDownloadFile->replyWait();

    constexpr int runs = 3;
    Share total{0, 0};
    for (int i = 0; i < runs; ++i) {
        const Share s = waitWithoutReply(wait);
        total.wallS += s.wallS;
        total.cpuS += s.cpuS;
    }
    const Share mean{total.wallS / runs, total.cpuS / runs};
    Figure::print(QStringLiteral("reply wait without reply, CPU"), mean.percent(),
                  QStringLiteral("% of one core"), QStringLiteral("<= 2 %"),
                  QStringLiteral("process CPU over one 2 s wait with the window up, mean of "
                                 "%1 (%2 s wall, %3 ms CPU each)")
                      .arg(runs)
                      .arg(mean.wallS, 0, 'f', 3)
                      .arg(mean.cpuS * 1000.0, 0, 'f', 1));
}
