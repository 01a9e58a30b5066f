/*
 * Runs the board download on an open port through FileDownload and prints its progress and the
 * mode commands the sender logs. It then turns the outcome's kind into an exit status. The signal
 * hookups exist only while this call runs.
 */
#include "cli/Download.h"

#include "cli/ExitCode.h"
#include "cli/Output.h"
#include "download/FileDownload.h"
#include "link/CommandSender.h"

#include <QDir>
#include <QFileInfo>

namespace cli {

// The lambdas capture current and maximum by reference. Each connection uses download as its
// context, so none of them outlives this stack frame.
int RunDownload(TComm& comm, CommandSender& sender, const QStringList& files, Output& out) {
    FileDownload download(comm, sender);
    QString current;
    int maximum = 0;
    QObject::connect(&download, &FileDownload::fileStarted, &download,
                     [&](const QString& name) { current = name; });
    QObject::connect(&download, &FileDownload::progressReset, &download, [&](int max) {
        maximum = max;
        out.progress(current, 0, max);
    });
    QObject::connect(&download, &FileDownload::progressChanged, &download,
                     [&](int position) { out.progress(current, position, maximum); });
    // The mode commands go through the sender like every command: printed as the log has them.
    const QMetaObject::Connection logged =
        QObject::connect(&sender, &CommandSender::frameLogged, &download, [&](const QString& line) {
            // Everything after the first "->:" in the log line is printed as the bytes sent. A
            // line without that marker prints nothing.
            out.sent(QStringLiteral("download"), line.section(QStringLiteral("->:"), 1).toLatin1());
        });

    const DownloadOutcome o = download.run(files);
    // The sender lives on after the download, so its frames stop showing up as download lines
    // here.
    QObject::disconnect(logged);
    using Kind = DownloadOutcome::Kind;
    switch (o.kind) {
    case Kind::Done:
        return ExitCode::Done;
    case Kind::NoResponse:
        out.error(QStringLiteral("download: %1 (%2, %3)")
                      .arg(DownloadText::NoResponse, QDir::toNativeSeparators(o.file),
                           o.frame == 0 ? QStringLiteral("header")
                                        : QStringLiteral("block %1").arg(o.frame - 1)));
        return ExitCode::Download;
    case Kind::FileError:
        out.error(QStringLiteral("download: ") + o.text);
        return ExitCode::BadInput;
    case Kind::PortFailed:
    case Kind::DeviceLost:
        out.error(QStringLiteral("download: the port failed: ") + o.text);
        return ExitCode::PortFailed;
    // These kinds fall through to "not done" with the same status as a refused frame.
    case Kind::Nothing:
    case Kind::Busy:
    case Kind::PortClosed:
    case Kind::Cancelled:
        break;
    }
    out.error(QStringLiteral("download: not done"));
    return ExitCode::Download;
}

} // namespace cli
