// Figures of a port behind a serial server: a real ser2net on loopback in front of a pty,
// the click-to-board latency through it and a download through rfc2217:// against the floor.
#include "BenchWindow.h"
#include "bench/Figures.h"

#include "app/MainWindow.h"
#include "app/PortGroup.h"
#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"
#include "download/DownloadFileGroup.h"
#include "download/OpenFilesDialog.h"
#include "support/PtyPair.h"
#include "support/Ser2net.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace {

bool openUrl(MainWindow& w, const Ser2net& server) {
    w.grpCom1->cbbSelCom->setEditText(server.url());
    w.grpCom1->btnOpenComClick();
    return w.sender().PortIsOpen();
}

// Click of 16进制发送 to the frame's 11th byte read at the board's end of the pty.
void sendLatency(Ser2net::Mode mode, const QString& scheme) {
    PtyPair pty;
    Ser2net server(pty.slavePath(), mode);
    if (!server.isRunning())
        return Figure::note(server.why());
    BenchWindow bench;
    MainWindow& w = bench.window();
    if (!openUrl(w, server))
        return Figure::note(QStringLiteral("could not open ") + server.url());
    auto* button = w.findChild<QPushButton*>(QStringLiteral("btnSendSelfData"));
    constexpr int clicks = 300;
    std::vector<double> ms;
    for (int i = 0; i < clicks; ++i) {
        QElapsedTimer t;
        t.start();
        button->click();
        const QByteArray got = pty.read(11, 2000);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        if (got.size() != 11)
            return Figure::note(
                QStringLiteral("%1 send latency: a frame did not arrive").arg(scheme));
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
    vboard::BoardSession board(port.get(), vboard::ReplyPolicy{});
    Ser2net server(port->portName(), Ser2net::Mode::Rfc2217);
    if (!server.isRunning())
        return Figure::note(server.why());

    OneFile dialog(path);
    WindowSeams seams;
    seams.openFilesDialog = &dialog;
    BenchWindow bench(seams);
    MainWindow& w = bench.window();
    if (!openUrl(w, server))
        return Figure::note(QStringLiteral("could not open ") + server.url());
    w.grpDownloadFile->btnSelFileClick();

    QSignalSpy ended(&w.grpDownloadFile->download(), &FileDownload::finished);
    QElapsedTimer clock;
    clock.start();
    w.grpDownloadFile->btnDownloadFileClick();
    ended.wait(600000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const Figure::DownloadFloor least = Figure::downloadFloor(contents.size(), 0);
    const bool whole =
        !board.state().files.isEmpty() && board.state().files.last().data == contents;
    Figure::print(
        QStringLiteral("download throughput through ser2net, rfc2217://"), least.seconds / seconds,
        QStringLiteral("of the floor's speed"), QStringLiteral(">= 0.95"),
        QStringLiteral("64 KiB, %1 frames in %2 s against a floor of %3 s (%4 B/s), "
                       "replies at once, the server switching its line to 115200 "
                       "and back; a pty does not pace bytes at the line speed, so against "
                       "the floor without wire time: %6; file %5 at the board")
            .arg(least.frames)
            .arg(seconds, 0, 'f', 2)
            .arg(least.seconds, 0, 'f', 2)
            .arg(double(contents.size()) / seconds, 0, 'f', 0)
            .arg(whole ? QStringLiteral("byte-identical") : QStringLiteral("NOT intact"))
            .arg((least.seconds - least.wireS) / seconds, 0, 'f', 3));
}

} // namespace

void benchNetwork() {
    sendLatency(Ser2net::Mode::Rfc2217, QStringLiteral("rfc2217://"));
    sendLatency(Ser2net::Mode::Raw, QStringLiteral("socket://"));
    downloadThroughput();
}
