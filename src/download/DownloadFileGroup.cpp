/*
 * Builds the file-download group and turns a FileDownload's signals and final result into what the
 * operator sees. The select button fills m_chosenFiles from the open-files dialog, and the
 * download button hands that list to FileDownload. FileDownload reports each file's name, the
 * progress range and value, its running state and a closing DownloadOutcome. tell maps each
 * outcome kind to one notice or none, adding the line-not-back text where it applies. The
 * fast-download box stays hidden until offerFastDownload shows it, and updateFastDownload keeps it
 * unticked and locked on network ports.
 */
#include "download/DownloadFileGroup.h"

#include "download/OpenFilesDialog.h"
#include "link/CommandSender.h"
#include "link/LineSession.h"
#include "link/NetworkAddress.h"
#include "widgets/Guard.h"
#include "widgets/Make.h"
#include "widgets/NoticeText.h"
#include "widgets/Notices.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

DownloadFileGroup::DownloadFileGroup(LineSession& line, CommandSender& sender, Notices& notices,
                                     OpenFilesDialog& dlgOpen1, QWidget* parent)
    : QGroupBox(QStringLiteral("文件下载"), parent)
    , m_line(line)
    , m_notices(notices)
    , m_dlgOpen1(dlgOpen1)
    , m_download(new FileDownload(line, sender, this)) {
    setObjectName(QStringLiteral("grpDownloadFile"));

    lblDownLoadPath =
        Make<QLabel>(this, "lblDownLoadPath", QRect(10, 28, 62, 16), QStringLiteral("文件路径："));
    edtDownloadFile =
        Make<QLineEdit>(this, "edtDownloadFile", QRect(74, 25, 217, 22), QStringLiteral(" "));
    lblDownloading =
        Make<QLabel>(this, "lblDownloading", QRect(10, 56, 281, 16), QStringLiteral(" "));
    pbDownloadFile = Make<QProgressBar>(this, "pbDownloadFile", QRect(10, 80, 281, 18));
    // 0 to 100 only until progressReset gives a download's own maximum.
    pbDownloadFile->setRange(0, 100);
    pbDownloadFile->setValue(0);
    pbDownloadFile->setTextVisible(false);
    btnSelFile =
        Make<QPushButton>(this, "btnSelFile", QRect(34, 112, 97, 27), QStringLiteral("选择文件"));
    btnDownloadFile = Make<QPushButton>(this, "btnDownloadFile", QRect(170, 112, 97, 27),
                                        QStringLiteral("下载文件"));
    chkFastDownload = Make<QCheckBox>(this, "chkFastDownload", QRect(204, 114, 90, 23),
                                      DownloadText::FastDownload);
    // The tip shows FastReplySilenceMs in place of its placeholder.
    chkFastDownload->setToolTip(
        DownloadText::FastDownloadTip.arg(FileDownload::FastReplySilenceMs));
    // Hidden at first; offerFastDownload is the only code here that shows it, and
    // btnDownloadFileClick ignores a tick on a hidden box.
    chkFastDownload->hide();

    ConnectClicks(notices, this,
                  {{btnSelFile, &DownloadFileGroup::btnSelFileClick},
                   {btnDownloadFile, &DownloadFileGroup::btnDownloadFileClick}});

    connect(m_download, &FileDownload::fileStarted, this, [this](const QString& name) {
        lblDownloading->setText(DownloadText::Downloading + name);
        // repaint paints the label at once, without waiting for the event loop, so each file's
        // name shows as its transfer begins.
        lblDownloading->repaint();
    });
    connect(m_download, &FileDownload::progressReset, this, [this](int maximum) {
        // Each progressReset restarts the bar at zero of the new maximum.
        pbDownloadFile->setMaximum(maximum);
        pbDownloadFile->setMinimum(0);
        pbDownloadFile->setValue(0);
    });
    connect(m_download, &FileDownload::progressChanged, pbDownloadFile, &QProgressBar::setValue);
    // Checked again both when a download starts or stops and when the line's state changes, since
    // either can change whether fast download is allowed.
    connect(m_download, &FileDownload::runningChanged, this,
            &DownloadFileGroup::updateFastDownload);
    connect(&m_line, &LineSession::stateChanged, this, &DownloadFileGroup::updateFastDownload);
    connect(m_download, &FileDownload::finished, this, [this](const DownloadOutcome& outcome) {
        RunGuarded(m_notices, [&] { tell(outcome); });
    });
}

// A cancelled dialog empties the list but leaves the last accepted path in the edit.
void DownloadFileGroup::btnSelFileClick() {
    m_chosenFiles = m_dlgOpen1.run();
    // Only the first chosen file is shown, though the whole list is downloaded: choosing a.bin and
    // b.bin shows a.bin and sends both.
    if (!m_chosenFiles.isEmpty())
        m_chosenFileName = m_chosenFiles.first();
    edtDownloadFile->setText(m_chosenFileName);
    edtDownloadFile->repaint();
}

void DownloadFileGroup::btnDownloadFileClick() {
    // isVisibleTo(this) makes a tick left on a hidden box count as no tick.
    const bool fast = chkFastDownload->isVisibleTo(this) && chkFastDownload->isChecked();
    // Set on every click before start, so a fast setting never carries over to a normal download.
    m_download->setReplySilence(fast ? FileDownload::FastReplySilenceMs : 0);
    // The list is not checked here for being empty; what happened comes back in the outcome
    // through finished.
    m_download->start(m_chosenFiles);
}

void DownloadFileGroup::offerFastDownload() {
    // The two buttons shrink and move left to make room for the box at x 204.
    btnSelFile->setGeometry(10, 112, 90, 27);
    btnDownloadFile->setGeometry(106, 112, 90, 27);
    chkFastDownload->show();
    // Applies the current line and running state at once, so a newly shown box is never left
    // enabled when it should not be.
    updateFastDownload();
}

