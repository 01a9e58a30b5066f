#pragma once

#include "download/FileDownload.h"

#include <QGroupBox>
#include <QStringList>

class CommandSender;
class Notices;
class QCheckBox;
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
    // "快速下载": replies taken at a short silence. Not part of the designed group: hidden
    // until offerFastDownload(), unticked at every start, disabled for a network port and
    // while a download runs.
    QCheckBox* chkFastDownload;

    void btnSelFileClick();
    void btnDownloadFileClick();

    // Shows "快速下载" beside the two buttons, which move left to make room.
    void offerFastDownload();

    FileDownload& download() { return *m_download; }
    ReplyWait& replyWait() { return m_download->replyWait(); }

    // What the window says of a download that did not go through, below "控制卡无响应！".
    static QString NoResponseDetail(const DownloadOutcome& outcome);
    // Why a file could not be sent at all, as the error report says it.
    static QString FileErrorText(const DownloadOutcome& outcome);

private:
    void tell(const DownloadOutcome& outcome);
    void updateFastDownload();

    LineSession& m_line;
    Notices& m_notices;
    OpenFilesDialog& m_dlgOpen1;
    FileDownload* m_download;

    // What the dialog gave last: its list, emptied at each opening, and the first path of
    // the last accepted use.
    QStringList m_chosenFiles;
    QString m_chosenFileName;
};

// The group's texts of a download and its end.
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
inline const QString NeedsLineSettings =
    QStringLiteral("下载要切换波特率，而 socket:// 端口只传字节、不能设置串口：\n"
                   "请用 rfc2217://主机:端口 打开串口服务器上的这个串口。");
// %1 why the device or server would not take the switch back.
inline const QString NotBack =
    QStringLiteral("串口没能切回 9600 波特率：%1\n请关闭串口再重新打开，确认串口回到 9600。");
// %1 bytes read, %2 the file's size.
inline const QString SizeChanged = QStringLiteral("读到%1字节，与文件大小%2字节不符");
inline const QString FastDownload = QStringLiteral("快速下载");
// %1 the silence in ms.
inline const QString FastDownloadTip =
    QStringLiteral("每个应答在%1毫秒的静默后判定（平时100毫秒），下载快几倍。\n"
                   "只适合每个应答一次发完的控制卡；只用于本机串口。");
// %1 the file's path, %2 the frame's number in it, %3 the silence in ms.
inline const QString ReplyInPieces =
    QStringLiteral("控制卡的应答分段到达：文件“%1”第%2帧的应答在%3毫秒静默之后还有字节。\n"
                   "快速下载要求控制卡一次发完每个应答。请取消“快速下载”，再下载一次。");
inline const QString FastNeedsLocal =
    QStringLiteral("快速下载只用于本机串口：网络会把一个应答拆开，时间也不是控制卡的。\n"
                   "请取消“快速下载”，再下载一次。");
} // namespace DownloadText
