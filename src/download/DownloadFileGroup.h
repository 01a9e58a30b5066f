#pragma once

#include "download/DownloadFrame.h"

#include <QGroupBox>
#include <QStringList>

#include <stdexcept>

class CommandSender;
class Notices;
class OpenFilesDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class ReplyWait;
class TComm;

// A file that cannot be sent at all: unreadable, or too large for the header's size field.
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "文件下载": choose files and download them to the board. One download switches the board
// into download mode, the line to 115200 baud, sends every file as a header and blocks, each
// answered by the board, and always brings board and line back to normal mode at 9600 baud.
class DownloadFileGroup : public QGroupBox {
    Q_OBJECT

public:
    static constexpr quint32 DownloadBaud = 115200;
    static constexpr quint32 NormalBaud = 9600;
    static constexpr unsigned long SwitchPauseMs = 50;
    static constexpr unsigned long HeaderPauseMs = 10;

    DownloadFileGroup(TComm& cm1, CommandSender& sender, Notices& notices,
                      OpenFilesDialog& dlgOpen1, QWidget* parent = nullptr);

    // Every chunk the port receives; the reply handshake keeps the last one.
    void cm1ReceiveData(const QByteArray& buffer);

    QLabel* lblDownLoadPath;
    QLineEdit* edtDownloadFile;
    QLabel* lblDownloading;
    QProgressBar* pbDownloadFile;
    QPushButton* btnSelFile;
    QPushButton* btnDownloadFile;

    void btnSelFileClick();
    void btnDownloadFileClick();
    // True when every frame of the file was accepted; false after the first that was not,
    // its message shown. Throws DownloadError for a file it cannot send at all.
    bool SendFileToBoard(const QString& path);

    ReplyWait& replyWait() { return *m_reply; }

private:
    // Pause, the new speed, close, pause, open. The first failure of a download is kept in
    // `error`; false when the port did not open.
    bool switchLine(quint32 baud, QString& error);
    void writeFrame(int length);

    TComm& m_cm1;
    CommandSender& m_sender;
    Notices& m_notices;
    OpenFilesDialog& m_dlgOpen1;
    ReplyWait* m_reply;
    DownloadFrame m_frame;

    // What the dialog gave last: its list, emptied at each opening, and the first path of
    // the last accepted use.
    QStringList m_chosenFiles;
    QString m_chosenFileName;
    bool m_downloading = false;
};

namespace DownloadText {
inline const QString Downloading = QStringLiteral("正在下载：");
inline const QString NoResponse = QStringLiteral("控制卡无响应！");
inline const QString NoResponseCaption = QStringLiteral("提示");
inline const QString Done = QStringLiteral("文件下载完毕！。。。朕知道了！");
inline const QString DoneCaption = QStringLiteral("下载提示");
// %1 is the file's name.
inline const QString TooLarge = QStringLiteral("文件“%1”太大（4GB及以上），无法下载！");
// %1 is the file's path, %2 the reason the system gives.
inline const QString CannotOpen = QStringLiteral("无法打开文件“%1”：%2");
inline const QString CannotRead = QStringLiteral("无法读取文件“%1”：%2");
inline const QString NotAFile = QStringLiteral("不是普通文件");
// %1 bytes read, %2 the file's size.
inline const QString SizeChanged = QStringLiteral("读到%1字节，与文件大小%2字节不符");
} // namespace DownloadText
