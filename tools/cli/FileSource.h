#pragma once

#include "download/FileDownload.h"

#include <QString>

#include <memory>

// A download file read once before anything is sent, to check it and take its byte sum, then
// read a block at a time as each board's download needs it: every board shares it, and memory
// does not grow with the file or the number of boards.
namespace cli {

// Throws BadInput with the system's reason for a file that cannot be read whole, is 4 GiB or
// larger, or reads other than its size says (a file of /proc, one that changes meanwhile).
std::shared_ptr<const DownloadFileSource> OpenDownloadFile(const QString& path);

} // namespace cli
