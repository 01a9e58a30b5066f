#pragma once

#include <QStringList>

class CommandSender;
class TComm;

// The file download of ledbench-cli: the window's own download object, with its progress on the
// output: download mode, 115200 baud, the files frame by frame with their replies, leave, back
// to 9600.
namespace cli {

class Output;

// Runs the download on the open port; the exit status (0 done, 4 refused or no answer, 3 the
// port failed, 2 a file could not be read).
int RunDownload(TComm& comm, CommandSender& sender, const QStringList& files, Output& out);

} // namespace cli
