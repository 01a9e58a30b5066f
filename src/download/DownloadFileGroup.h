#pragma once

#include "download/FileDownload.h"

#include <QGroupBox>
#include <QStringList>

class CommandSender;
class Notices;
class OpenFilesDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class ReplyWait;
class LineSession;

// "文件下载": choose files and download them to the board. The download itself is a
// FileDownload; the group shows its progress and, once board and line are back to normal,
// tells the operator how it ended.
class DownloadFileGroup : public QGroupBox {
    Q_OBJECT

public:
    DownloadFileGroup(LineSession& line, CommandSender& sender, Notices& notices,
                      OpenFilesDialog& dlgOpen1, QWidget* parent = nullptr);

    QLabel* lblDownLoadPath;
    QLineEdit* edtDownloadFile;
    QLabel* lblDownloading;
    QProgressBar* pbDownloadFile;
    QPushButton* btnSelFile;
    QPushButton* btnDownloadFile;

    void btnSelFileClick();
    void btnDownloadFileClick();

    FileDownload& download() { return *m_download; }
    ReplyWait& replyWait() { return m_download->replyWait(); }

    // What the window says of a download that did not go through, below "控制卡无响应！".
    static QString NoResponseDetail(const DownloadOutcome& outcome);

private:
    void tell(const DownloadOutcome& outcome);

    Notices& m_notices;
    OpenFilesDialog& m_dlgOpen1;
    FileDownload* m_download;

    // What the dialog gave last: its list, emptied at each opening, and the first path of
    // the last accepted use.
    QStringList m_chosenFiles;
    QString m_chosenFileName;
};
