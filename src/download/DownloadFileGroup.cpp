#include "download/DownloadFileGroup.h"

#include "download/OpenFilesDialog.h"
#include "download/ProgressScale.h"
#include "download/ReplyWait.h"
#include "link/Codepage936.h"
#include "link/Comm.h"
#include "link/CommandSender.h"
#include "link/Notices.h"
#include "widgets/Guard.h"
#include "widgets/Make.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include <limits>

namespace {

// ByteSum counts in 32 bits signed: a file beyond that is summed in pieces.
quint32 FileSum(const QByteArray& contents) {
    constexpr qsizetype piece = std::numeric_limits<qint32>::max();
    quint32 sum = 0;
    for (qsizetype at = 0; at < contents.size(); at += piece) {
        const qsizetype n = std::min(piece, contents.size() - at);
        sum += ByteSum(reinterpret_cast<const quint8*>(contents.constData()) + at, qint32(n));
    }
    return sum;
}

DownloadError CannotOpen(const QString& path, const QString& why) {
    return DownloadError(
        DownloadText::CannotOpen.arg(QDir::toNativeSeparators(path), why).toStdString());
}

// The whole file, refused before any frame when the header cannot describe it.
QByteArray ReadWholeFile(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() && QFileInfo::exists(path))
        throw CannotOpen(path, DownloadText::NotAFile);
    if (!file.open(QIODevice::ReadOnly))
        throw CannotOpen(path, file.errorString());
    if (quint64(file.size()) > std::numeric_limits<quint32>::max())
        throw DownloadError(DownloadText::TooLarge.arg(QFileInfo(path).fileName()).toStdString());
    QByteArray contents = file.readAll();
    if (file.error() != QFileDevice::NoError || contents.size() != file.size()) {
        // No error, but not the file's size: it changed while it was read.
        const QString why = file.error() != QFileDevice::NoError
                                ? file.errorString()
                                : DownloadText::SizeChanged.arg(contents.size()).arg(file.size());
        throw DownloadError(
            DownloadText::CannotRead.arg(QDir::toNativeSeparators(path), why).toStdString());
    }
    return contents;
}

} // namespace

DownloadFileGroup::DownloadFileGroup(TComm& cm1, CommandSender& sender, Notices& notices,
                                     OpenFilesDialog& dlgOpen1, QWidget* parent)
    : QGroupBox(QStringLiteral("文件下载"), parent)
    , m_cm1(cm1)
    , m_sender(sender)
    , m_notices(notices)
    , m_dlgOpen1(dlgOpen1)
    , m_reply(new ReplyWait(this)) {
    setObjectName(QStringLiteral("grpDownloadFile"));
    m_frame.presetConstants();

    lblDownLoadPath =
        Make<QLabel>(this, "lblDownLoadPath", QRect(10, 28, 62, 16), QStringLiteral("文件路径："));
    edtDownloadFile =
        Make<QLineEdit>(this, "edtDownloadFile", QRect(74, 25, 217, 22), QStringLiteral(" "));
    lblDownloading =
        Make<QLabel>(this, "lblDownloading", QRect(10, 56, 281, 16), QStringLiteral(" "));
    pbDownloadFile = Make<QProgressBar>(this, "pbDownloadFile", QRect(10, 80, 281, 18));
    pbDownloadFile->setRange(0, 100);
    pbDownloadFile->setValue(0);
    pbDownloadFile->setTextVisible(false);
    btnSelFile =
        Make<QPushButton>(this, "btnSelFile", QRect(34, 112, 97, 27), QStringLiteral("选择文件"));
    btnDownloadFile = Make<QPushButton>(this, "btnDownloadFile", QRect(170, 112, 97, 27),
                                        QStringLiteral("下载文件"));

    connect(btnSelFile, &QPushButton::clicked, this,
            Guarded(notices, [this] { btnSelFileClick(); }));
    connect(btnDownloadFile, &QPushButton::clicked, this,
            Guarded(notices, [this] { btnDownloadFileClick(); }));
}

void DownloadFileGroup::cm1ReceiveData(const QByteArray& buffer) {
    m_reply->cm1ReceiveData(buffer);
}

