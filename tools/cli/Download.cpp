#include "cli/Download.h"

#include "cli/ExitCode.h"
#include "cli/Output.h"

namespace cli {

// STUB: the widget-free download object is not in this build yet. Once it is, this file runs
// it on `comm` (progress through out.progress) and DownloadAvailable() returns true.
bool DownloadAvailable() {
    return false;
}

int RunDownload(TComm& comm, const QStringList& files, Output& out) {
    Q_UNUSED(comm);
    Q_UNUSED(files);
    out.error(QString::fromUtf8(DownloadUnavailable));
    return ExitCode::BadInput;
}

} // namespace cli
