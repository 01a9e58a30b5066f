#pragma once

#include <QStringList>

class TComm;

// The file download of ledbench-cli, the whole sequence the window's download runs: download
// mode, 115200 baud, the files frame by frame with their replies, leave, back to 9600.
namespace cli {

class Output;

// False while this build has no download to run: the command is then refused before anything
// is sent.
bool DownloadAvailable();

// Runs the download on the open port; the exit status (0 done, 4 refused or no answer).
int RunDownload(TComm& comm, const QStringList& files, Output& out);

inline constexpr char DownloadUnavailable[] = "download: not yet available in this build";

} // namespace cli
