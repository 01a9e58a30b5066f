#include "download/FileDownload.h"

#include "download/ProgressScale.h"
#include "download/ReplyWait.h"
#include "link/Comm.h"
#include "link/CommandSender.h"
#include "link/LineSession.h"
#include "protocol/Codepage936.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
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

// The whole file, refused before any frame when the header cannot describe it. On failure
// the outcome says why.
bool ReadWholeFile(const QString& path, QByteArray& contents, DownloadOutcome& outcome) {
    using Problem = DownloadOutcome::FileProblem;
    QFile file(path);
    if (!QFileInfo(path).isFile() && QFileInfo::exists(path)) {
        outcome.fileProblem = Problem::NotAFile;
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        outcome.fileProblem = Problem::CannotOpen;
        outcome.text = file.errorString();
        return false;
    }
    if (quint64(file.size()) > std::numeric_limits<quint32>::max()) {
        outcome.fileProblem = Problem::TooLarge;
        outcome.fileSize = file.size();
        return false;
    }
    contents = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        outcome.fileProblem = Problem::CannotRead;
        outcome.text = file.errorString();
        return false;
    }
    if (contents.size() != file.size()) { // no error, but it changed while it was read
        outcome.fileProblem = Problem::SizeChanged;
        outcome.bytesRead = contents.size();
        outcome.fileSize = file.size();
        return false;
    }
    return true;
}

} // namespace

FileDownload::FileDownload(LineSession& line, CommandSender& sender, QObject* parent)
    : QObject(parent)
    , m_line(line)
    , m_sender(sender)
    , m_reply(new ReplyWait(this))
    , m_pause(new QTimer(this)) {
    m_frame.presetConstants();
    m_pause->setSingleShot(true);
    m_pause->setTimerType(Qt::PreciseTimer);
    // A chunk is judged once everyone else has seen it arrive, and by when it arrived: the
    // download moves on from the event loop, never from inside another listener's signal.
    connect(&m_line, &LineSession::received, this, [this](const QByteArray& chunk) {
        const qint64 arrivalNs = m_line.chunkArrivalNs();
        QMetaObject::invokeMethod(
            this, [this, chunk, arrivalNs] { m_reply->cm1ReceiveData(chunk, arrivalNs); },
            Qt::QueuedConnection);
    });
    connect(m_reply, &ReplyWait::decided, this, &FileDownload::replyDecided);
    connect(&m_line, &LineSession::lineApplied, this, &FileDownload::lineApplied);
    connect(&m_line, &LineSession::stateChanged, this, &FileDownload::lineStateChanged);
}

FileDownload::~FileDownload() = default;

void FileDownload::setReplySilence(int ms) {
    m_replySilenceMs = ms <= 0 ? 0 : std::clamp(ms, MinReplySilenceMs, MaxReplySilenceMs);
}

void FileDownload::start(const QStringList& files) {
    DownloadOutcome refused;
    refused.files = int(files.size());
    if (isRunning())
        refused.kind = DownloadOutcome::Kind::Busy;
    else if (files.isEmpty())
        refused.kind = DownloadOutcome::Kind::Nothing;
    // Never a line that is not open: the files would go nowhere, or to whatever the component
    // held last, and the board would not be in download mode.
    else if (!m_line.isOpen())
        refused.kind = DownloadOutcome::Kind::PortClosed;
    else if (!m_line.canSetLine())
        refused.kind = DownloadOutcome::Kind::NoLineSwitch;
    // A network may split a burst and the write time there is not the board's.
    else if (m_replySilenceMs > 0 && !m_line.isLocalDevice())
        refused.kind = DownloadOutcome::Kind::FastNotLocal;
    if (refused.kind != DownloadOutcome::Kind::Nothing || files.isEmpty()) {
        Q_EMIT finished(refused);
        return;
    }

    m_files = files;
    m_outcome = {};
    m_outcome.kind = DownloadOutcome::Kind::Done;
    m_outcome.files = int(files.size());
    m_fileIndex = -1;
    m_modeEntered = false;
    m_closeLine = false;
    m_fastMs = m_replySilenceMs;
    m_judgedFile = -1;
    m_judgedFrame = -1;
    m_state = State::SwitchingUp;
    Q_EMIT runningChanged(true);

    if (!m_sender.SendCommand("59", "01")) {
        // The line failed under the sender's hands; its loss ends the download.
        if (m_line.state() != LineSession::State::Open)
            lineStateChanged();
        return;
    }
    m_modeEntered = true;
    m_switchId = m_line.switchBaudRate(DownloadBaud);
}

void FileDownload::cancel(bool closeLine) {
    if (!isRunning())
        return;
    m_closeLine = m_closeLine || closeLine;
    if (m_state == State::SwitchingBack || m_state == State::Ending)
        return; // on its way out already
    if (m_outcome.kind == DownloadOutcome::Kind::Done)
        m_outcome.kind = DownloadOutcome::Kind::Cancelled;
    m_reply->abort();
    m_pause->stop();
    m_pause->disconnect();
    if (m_state == State::SwitchingUp)
        return; // leaves once the line has switched
    leave();
}

