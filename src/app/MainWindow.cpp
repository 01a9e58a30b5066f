#include "app/MainWindow.h"

#include "app/PortGroup.h"
#include "app/SelfCmdGroup.h"
#include "app/SendLogGroup.h"
#include "control/Clock.h"
#include "control/LedBoardSetGroup.h"
#include "control/PlayVoiceGroup.h"
#include "display/ColorDialog.h"
#include "display/ShowTextGroup.h"
#include "download/DownloadFileGroup.h"
#include "download/OpenFilesDialog.h"
#include "link/LineSession.h"
#include "link/PortProbe.h"
#include "monitor/MonitorWindow.h"
#include "monitor/Recorder.h"
#include "widgets/Fonts.h"
#include "widgets/Guard.h"
#include "widgets/LossText.h"
#include "widgets/MessageBoxNotices.h"
#include "widgets/NoticeText.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

namespace {

template <typename Seam, typename Real, typename Ptr>
Seam* seamOr(Seam* given, std::unique_ptr<Ptr>& own) {
    if (given)
        return given;
    own = std::make_unique<Real>();
    return own.get();
}

void placeGroup(QGroupBox* group, const QRect& geometry) {
    group->setGeometry(geometry);
    group->setFont(UiFont(GroupFontPx));
    SetBlueText(group);
}

} // namespace

MainWindow::MainWindow(WindowSeams seams, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
    , m_recorder(std::make_unique<Recorder>()) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("LED控制卡测试工具V1.2 "));
    setFixedSize(ClientWidth, ClientHeight);
    setFont(UiFont(WindowFontPx));
    SetBlueText(this);

    m_notices = seamOr<Notices, MessageBoxNotices>(seams.notices, m_ownNotices);
    auto* colorDialog = seamOr<ColorDialog, SystemColorDialog>(seams.colorDialog, m_ownColorDialog);
    const Clock* clock = seams.clock;
    if (!clock) {
        m_ownClock = std::make_unique<SystemClock>();
        clock = m_ownClock.get();
    }
    auto* openFiles =
        seamOr<OpenFilesDialog, SystemOpenFilesDialog>(seams.openFilesDialog, m_ownOpenFilesDialog);
    m_ports = seamOr<PortLister, SystemPortLister>(seams.ports, m_ownPorts);
    m_line = new LineSession(m_cm1, this);
    m_sender = new CommandSender(*m_line, this);
    ShowNotices(*m_sender, *m_notices);

    // Created in the order of keyboard focus between the groups: that order is the focus
    // chain's, as group boxes take no focus themselves and setTabOrder() passes them by.
    grpCom1 = new PortGroup(*m_line, *m_notices, *m_ports, this);
    placeGroup(grpCom1, QRect(4, 8, 161, 153));
    grpDownloadFile = new DownloadFileGroup(*m_line, *m_sender, *m_notices, *openFiles, this);
    placeGroup(grpDownloadFile, QRect(754, 8, 301, 153));
    grpLedBoardSet = new LedBoardSetGroup(*m_sender, *m_notices, *clock, this);
    placeGroup(grpLedBoardSet, QRect(168, 8, 269, 153));
    grpPlayVoice = new PlayVoiceGroup(*m_sender, *m_notices, this);
    placeGroup(grpPlayVoice, QRect(438, 8, 315, 153));
    grpShowText = new ShowTextGroup(*m_sender, *m_notices, *colorDialog, this);
    placeGroup(grpShowText, QRect(2, 162, 603, 321));
    grpSelfCmd = new SelfCmdGroup(*m_sender, *m_notices, this);
    placeGroup(grpSelfCmd, QRect(0, 484, 605, 85));
    grpShowInfo = new SendLogGroup(*m_notices, this);
    placeGroup(grpShowInfo, QRect(608, 162, 449, 411));

#ifdef LEDBENCH_DOWNLOAD_ENABLED
    grpDownloadFile->setEnabled(true);
    grpDownloadFile->offerFastDownload();
#else
    grpDownloadFile->setEnabled(false); // as designed: greyed out for the whole run
#endif

    connect(m_sender, &CommandSender::frameLogged, grpShowInfo, &SendLogGroup::appendLine);
    connect(grpSelfCmd, &SelfCmdGroup::clearLogRequested, grpShowInfo, &SendLogGroup::clear);
    connect(grpShowInfo, &SendLogGroup::monitorRequested, this, &MainWindow::showMonitor);
    auto* f12 = new QShortcut(QKeySequence(Qt::Key_F12), this);
    f12->setContext(Qt::WindowShortcut);
    connect(f12, &QShortcut::activated, this, &MainWindow::showMonitor);
    connect(&grpDownloadFile->download(), &FileDownload::runningChanged, this,
            [this](bool running) {
                setLineControlsEnabled(!running);
                if (!running)
                    RunGuarded(*m_notices, [this] { downloadEnded(); });
            });
    connect(m_line, &LineSession::lost, this,
            [this] { RunGuarded(*m_notices, [this] { lineLost(); }); });

    RunGuarded(*m_notices, [this] { FormCreate(); });
    // Recording starts once the port list is probed: the probe's brief opens of every COM
    // port are no traffic.
    m_cm1.setTap(m_recorder.get());
    placeOnScreen();
}

