#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;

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

// The choices as the design writes them: label|pattern|label|pattern...
inline const QString DownloadFileFilter = QStringLiteral(
    "动态图片(*.gif)|*.gif|静态图片(*.BMP)|*.bmp|语音文件(*.wav)|*.wav|所有文件(*.*)|*.*");

// "label|pattern|..." as Qt's name filters "label (patterns)", one per choice. Patterns
// separated by ';' become blank-separated, and "*.*" means every file, dotted or not.
QStringList QtNameFilters(const QString& designFilter);

// Where the dialog opens: the design's folder on Windows, the Desktop or home elsewhere.
QString OpenFilesStartFolder();

// Several existing files, the design's choices with the first selected, resizable.
void SetUpOpenFilesDialog(QFileDialog& dialog);