void FileDownload::lineApplied(quint64 id, const ApplyResult& result) {
    if (!isRunning() || id != m_switchId)
        return;
    m_switchId = 0;
    if (m_state == State::SwitchingUp) {
        if (!result.ok && m_outcome.kind != DownloadOutcome::Kind::DeviceLost) {
            m_outcome.kind = DownloadOutcome::Kind::PortFailed;
            m_outcome.refusedBaud = DownloadBaud;
            m_outcome.text = result.systemText;
        }
        if (m_outcome.kind != DownloadOutcome::Kind::Done) {
            leave(); // refused, or cancelled meanwhile
            return;
        }
        // Only the download's own replies end at the short silence: from the switch to
        // 115200 to 59 00.
        if (m_fastMs > 0) {
            m_line.setReplySilence(m_fastMs);
            m_reply->setShortSilence(m_fastMs);
        }
        m_state = State::PauseAfterSwitch;
        m_pause->disconnect();
        connect(m_pause, &QTimer::timeout, this, &FileDownload::nextFile);
        m_pause->start(SwitchPauseMs);
    } else if (m_state == State::SwitchingBack) {
        // The outcome stays what it was; that the line is not back is said beside it.
        if (!result.ok) {
            m_outcome.lineNotBack = true;
            m_outcome.backText = result.systemText;
        }
        end();
    }
}

void FileDownload::nextFile() {
    m_pause->disconnect();
    if (m_outcome.kind != DownloadOutcome::Kind::Done) {
        leave();
        return;
    }
    if (m_fileIndex >= 0)
        ++m_outcome.filesSent;
    ++m_fileIndex;
    if (m_fileIndex >= m_files.size()) {
        leave();
        return;
    }
    m_state = State::Frame;
    const QString path = m_files[m_fileIndex];
    Q_EMIT fileStarted(QFileInfo(path).fileName());
    if (!takeFile(path)) {
        m_outcome.kind = DownloadOutcome::Kind::FileError;
        m_outcome.file = path;
        m_contents.clear();
        leave();
        return;
    }
    const quint32 size = m_size;
    m_blocks = size / DownloadFrame::BlockBytes;
    m_rest = int(size % DownloadFrame::BlockBytes);
    m_frameNo = 0;
    m_stepped = 0;
    const quint32 sum = m_source ? m_source->sum() : FileSum(m_contents);
    sendFrame(m_frame.buildHeader(size, sum, ToCp936(QFileInfo(path).fileName())));
    m_headerSentNs = TComm::SteadyNowNs();
}

// The file read whole, or its source; on failure the outcome says why.
bool FileDownload::takeFile(const QString& path) {
    m_source = m_sources.value(path);
    if (m_source) {
        m_contents.clear();
        m_size = m_source->size();
        return true;
    }
    if (!ReadWholeFile(path, m_contents, m_outcome))
        return false;
    m_size = quint32(m_contents.size());
    return true;
}

// The bytes of a block; nullptr, with the outcome a FileError, when its source cannot give them.
const quint8* FileDownload::blockData(quint32 block, int count) {
    const quint64 offset = quint64(block) * DownloadFrame::BlockBytes;
    if (!m_source)
        return reinterpret_cast<const quint8*>(m_contents.constData()) + offset;
    QString why;
    if (count == 0 || m_source->read(offset, count, m_block.data(), why))
        return m_block.data();
    m_outcome.kind = DownloadOutcome::Kind::FileError;
    m_outcome.file = m_files[m_fileIndex];
    m_outcome.fileProblem = DownloadOutcome::FileProblem::CannotRead;
    m_outcome.text = why;
    return nullptr;
}

// Download frames bypass the command sender: never logged. Only what arrives after the frame
// was handed to the device answers it; what came before is dropped, unless it may be a piece
// of the reply before, which the wait must see.
void FileDownload::sendFrame(int length) {
    if (!m_reply->watchingPieces())
        m_line.discardReceived();
    const qint64 sentNs = TComm::SteadyNowNs();
    if (!m_line.write(QByteArrayView(reinterpret_cast<const char*>(m_frame.data()), length)))
        return; // the line has failed: its loss ends the download
    // No answer can come before the frame has passed the wire: 8N1, ten bits a byte.
    const qint64 wireNs = qint64(length) * 10 * 1'000'000'000LL / DownloadBaud;
    m_reply->WaitForReply(sentNs, sentNs + wireNs);
    // With no short final block the bar steps before a full block's reply is known.
    if (m_frameNo > 0 && quint32(m_frameNo) <= m_blocks && m_rest == 0) {
        m_stepped += DownloadFrame::BlockBytes;
        Q_EMIT progressChanged(ProgressScale(m_size).position(m_stepped));
    }
}

