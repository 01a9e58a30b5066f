#pragma once

#include "download/DownloadFrame.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <stdexcept>

class CommandSender;
class ReplyWait;
class TComm;

// A file that cannot be sent at all: unreadable, or too large for the header's size field.
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a download ended. Whoever started it tells the operator; the download shows nothing.
struct DownloadOutcome {
    enum class Kind {
        Nothing,    // no file chosen: nothing was done
        Busy,       // another download is running: nothing was done
        PortClosed, // the operator's port is not open: nothing was done
        Done,       // every file was accepted
        NoResponse, // a frame was refused or not answered in time: `file`, `frame`
        FileError,  // a file could not be sent at all: `file`, `text`
        PortFailed, // the port did not reopen at a new speed: `text`
        DeviceLost, // the serial component lost the device (and said so): `text`
        Cancelled,  // cancel() was called
    };

    Kind kind = Kind::Nothing;
    QString file;   // the full path of the file that failed
    int frame = -1; // NoResponse: of that file, 0 the header, 1 + k block k
    QString text;   // the reason, ready to show
    int filesSent = 0;
    int files = 0;

    bool allSent() const { return files > 0 && filesSent == files; }
};

// One download of files to the board, without any widget. Enter download mode (59 01) at the
// operator's speed, switch the line to 115200, send every file as a header and blocks, each
// answered by the board within 20 ticks, then leave download mode (59 00) and switch back to
// 9600. Whatever happens it ends with the board told to leave download mode while the line
// still works, and the line at 9600.
class FileDownload : public QObject {
    Q_OBJECT

public:
    static constexpr quint32 DownloadBaud = 115200;
    static constexpr quint32 NormalBaud = 9600;
    static constexpr unsigned long SwitchPauseMs = 50;
    static constexpr unsigned long HeaderPauseMs = 10;

    // Listens to the component's received chunks and its loss of the device.
    FileDownload(TComm& comm, CommandSender& sender, QObject* parent = nullptr);

    // Runs the whole download and returns when it is over; the reply waits dispatch events
    // meanwhile. Needs the port the operator opened (the sender's PortIsOpen).
    DownloadOutcome run(const QStringList& files);

    bool isRunning() const { return m_running; }
    // Ends a running download at its next wait, as cleanly as a refused frame would.
    void cancel();

    ReplyWait& replyWait() { return *m_reply; }

Q_SIGNALS:
    void runningChanged(bool running);
    // The file's name without its folder.
    void fileStarted(const QString& name);
    // A file's first block is due: the bar runs from 0 to `maximum`, now at 0.
    void progressReset(int maximum);
    void progressChanged(int position);
    // After the line is back at 9600 and runningChanged(false).
    void finished(const DownloadOutcome& outcome);

private:
    DownloadOutcome sendFiles(const QStringList& files);
    // True when every frame was accepted; otherwise `outcome` says why not.
    bool sendFile(const QString& path, DownloadOutcome& outcome);
    // Pause, the new speed, close, pause, open; false with `error` when the port did not open.
    bool switchLine(quint32 baud, QString& error);
    bool writeFrame(int length);
    bool waitForReply();
    void deviceLost(const QString& reason);

    TComm& m_comm;
    CommandSender& m_sender;
    ReplyWait* m_reply;
    DownloadFrame m_frame;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_lost = false;
    QString m_lostReason;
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
