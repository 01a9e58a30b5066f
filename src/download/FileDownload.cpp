#include "download/FileDownload.h"

#include "download/ProgressScale.h"
#include "download/ReplyWait.h"
#include "link/Comm.h"
#include "link/CommandSender.h"
#include "protocol/Codepage936.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

FileDownload::FileDownload(TComm& comm, CommandSender& sender, QObject* parent)
    : QObject(parent)
    , m_comm(comm)
    , m_sender(sender)
    , m_reply(new ReplyWait(this)) {
    m_frame.presetConstants();
    connect(&m_comm, &TComm::OnReceiveData, m_reply, &ReplyWait::cm1ReceiveData);
    connect(&m_comm, &TComm::OnDeviceLost, this, &FileDownload::deviceLost);
}

DownloadOutcome FileDownload::run(const QStringList& files) {
    DownloadOutcome outcome;
    outcome.files = int(files.size());
    if (m_running) {
        outcome.kind = DownloadOutcome::Kind::Busy;
        return outcome;
    }
    if (files.isEmpty())
        return outcome;
    // Never a port the operator does not see open: the files would go to whatever name the
    // component held last, and the board would not be in download mode.
    if (!m_sender.PortIsOpen() || !m_comm.isOpen()) {
        outcome.kind = DownloadOutcome::Kind::PortClosed;
        return outcome;
    }

    m_running = true;
    m_cancelled = false;
    m_lost = false;
    m_lostReason.clear();
    Q_EMIT runningChanged(true);
    // Whatever escapes, the window must get its controls back.
    struct Running {
        FileDownload& d;
        ~Running() {
            d.m_running = false;
            Q_EMIT d.runningChanged(false);
        }
    };
    {
        Running running{*this};
        outcome = sendFiles(files);
    }
    Q_EMIT finished(outcome);
    return outcome;
}

void FileDownload::cancel() {
    if (!m_running)
        return;
    m_cancelled = true;
    m_reply->abort();
}

void FileDownload::deviceLost(const QString& reason) {
    if (!m_running)
        return;
    m_lost = true;
    m_lostReason = reason;
    m_reply->abort();
}

DownloadOutcome FileDownload::sendFiles(const QStringList& files) {
    using Kind = DownloadOutcome::Kind;
    DownloadOutcome outcome;
    outcome.kind = Kind::Done;
    outcome.files = int(files.size());

    QString portError;
    m_sender.SendCommand("59", "01");
    const bool lineUp = switchLine(DownloadBaud, portError);
    if (lineUp) {
        for (const QString& path : files) {
            Q_EMIT fileStarted(QFileInfo(path).fileName());
            if (!sendFile(path, outcome))
                break;
            ++outcome.filesSent;
        }
    }
    if (m_lost) {
        // The component has closed the port itself: nothing reaches the board any more.
        m_comm.setBaudRate(NormalBaud);
    } else {
        if (lineUp)
            m_sender.SendCommand("59", "00");
        switchLine(NormalBaud, portError);
    }

    if (m_cancelled) {
        outcome.kind = Kind::Cancelled;
    } else if (m_lost) {
        outcome.kind = Kind::DeviceLost;
        outcome.text = m_lostReason;
    } else if (!portError.isEmpty() &&
               (outcome.kind == Kind::Done || outcome.kind == Kind::NoResponse)) {
        // A line that cannot be reopened explains a frame that went unanswered.
        outcome.kind = Kind::PortFailed;
        outcome.text = portError;
    }
    return outcome;
}

bool FileDownload::sendFile(const QString& path, DownloadOutcome& outcome) {
    using Kind = DownloadOutcome::Kind;
    QByteArray contents;
    try {
        contents = ReadWholeFile(path);
    } catch (const DownloadError& e) {
        outcome.kind = Kind::FileError;
        outcome.file = path;
        outcome.text = QString::fromUtf8(e.what());
        return false;
    }
    const quint32 size = quint32(contents.size());
    const auto* bytes = reinterpret_cast<const quint8*>(contents.constData());
    int frame = 0;
    auto refused = [&] {
        outcome.kind = Kind::NoResponse;
        outcome.file = path;
        outcome.frame = frame;
        return false;
    };

    if (!writeFrame(
            m_frame.buildHeader(size, FileSum(contents), ToCp936(QFileInfo(path).fileName()))))
        return refused();
    QThread::msleep(HeaderPauseMs);
    if (!waitForReply())
        return refused();

    const quint32 q = size / DownloadFrame::BlockBytes;
    const int r = int(size % DownloadFrame::BlockBytes);
    const ProgressScale scale(size);
    Q_EMIT progressReset(scale.maximum());

    quint64 stepped = 0; // bytes the bar has been stepped by
    auto step = [&] {
        stepped += DownloadFrame::BlockBytes;
        Q_EMIT progressChanged(scale.position(stepped));
    };
    for (quint32 k = 0; k < q; ++k) {
        ++frame;
        if (!writeFrame(m_frame.buildBlock(k, bytes + quint64(k) * DownloadFrame::BlockBytes,
                                           DownloadFrame::BlockBytes)))
            return refused();
        // With no short final block the bar steps before the block's reply is known.
        if (r > 0) {
            if (!waitForReply())
                return refused();
            step();
        } else {
            step();
            if (!waitForReply())
                return refused();
        }
    }
    ++frame;
    if (!writeFrame(m_frame.buildBlock(q, bytes + quint64(q) * DownloadFrame::BlockBytes, r)) ||
        !waitForReply())
        return refused();

    Q_EMIT progressChanged(scale.maximum());
    return true;
}

bool FileDownload::switchLine(quint32 baud, QString& error) {
    QThread::msleep(SwitchPauseMs);
    m_comm.setBaudRate(baud);
    m_comm.ClosePort();
    QThread::msleep(SwitchPauseMs);
    try {
        m_comm.OpenPort();
    } catch (const std::exception& e) {
        if (error.isEmpty())
            error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

// Download frames bypass the command sender: never logged. Only what arrives after the frame
// was written answers it.
bool FileDownload::writeFrame(int length) {
    if (m_cancelled || m_lost)
        return false;
    m_reply->discardKept();
    if (m_comm.WriteBytes(m_frame.data(), quint16(length)))
        return true;
    m_lost = true; // the component has given the port up
    return false;
}

bool FileDownload::waitForReply() {
    const bool accepted = m_reply->WaitForReply();
    if (!m_reply->lastWaitAnswered() && !m_cancelled && !m_lost)
        m_comm.tapEvent(
            LineTap::Kind::NoReply,
            QStringLiteral("no reply within %1 ms").arg(ReplyWait::WaitTicks * ReplyWait::TickMs));
    return accepted && !m_cancelled && !m_lost;
}