void FileDownload::replyDecided(ReplyWait::Outcome outcome) {
    if (m_state != State::Frame)
        return;
    if (outcome == ReplyWait::Outcome::InPieces) {
        // The frame just sent may have been answered by that piece: nothing more goes.
        m_outcome.kind = DownloadOutcome::Kind::ReplyInPieces;
        m_outcome.file = m_files.value(m_judgedFile);
        m_outcome.frame = m_judgedFrame;
        leave();
        return;
    }
    if (outcome != ReplyWait::Outcome::Accepted) {
        if (outcome == ReplyWait::Outcome::NoReply)
            m_line.tapEvent(LineTap::Kind::NoReply,
                            QStringLiteral("no reply within %1 ms").arg(ReplyWait::WaitMs));
        m_outcome.kind = DownloadOutcome::Kind::NoResponse;
        m_outcome.file = m_files[m_fileIndex];
        m_outcome.frame = m_frameNo;
        m_outcome.reply =
            outcome == ReplyWait::Outcome::Refused ? int(m_reply->ReplyBuffer()[0]) : -1;
        leave();
        return;
    }
    m_judgedFile = m_fileIndex;
    m_judgedFrame = m_frameNo;
    frameAnswered();
}

void FileDownload::frameAnswered() {
    const ProgressScale scale(m_size);
    if (m_frameNo == 0) {
        // The header's own pause: the first block goes no sooner than 10 ms after it.
        const qint64 sinceMs = (TComm::SteadyNowNs() - m_headerSentNs) / 1'000'000;
        if (sinceMs < HeaderPauseMs && !m_pause->isActive()) {
            m_pause->disconnect();
            connect(m_pause, &QTimer::timeout, this, [this] {
                m_pause->disconnect();
                if (m_state == State::Frame)
                    frameAnswered();
            });
            m_pause->start(int(HeaderPauseMs - sinceMs));
            return;
        }
        m_maximum = scale.maximum();
        Q_EMIT progressReset(m_maximum);
    } else if (quint32(m_frameNo) <= m_blocks) {
        if (m_rest > 0) {
            m_stepped += DownloadFrame::BlockBytes;
            Q_EMIT progressChanged(scale.position(m_stepped));
        }
    } else {
        // The final block was accepted: the file is done.
        Q_EMIT progressChanged(scale.maximum());
        nextFile();
        return;
    }
    const quint32 k = quint32(m_frameNo); // the block due now; the final one is m_blocks
    ++m_frameNo;
    const int count = k < m_blocks ? DownloadFrame::BlockBytes : m_rest;
    const quint8* data = blockData(k, count);
    if (!data) {
        leave();
        return;
    }
    sendFrame(m_frame.buildBlock(k, data, count));
}

// The board leaves download mode while the line is still at the download's speed, then the
// line goes back to 9600 once 59 00 has left it.
void FileDownload::leave() {
    m_reply->abort();
    m_pause->stop();
    m_pause->disconnect();
    m_contents.clear();
    if (m_line.state() != LineSession::State::Open) {
        lineStateChanged();
        return;
    }
    slowDown();
    m_state = State::SwitchingBack;
    if (m_modeEntered)
        m_sender.SendCommand("59", "00");
    m_switchId = m_line.switchBaudRate(NormalBaud);
    if (m_switchId == 0)
        lineStateChanged(); // lost just now: the loss ends it
}

// The line's own silence again, before anything else goes: 59 00 is no download frame.
void FileDownload::slowDown() {
    if (m_fastMs == 0)
        return;
    m_line.setReplySilence(0);
    m_reply->setShortSilence(0);
}

// A line lost at any step ends the download at once: nothing more goes to a dead device.
// The end is queued, so that everyone who follows the line has seen the loss before the
// download says it is over.
void FileDownload::lineStateChanged() {
    if (!isRunning() || m_state == State::Ending || m_line.state() == LineSession::State::Open)
        return;
    m_reply->abort();
    m_pause->stop();
    m_pause->disconnect();
    m_contents.clear();
    m_reply->setShortSilence(0); // the line itself has gone, and its silence with it
    m_switchId = 0;
    const bool allAccepted = m_outcome.kind == DownloadOutcome::Kind::Done &&
                             m_state == State::SwitchingBack &&
                             m_outcome.filesSent == m_outcome.files;
    if (m_line.state() == LineSession::State::Lost) {
        if (!allAccepted) {
            m_outcome.kind = DownloadOutcome::Kind::DeviceLost;
            m_outcome.loss = m_line.loss();
        }
    } else if (m_outcome.kind == DownloadOutcome::Kind::Done) {
        m_outcome.kind = DownloadOutcome::Kind::Cancelled; // closed under the download
    }
    // The next open starts at the normal speed.
    m_line.setBaudRate(NormalBaud);
    m_state = State::Ending;
    QTimer::singleShot(0, this, [this] {
        m_state = State::SwitchingBack;
        end();
    });
}

void FileDownload::end() {
    if (m_state == State::Idle)
        return;
    if (m_closeLine && m_line.state() == LineSession::State::Open)
        m_line.close();
    m_state = State::Idle;
    const DownloadOutcome outcome = m_outcome;
    Q_EMIT runningChanged(false);
    Q_EMIT finished(outcome);
}
