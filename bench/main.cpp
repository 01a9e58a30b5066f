// ledbench-bench: prints the tool's performance figures with their goals. Nothing here
// passes or fails; run it on a quiet machine and read the numbers.
#include "bench/Figures.h"
#include "support/Unshared.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstring>

void benchLink();
void benchDownload();
void benchDownloadThroughput();
void benchMonitor();
void benchCapture();
void benchNetwork();

// --monitor: only the traffic monitor's figures (the captures' among them); --capture: only
// the captures' own; --download: only the local download's; --network: only those through
// ser2net.
int main(int argc, char** argv) {
    // A figure's own run, in namespaces of its own (see benchNetwork).
    if (argc == 4 && std::strcmp(argv[1], unshared::SilentServerArg) == 0) {
        QCoreApplication app(argc, argv);
        return unshared::runSilentServer(QString::fromLocal8Bit(argv[2]),
                                         QString::fromLocal8Bit(argv[3]));
    }
    QApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--monitor"))) {
        benchMonitor();
        benchCapture();
        return 0;
    }
    if (app.arguments().contains(QStringLiteral("--capture"))) {
        benchCapture();
        return 0;
    }
    if (app.arguments().contains(QStringLiteral("--download"))) {
        benchDownload();
        benchDownloadThroughput();
        return 0;
    }
    if (app.arguments().contains(QStringLiteral("--network"))) {
        benchNetwork();
        return 0;
    }
    benchLink();
    benchDownload();
    benchDownloadThroughput();
    benchNetwork();
    benchMonitor();
    benchCapture();
    return 0;
}
