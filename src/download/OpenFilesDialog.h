#pragma once

#include <QStringList>

// The file-open dialog of the download group: gives the chosen files as full paths, in the
// order the dialog returns them, or nothing when cancelled. Tests answer it.
class OpenFilesDialog {
public:
    virtual ~OpenFilesDialog() = default;
    virtual QStringList run() = 0;
};

class SystemOpenFilesDialog : public OpenFilesDialog {
public:
    QStringList run() override;
};
