#pragma once

#include "link/Comm.h"
#include "link/CommandSender.h"
#include "link/LineSession.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>

#include <memory>

class Clock;
class ColorDialog;
class DownloadFileGroup;
class LedBoardSetGroup;
class MonitorWindow;
class Notices;
class OpenFilesDialog;
class PlayVoiceGroup;
class PortLister;
class PortGroup;
class Recorder;
class SelfCmdGroup;
class SendLogGroup;
class ShowTextGroup;

// What the window reaches the outside world through. Left empty, the real ones are used;
// tests put their own in.
struct WindowSeams {
    Notices* notices = nullptr;
    ColorDialog* colorDialog = nullptr;
    const Clock* clock = nullptr;
    OpenFilesDialog* openFilesDialog = nullptr;
    PortLister* ports = nullptr;
};

// The one window of the tool, object name "Form1": seven group boxes at their design
// positions, the serial component cm1 and the command sender they share.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int ClientWidth = 1058;
    static constexpr int ClientHeight = 573;

    explicit MainWindow(WindowSeams seams = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    TComm& cm1() { return m_cm1; }
    LineSession& line() { return *m_line; }
    CommandSender& sender() { return *m_sender; }
    Notices& notices() { return *m_notices; }
    // Everything that crossed the line since the window was made.
    Recorder& recorder() { return *m_recorder; }

    // "收发监视": made on first use, then shown and raised each time (F12, the send log's
    // context menu). Null until then.
    MonitorWindow* monitor() const { return m_monitor; }
    void showMonitor();

    PortGroup* grpCom1;
    DownloadFileGroup* grpDownloadFile;
    LedBoardSetGroup* grpLedBoardSet;
    PlayVoiceGroup* grpPlayVoice;
    ShowTextGroup* grpShowText;
    SelfCmdGroup* grpSelfCmd;
    SendLogGroup* grpShowInfo;

    // Everything that writes to the line or changes it: the port group, every command button,
    // the custom command group, the download buttons. Texts and settings stay editable. Turned
    // back on, each control gets the state it had before.
    void setLineControlsEnabled(bool enabled);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void FormDestroy();
    void placeOnScreen();
    QList<QWidget*> lineControls() const;
    void downloadEnded();
    void lineLost();
    void tellLoss();

    // Owned here when the seam was left empty.
    std::unique_ptr<Notices> m_ownNotices;
    std::unique_ptr<ColorDialog> m_ownColorDialog;
    std::unique_ptr<Clock> m_ownClock;
    std::unique_ptr<OpenFilesDialog> m_ownOpenFilesDialog;
    std::unique_ptr<PortLister> m_ownPorts;

    Notices* m_notices;
    PortLister* m_ports;
    std::unique_ptr<Recorder> m_recorder; // outlives the component that reports to it
    TComm m_cm1;
    MonitorWindow* m_monitor = nullptr;
    LineSession* m_line;
    CommandSender* m_sender;

    QList<QPair<QPointer<QWidget>, bool>> m_lineControlsBefore; // while they are locked
    bool m_closeAfterDownload = false;
    bool m_lossUntold = false; // a loss during a download, told when it has ended
};