void MainWindow::showMonitor() {
    if (!m_monitor)
        m_monitor = new MonitorWindow(*m_recorder, this);
    m_monitor->show();
    m_monitor->raise();
    m_monitor->activateWindow();
}

MainWindow::~MainWindow() {
    RunGuarded(*m_notices, [this] { FormDestroy(); });
    m_cm1.setTap(nullptr);
    // The groups, the sender and the monitor hold references to the serial component, the
    // recorder and the seams, which are members and would go before the children: they go
    // first, explicitly, so that nothing emitted during teardown reaches a destroyed object.
    for (QObject* child : std::initializer_list<QObject*>{
             m_monitor, grpCom1, grpDownloadFile, grpLedBoardSet, grpPlayVoice, grpShowText,
             grpSelfCmd, grpShowInfo, m_sender, m_line})
        delete child;
    m_monitor = nullptr;
    grpCom1 = nullptr;
    grpDownloadFile = nullptr;
    grpLedBoardSet = nullptr;
    grpPlayVoice = nullptr;
    grpShowText = nullptr;
    grpSelfCmd = nullptr;
    grpShowInfo = nullptr;
    m_sender = nullptr;
    m_line = nullptr;
}

void MainWindow::FormCreate() {
    grpCom1->btnCloseCom->setEnabled(false);
    grpCom1->btnOpenCom->setEnabled(true);
    grpCom1->setProbedPorts(m_ports->probe(m_cm1));
}

// Gives up an open under way too. A line found lost while it closes is told now, before the
// window goes.
void MainWindow::FormClose() {
    m_line->close();
    m_line->tellLossNow();
}

void MainWindow::FormDestroy() {
    m_line->close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    FileDownload& download = grpDownloadFile->download();
    if (download.isRunning()) {
        // The download leaves first: the board is told to leave download mode, the line goes
        // back to 9600 and closes; then the window closes.
        m_closeAfterDownload = true;
        download.cancel(true);
        event->ignore();
        return;
    }
    RunGuarded(*m_notices, [this] { FormClose(); });
    event->accept();
}

// Told once, and only after a download under way has ended: its outcome is the loss.
void MainWindow::lineLost() {
    if (grpDownloadFile->download().isRunning()) {
        m_lossUntold = true;
        return;
    }
    tellLoss();
}

void MainWindow::tellLoss() {
    m_lossUntold = false;
    const QString name = m_line->port();
    const QString device = m_line->device();
    m_notices->notice(NoticeText::PortLost.arg(device == name ? name
                                                              : name + QStringLiteral("（") +
                                                                    device + QStringLiteral("）"),
                                               LossReasonText(m_line->loss())),
                      NoticeText::Hint);
}

QList<QWidget*> MainWindow::lineControls() const {
    QList<QWidget*> controls;
    controls << grpCom1 << grpSelfCmd << grpDownloadFile->btnSelFile
             << grpDownloadFile->btnDownloadFile;
    // The drive mode goes out as soon as one of its two choices is picked.
    controls << grpLedBoardSet->rbGongYin << grpLedBoardSet->rbGongYang;
    for (const QGroupBox* group :
         std::initializer_list<const QGroupBox*>{grpLedBoardSet, grpPlayVoice, grpShowText})
        for (QPushButton* button : group->findChildren<QPushButton*>())
            controls << button;
    return controls;
}

void MainWindow::setLineControlsEnabled(bool enabled) {
    if (!enabled) {
        if (!m_lineControlsBefore.isEmpty())
            return; // already locked: keep the states from before
        for (QWidget* w : lineControls()) {
            m_lineControlsBefore.append({w, w->isEnabledTo(w->parentWidget())});
            w->setEnabled(false);
        }
        return;
    }
    for (const auto& [w, wasEnabled] : std::as_const(m_lineControlsBefore))
        if (w)
            w->setEnabled(wasEnabled);
    m_lineControlsBefore.clear();
}

void MainWindow::downloadEnded() {
    // After the download's own word, if it has one (all files accepted before the loss).
    if (m_lossUntold)
        QTimer::singleShot(0, this, [this] {
            if (m_lossUntold)
                RunGuarded(*m_notices, [this] { tellLoss(); });
        });
    if (m_closeAfterDownload)
        QTimer::singleShot(0, this, &QWidget::close);
}

// At the design position where the screen has room for it, centred otherwise.
void MainWindow::placeOnScreen() {
    const QRect design(516, 253, ClientWidth, ClientHeight);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    if (avail.contains(design)) {
        move(design.topLeft());
        return;
    }
    QRect centred = design;
    centred.moveCenter(avail.center());
    move(centred.topLeft().x() < avail.left() ? avail.left() : centred.left(),
         centred.top() < avail.top() ? avail.top() : centred.top());
}