// A port behind a serial server cannot have it: its box is unticked rather than left ticked
// and greyed out, so that what it shows is what the next download does.
void DownloadFileGroup::updateFastDownload() {
    // Network means an open line on a port that IsNetworkPortName accepts. A closed line never
    // counts, so the box comes back once the port closes, unless a download is running.
    const bool network =
        m_line.state() != LineSession::State::Closed && IsNetworkPortName(m_line.port());
    if (network)
        chkFastDownload->setChecked(false);
    chkFastDownload->setEnabled(!network && !m_download->isRunning());
}

QString DownloadFileGroup::NoResponseDetail(const DownloadOutcome& o) {
    const QString file = QDir::toNativeSeparators(o.file);
    // Example: frame index 0 is reported as frame 1.
    const int frame = o.frame + 1; // the header is the first frame of its file
    // A non-negative reply is the refusal byte, shown as two upper-case hex digits: reply 6 reads
    // 06 and reply 171 reads AB.
    if (o.reply >= 0)
        return QStringLiteral("文件“%1”第%2帧被拒绝（应答 %3）")
            .arg(file)
            .arg(frame)
            .arg(QString::number(o.reply, 16).rightJustified(2, QLatin1Char('0')).toUpper());
    // Otherwise no reply came. The wait is ReplyWait::WaitMs in whole seconds, cut down by integer
    // division, so 2500 ms would read as 2.
    return QStringLiteral("文件“%1”第%2帧在%3秒内无应答")
        .arg(file)
        .arg(frame)
        .arg(ReplyWait::WaitMs / 1000);
}

QString DownloadFileGroup::FileErrorText(const DownloadOutcome& o) {
    using Problem = DownloadOutcome::FileProblem;
    const QString path = QDir::toNativeSeparators(o.file);
    switch (o.fileProblem) {
    // Names only the file itself, not its full path.
    case Problem::TooLarge:
        return DownloadText::TooLarge.arg(QFileInfo(o.file).fileName());
    case Problem::NotAFile:
        return DownloadText::CannotOpen.arg(path, DownloadText::NotAFile);
    case Problem::CannotRead:
        return DownloadText::CannotRead.arg(path, o.text);
    case Problem::SizeChanged:
        // A size change counts as a read failure, giving the bytes read against the size the file
        // had.
        return DownloadText::CannotRead.arg(
            path, DownloadText::SizeChanged.arg(o.bytesRead).arg(o.fileSize));
    case Problem::CannotOpen:
    // CannotOpen and None both fall through to the open-failure text with the outcome's own text.
    case Problem::None:
        break;
    }
    return DownloadText::CannotOpen.arg(path, o.text);
}

// Only now: the board has left download mode and the line is back at 9600.
void DownloadFileGroup::tell(const DownloadOutcome& outcome) {
    using Kind = DownloadOutcome::Kind;
    // A line left off 9600 is said with whatever else the download says, and alone when it
    // has nothing else to say: never "done" then.
    const QString notBack =
        outcome.lineNotBack ? DownloadText::NotBack.arg(outcome.backText) : QString();
    // Puts the not-back text on its own line after the message when there is one.
    const auto withNotBack = [&notBack](const QString& text) {
        return notBack.isEmpty() ? text : text + QLatin1Char('\n') + notBack;
    };
    switch (outcome.kind) {
    case Kind::Nothing:
    case Kind::Busy:       // cannot happen: the button is locked while a download runs
    case Kind::Cancelled:  // the window is closing
    case Kind::DeviceLost: // the window tells the operator of the loss, once
        return;
    case Kind::PortClosed:
        // Port closed, no line settings and fast-not-local notices never carry the not-back text.
        m_notices.notice(NoticeText::PleaseOpenPort, NoticeText::Reminder);
        return;
    case Kind::NoLineSwitch:
        m_notices.notice(DownloadText::NeedsLineSettings, NoticeText::Hint);
        return;
    case Kind::NoResponse:
        // The general no-response text, the frame detail, then any not-back text, each on its own
        // line.
        m_notices.notice(
            withNotBack(DownloadText::NoResponse + QLatin1Char('\n') + NoResponseDetail(outcome)),
            DownloadText::NoResponseCaption);
        return;
    case Kind::ReplyInPieces:
        // The frame is 1-based, as in NoResponseDetail, and the silence is read back from
        // m_download: the value the last download click set.
        m_notices.notice(
            withNotBack(DownloadText::ReplyInPieces.arg(QDir::toNativeSeparators(outcome.file))
                            .arg(outcome.frame + 1)
                            .arg(m_download->replySilence())),
            NoticeText::Hint);
        return;
    case Kind::FastNotLocal:
        m_notices.notice(DownloadText::FastNeedsLocal, NoticeText::Hint);
        return;
    case Kind::PortFailed:
        // Names the refused baud with the outcome's own text.
        m_notices.notice(withNotBack(NoticeText::LineRefused.arg(
                             QStringLiteral("波特率 %1").arg(outcome.refusedBaud), outcome.text)),
                         NoticeText::Hint);
        return;
    case Kind::FileError:
        // File errors go through reportError rather than notice.
        m_notices.reportError(withNotBack(FileErrorText(outcome)));
        return;
    case Kind::Done:
        break;
    }
    // A finished download whose line did not come back shows only the not-back hint and never the
    // done text; one where allSent() is false shows nothing.
    if (outcome.lineNotBack)
        m_notices.notice(notBack, NoticeText::Hint);
    else if (outcome.allSent())
        m_notices.notice(DownloadText::Done, DownloadText::DoneCaption);
}
