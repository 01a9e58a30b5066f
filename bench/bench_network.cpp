// Figures of a port behind a serial server: a real ser2net on loopback in front of a pty,
// the click-to-board latency through it and a download through rfc2217:// against the floor;
// the window's event loop while a slow server is opened and while a port closes with settings
// queued; how long a server gone silent takes to be noticed.
#include "BenchWindow.h"
#include "bench/Figures.h"

#include "app/MainWindow.h"
#include "app/PortGroup.h"
#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"
#include "download/DownloadFileGroup.h"
#include "download/OpenFilesDialog.h"
#include "support/PtyPair.h"
#include "support/ScriptedServer.h"
#include "support/Ser2net.h"
#include "support/Unshared.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

// Opens from the port group as the operator does; the open ends on its own, in the background.
bool openUrl(MainWindow& w, const QString& url) {
    // Puts the URL in the port box and clicks open, as the operator would.
    w.grpCom1->cbbSelCom->setEditText(url);
    w.grpCom1->btnOpenComClick();
    QDeadlineTimer deadline(30000);
    // Turns the event loop, waking at least every 50 ms, until the line leaves Opening or 30 s
    // pass; a port still opening at the deadline counts as not open.
    while (w.line().state() == LineSession::State::Opening && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return w.sender().PortIsOpen();
}

// Click of 16进制发送 to the frame's 11th byte read at the board's end of the pty.
void sendLatency(Ser2net::Mode mode, const QString& scheme) {
    PtyPair pty;
    // The server stands on the pty's slave side, so the window's frames pass through it and are
    // read at the master, the board's end.
    Ser2net server(pty.slavePath(), mode);
    // Without a running server the run is skipped with the server's own reason.
    if (!server.isRunning())
        return Figure::note(server.why());
    BenchWindow bench;
    MainWindow& w = bench.window();
    if (!openUrl(w, server.url()))
        return Figure::note(QStringLiteral("could not open ") + server.url());
    auto* button = w.findChild<QPushButton*>(QStringLiteral("btnSendSelfData"));
    // 300 samples: the median is element 150 and the 99th percentile element 297 once sorted.
    constexpr int clicks = 300;
    std::vector<double> ms;
    for (int i = 0; i < clicks; ++i) {
        QElapsedTimer t;
        t.start();
        button->click();
        // Waits up to 2000 ms for the whole frame; a short read ends the run with a note and no
        // figure.
        const QByteArray got = pty.read(11, 2000);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        if (got.size() != 11)
            return Figure::note(
                QStringLiteral("%1 send latency: a frame did not arrive").arg(scheme));
        // Lets the window finish the click's queued work outside the next timing.
        QCoreApplication::processEvents();
    }
    std::sort(ms.begin(), ms.end());
    Figure::print(QStringLiteral("send latency through ser2net, %1, median").arg(scheme),
                  ms[ms.size() / 2], QStringLiteral("ms"), QStringLiteral("<= 3 ms"),
                  QStringLiteral("%1 clicks of 16进制发送, click to 11th byte read on the pty "
                                 "master behind ser2net on loopback; 99th percentile %2 ms")
                      .arg(clicks)
                      .arg(ms[ms.size() * 99 / 100], 0, 'f', 3));
}

// One 64 KiB file through rfc2217:// to the virtual board, answering at once.
void downloadThroughput() {
    QTemporaryDir dir;
    const QByteArray contents = BenchFile::contents();
    const QString path = BenchFile::write(dir, contents);
    if (path.isEmpty())
        return Figure::note(QStringLiteral("cannot write the file"));

    QString error;
    auto port = vboard::PtyPort::open(&error);
    if (!port)
        return Figure::note(QStringLiteral("no pty: ") + error);
    // The board answers on the pty's own end; the server in front of it serves that pty over
    // rfc2217.
    vboard::BoardSession board(port.get(), vboard::ReplyPolicy{});
    Ser2net server(port->portName(), Ser2net::Mode::Rfc2217);
    if (!server.isRunning())
        return Figure::note(server.why());

    // The dialog, built on the written file's path, goes into the window's seams before the window
    // is made, so the select click below goes through it.
    OneFile dialog(path);
    WindowSeams seams;
    seams.openFilesDialog = &dialog;
    BenchWindow bench(seams);
    MainWindow& w = bench.window();
    if (!openUrl(w, server.url()))
        return Figure::note(QStringLiteral("could not open ") + server.url());
    w.grpDownloadFile->btnSelFileClick();

    QSignalSpy ended(&w.grpDownloadFile->download(), &FileDownload::finished);
    QElapsedTimer clock;
    clock.start();
    w.grpDownloadFile->btnDownloadFileClick();
    // Waits up to 600 s; a download that never ends still prints, with the time near the limit and
    // a low ratio.
    ended.wait(600000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // The floor with no reply delay; floor seconds over measured seconds gives 1.0 at the floor's
    // own speed.
    const Figure::DownloadFloor least = Figure::downloadFloor(contents.size(), 0);
    // Intact only when the board kept at least one file and its last one equals the contents byte
    // for byte.
    const bool whole =
        !board.state().files.isEmpty() && board.state().files.last().data == contents;
    // %6 stands before %5 in the text, yet each arg fills the lowest placeholder left, so the
    // sixth value lands on %6 as meant.
    Figure::print(
        QStringLiteral("download throughput through ser2net, rfc2217://"), least.seconds / seconds,
        QStringLiteral("of the floor's speed"), QStringLiteral(">= 0.95"),
        QStringLiteral("64 KiB, %1 frames in %2 s against a floor of %3 s (%4 B/s), "
                       "replies a frame's wire time after it, the server switching its "
                       "line to 115200 and back; against the floor without wire time: %6; "
                       "file %5 at the board")
            .arg(least.frames)
            .arg(seconds, 0, 'f', 2)
            .arg(least.seconds, 0, 'f', 2)
            .arg(double(contents.size()) / seconds, 0, 'f', 0)
            .arg(whole ? QStringLiteral("byte-identical") : QStringLiteral("NOT intact"))
            .arg((least.seconds - least.wireS) / seconds, 0, 'f', 3));
}

// The longest the window's event loop went without running a 10 ms timer.
class Gaps {
public:
    // A 10 ms precise timer in the window's thread; each tick records the time since the previous
    // one, the first measured from construction.
    Gaps() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_timer.start(10);
    }
    // Ticks once more, so a gap still running when it is read, as when the loop was held up until
    // now, is counted.
    double longestMs() {
        tick();
        return double(m_longestNs) / 1e6;
    }

private:
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        // Ticks at 10, 20 and 95 ms leave a longest gap of 75 ms.
        m_longestNs = std::max(m_longestNs, now - m_lastNs);
        m_lastNs = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
};

// Turns the event loop, waking at least every 5 ms, until the predicate holds or the timeout runs
// out.
void turnUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Opening a server that answers after 3 s, and closing a port whose settings wait for a
// server that answers each after 1.5 s: the window's event loop meanwhile.
void eventLoopGaps() {
    ScriptedServer::Script slow;
    slow.answerAfterMs = 3000;
    ScriptedServer opening(slow);
    {
        BenchWindow bench;
        MainWindow& w = bench.show();
        w.grpCom1->cbbSelCom->setEditText(opening.url());
        // Made just before the click, so the gaps measured cover the open alone.
        Gaps gaps;
        QElapsedTimer clock;
        clock.start();
        w.grpCom1->btnOpenCom->click();
        turnUntil([&] { return w.line().state() != LineSession::State::Opening; }, 30000);
        // Includes the server's 3 s wait before answering.
        const double openedS = double(clock.elapsed()) / 1000;
        Figure::print(QStringLiteral("event loop while an rfc2217:// port opens, longest gap"),
                      gaps.longestMs(), QStringLiteral("ms"), QStringLiteral("<= 50 ms"),
                      QStringLiteral("a 10 ms timer in the window's thread, click of 打开串口 to "
                                     "the port open (%1, after %2 s) against a server that "
                                     "answers after 3 s")
                          .arg(w.sender().PortIsOpen() ? QStringLiteral("opened")
                                                       : QStringLiteral("NOT opened"))
                          .arg(openedS, 0, 'f', 2));
    }

    ScriptedServer::Script late;
    // The lambda answers each speed request with the speed asked; request 0 has no delay and every
    // later one waits 1500 ms.
    late.speed = [](quint32 asked, int n) -> std::optional<ScriptedServer::SpeedAnswer> {
        return ScriptedServer::SpeedAnswer{asked, n == 0 ? 0 : 1500};
    };
    ScriptedServer closing(late);
    BenchWindow bench;
    MainWindow& w = bench.show();
    if (!openUrl(w, closing.url()))
        return Figure::note(QStringLiteral("could not open ") + closing.url());
    QComboBox* baud = w.grpCom1->cbbComBaud;
    // Five speeds picked in a row, ending on 9600, each found by its text in the baud box.
    for (const char* speed : {"19200", "38400", "57600", "115200", "9600"})
        baud->setCurrentIndex(baud->findText(QString::fromLatin1(speed)));
    // One frame too, whose wire time the close waits for.
    w.findChild<QPushButton*>(QStringLiteral("btnSendSelfData"))->click();
    Gaps gaps;
    QElapsedTimer clock;
    clock.start();
    w.grpCom1->btnCloseCom->click();
    // How long the close click itself held the thread.
    const double closeMs = double(clock.nsecsElapsed()) / 1e6;
    // A predicate that never holds just turns the loop for 100 ms, so ticks after the close are
    // seen before the gap is read.
    turnUntil([] { return false; }, 100);
    Figure::print(
        QStringLiteral("event loop while a port closes with settings queued, longest gap"),
        gaps.longestMs(), QStringLiteral("ms"), QStringLiteral("<= 50 ms"),
        QStringLiteral("rfc2217://, five speeds picked while the server answers each "
                       "after 1.5 s, one frame written, then 关闭串口 (the close itself "
                       "took %1 ms)")
            .arg(closeMs, 0, 'f', 1));
}

// A server that stops answering, in namespaces of their own where the loopback link is cut:
// how long until the line is lost, idle and sending.
void silentServer() {
    QString why;
    const QString unshare = unshared::unshareProgram(&why);
    // With no unshare program found, both runs are skipped with the reason given.
    if (unshare.isEmpty())
        return Figure::note(QStringLiteral("silent server: ") + why);
    // Matches the child's whole output, "lost after N ms: text"; N over 1000 becomes seconds, and
    // the text is quoted in the figure.
    static const QRegularExpression lost(QStringLiteral("^lost after (\\d+) ms: (.*)$"));
    for (const char* traffic : {"idle", "sending"}) {
        QProcess p;
        // Runs this same executable again under unshare, told by SilentServerArg to play the
        // silent-server case over rfc2217 with this traffic.
        p.start(unshare, unshared::wrap(QCoreApplication::applicationFilePath(),
                                        {QString::fromLatin1(unshared::SilentServerArg),
                                         QStringLiteral("rfc2217"), QString::fromLatin1(traffic)}));
        // Up to 90 s for the child; output that does not match is noted as it stands and that
        // traffic gets no figure.
        p.waitForFinished(90000);
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
        const QRegularExpressionMatch m = lost.match(out);
        if (!m.hasMatch()) {
            Figure::note(QStringLiteral("silent server, %1: %2").arg(QLatin1String(traffic), out));
            continue;
        }
        Figure::print(
            QStringLiteral("a server gone silent noticed, %1").arg(QLatin1String(traffic)),
            m.captured(1).toDouble() / 1000, QStringLiteral("s"), QStringLiteral("<= 15 s"),
            QStringLiteral("rfc2217:// on a loopback link cut (every packet dropped) in a "
                           "network namespace of its own; the line said: %1")
                .arg(m.captured(2)));
    }
}

} // namespace

void benchNetwork() {
    sendLatency(Ser2net::Mode::Rfc2217, QStringLiteral("rfc2217://"));
    sendLatency(Ser2net::Mode::Raw, QStringLiteral("socket://"));
    downloadThroughput();
    eventLoopGaps();
    silentServer();
}
