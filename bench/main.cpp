// ledbench-bench: prints the tool's performance figures with their goals. Nothing here
// passes or fails; run it on a quiet machine and read the numbers.
#include "bench/Figures.h"

#include <QApplication>

void benchLink();
void benchDownload();
void benchDownloadThroughput();

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchLink();
    benchDownload();
    benchDownloadThroughput();
    return 0;
}