// A cancelled dialog empties the list but leaves the last accepted path in the edit.
void DownloadFileGroup::btnSelFileClick() {
    m_chosenFiles = m_dlgOpen1.run();
    if (!m_chosenFiles.isEmpty())
        m_chosenFileName = m_chosenFiles.first();
    edtDownloadFile->setText(m_chosenFileName);
    edtDownloadFile->repaint();
}

void DownloadFileGroup::btnDownloadFileClick() {
    // The reply waits dispatch clicks: a second press during a download would interleave
    // two downloads on one line.
    if (m_downloading)
        return;
    const QStringList files = m_chosenFiles;
    if (files.isEmpty())
        return;
    m_downloading = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_downloading};

    QString error; // the first failure of ours, shown once the board is back to normal
    m_sender.SendCommand("59", "01");
    const bool lineUp = switchLine(DownloadBaud, error);
    qsizetype sent = 0;
    if (lineUp) {
        for (const QString& path : files) {
            lblDownloading->setText(DownloadText::Downloading + QFileInfo(path).fileName());
            lblDownloading->repaint();
            try {
                if (!SendFileToBoard(path))
                    break;
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
                break;
            }
            ++sent;
        }
        // Not where the port failed to open: the frame would be logged but go nowhere.
        m_sender.SendCommand("59", "00");
    }
    switchLine(NormalBaud, error);

    if (!error.isEmpty())
        m_notices.reportError(error);
    if (sent == files.size())
        m_notices.notice(DownloadText::Done, DownloadText::DoneCaption);
}

bool DownloadFileGroup::switchLine(quint32 baud, QString& error) {
    QThread::msleep(SwitchPauseMs);
    m_cm1.setBaudRate(baud);
    m_cm1.ClosePort();
    QThread::msleep(SwitchPauseMs);
    try {
        m_cm1.OpenPort();
    } catch (const std::exception& e) {
        if (error.isEmpty())
            error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

// Download frames bypass the command sender: never logged, handed over whether or not the
// operator has the port open.
void DownloadFileGroup::writeFrame(int length) {
    m_cm1.WriteBytes(m_frame.data(), quint16(length));
}

bool DownloadFileGroup::SendFileToBoard(const QString& path) {
    const QByteArray contents = ReadWholeFile(path);
    const quint32 size = quint32(contents.size());
    const auto* bytes = reinterpret_cast<const quint8*>(contents.constData());
    auto refused = [this] {
        m_notices.notice(DownloadText::NoResponse, DownloadText::NoResponseCaption);
        return false;
    };

    writeFrame(m_frame.buildHeader(size, FileSum(contents), ToCp936(QFileInfo(path).fileName())));
    QThread::msleep(HeaderPauseMs);
    if (!m_reply->WaitForReply())
        return refused();

    const quint32 q = size / DownloadFrame::BlockBytes;
    const int r = int(size % DownloadFrame::BlockBytes);
    const ProgressScale scale(size);
    pbDownloadFile->setMaximum(scale.maximum());
    pbDownloadFile->setMinimum(0);
    pbDownloadFile->setValue(0);

    quint64 stepped = 0; // bytes the bar has been stepped by
    auto step = [&] {
        stepped += DownloadFrame::BlockBytes;
        pbDownloadFile->setValue(scale.position(stepped));
    };
    for (quint32 k = 0; k < q; ++k) {
        writeFrame(m_frame.buildBlock(k, bytes + quint64(k) * DownloadFrame::BlockBytes,
                                      DownloadFrame::BlockBytes));
        // With no short final block the bar steps before the block's reply is known.
        if (r > 0) {
            if (!m_reply->WaitForReply())
                return refused();
            step();
        } else {
            step();
            if (!m_reply->WaitForReply())
                return refused();
        }
    }
    writeFrame(m_frame.buildBlock(q, bytes + quint64(q) * DownloadFrame::BlockBytes, r));
    if (!m_reply->WaitForReply())
        return refused();

    pbDownloadFile->setValue(pbDownloadFile->maximum());
    return true;
}
