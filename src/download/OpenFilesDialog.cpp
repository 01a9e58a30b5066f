#include "download/OpenFilesDialog.h"

#include <QFileDialog>

QStringList SystemOpenFilesDialog::run() {
    return QFileDialog::getOpenFileNames(nullptr);
}
