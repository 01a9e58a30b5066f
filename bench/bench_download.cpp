// Figures of the file download: the CPU one reply wait costs when no reply comes, and the
// speed of a download to the virtual board against the protocol's floor.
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

// One 64 KiB file to the virtual board against the floor, what the line and the protocol
// cost (Figure::downloadFloor).
void downloadThroughput(int delayMs) {
    QTemporaryDir dir;
    const QByteArray contents = BenchFile::contents();
    const QString path = BenchFile::write(dir, contents);
    if (path.isEmpty())
        return Figure::note(QStringLiteral("cannot write the file"));

    QString error;
    auto port = vboard::PtyPort::open(&error);
    if (!port)
        return Figure::note(QStringLiteral("no pty: ") + error);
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

    const Figure::DownloadFloor least = Figure::downloadFloor(contents.size(), delayMs);
    const double wire = least.wireS;
    const double floor = least.seconds;
    const bool whole =
        !board.state().files.isEmpty() && board.state().files.last().data == contents;
    Figure::print(QStringLiteral("download throughput, reply delay %1 ms").arg(delayMs),
                  floor / seconds, QStringLiteral("of the floor's speed"),
                  QStringLiteral(">= 0.98"),
                  QStringLiteral("64 KiB, %1 frames in %2 s against a floor of %3 s (%4 B/s); "
                                 "a pty does not pace bytes at the line speed, so against the "
                                 "floor without wire time: %6; file %5 at the board")
                      .arg(least.frames)
                      .arg(seconds, 0, 'f', 2)
                      .arg(floor, 0, 'f', 2)
                      .arg(double(contents.size()) / seconds, 0, 'f', 0)
                      .arg(whole ? QStringLiteral("byte-identical") : QStringLiteral("NOT intact"))
                      .arg((floor - wire) / seconds, 0, 'f', 3));
    Figure::print(
        QStringLiteral("window answers during a download, reply delay %1 ms").arg(delayMs), p95,
        QStringLiteral("ms, 95th percentile"), QStringLiteral("<= 50 ms"),
        QStringLiteral("an event posted to the window every 20 ms while the download "
                       "runs, %1 samples, until its handler ran; max %2 ms")
            .arg(latenciesMs.size())
            .arg(latenciesMs.isEmpty() ? 0.0 : latenciesMs.last(), 0, 'f', 2));
}

} // namespace

void benchDownloadThroughput() {
    downloadThroughput(0);
    downloadThroughput(5);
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
