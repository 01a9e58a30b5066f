// Figures of the file download: the CPU one reply wait costs when no reply comes.
#include "bench/Figures.h"

#include "app/MainWindow.h"
#include "download/DownloadFileGroup.h"
#include "download/ReplyWait.h"
#include "support/RecordingNotices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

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
    wait.WaitForReply();
    return {double(clock.nsecsElapsed()) / 1e9, Figure::cpuSeconds() - cpu0};
}

} // namespace

void benchDownload() {
    RecordingNotices notices;
    WindowSeams seams;
    seams.notices = &notices;
    MainWindow w(seams);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        Figure::note(QStringLiteral("window was not exposed"));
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
                  QStringLiteral("% of one core"), QStringLiteral("< 2 %"),
                  QStringLiteral("process CPU over one 20-tick wait with the window up, mean of "
                                 "%1 (%2 s wall, %3 ms CPU each)")
                      .arg(runs)
                      .arg(mean.wallS, 0, 'f', 3)
                      .arg(mean.cpuS * 1000.0, 0, 'f', 1));

    // For comparison: the same wait with passes that never sleep.
    wait.setPass([] { QCoreApplication::processEvents(); });
    const Share spin = waitWithoutReply(wait);
    Figure::print(QStringLiteral("reply wait without reply, spinning passes"), spin.percent(),
                  QStringLiteral("% of one core"), QString(),
                  QStringLiteral("the same wait dispatching events in a loop without sleeping, "
                                 "for comparison"));
}
