/*
 * Turns the design's "label|pattern|..." string into Qt name filters and sets up a QFileDialog to
 * pick several existing files with them. SystemOpenFilesDialog::run shows that dialog modally and
 * returns the chosen paths, or an empty list when the dialog is not accepted.
 */
#include "download/OpenFilesDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

// Reads the parts as label and pattern pairs, and a lone part left at the end is ignored. For
// example, "Gif|*.gif;*.GIF|All|*.*" gives "Gif (*.gif *.GIF)" and "All (*)".
QStringList QtNameFilters(const QString& designFilter) {
    const QStringList parts = designFilter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns) {
            p = p.trimmed();
            if (p == QLatin1String("*.*"))
                p = QStringLiteral("*");
        }
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

QString OpenFilesStartFolder() {
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Users\\Administrator\\Desktop");
#else
    // Falls back to the home folder when no Desktop location is known or that folder does not
    // exist.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QDir(desktop).exists())
        return desktop;
    return QDir::homePath();
#endif
}

void SetUpOpenFilesDialog(QFileDialog& dialog) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // The labels carry their pattern already; Qt's own copy of it would show twice.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
#ifndef Q_OS_WIN
    // Desktop dialogs elsewhere rewrite the labels; Qt's own keeps them as designed.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
#endif
    const QStringList filters = QtNameFilters(DownloadFileFilter);
    dialog.setNameFilters(filters);
    // value(0) gives an empty string for an empty list rather than indexing past its end.
    dialog.selectNameFilter(filters.value(0));
    dialog.setDirectory(OpenFilesStartFolder());
    dialog.setSizeGripEnabled(true);
}

QStringList SystemOpenFilesDialog::run() {
    QFileDialog dialog;
    SetUpOpenFilesDialog(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}
