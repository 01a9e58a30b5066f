/*
 * Declares the general-settings panel. Its controls and handlers are public, so other code can
 * reach a control or run a handler as a press would.
 */
#pragma once

#include <QGroupBox>

class Clock;
class CommandSender;
class Notices;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class SpinEdit;

// "常规设置": clock, lights, version, drive mode, volume.
class LedBoardSetGroup : public QGroupBox {
    Q_OBJECT

public:
    LedBoardSetGroup(CommandSender& sender, Notices& notices, const Clock& clock,
                     QWidget* parent = nullptr);

    QPushButton* btnSetTime;
    QPushButton* btnGledOn;
    QPushButton* btnRledOn;
    QPushButton* btnShowInfo;
    QPushButton* btnShowTime;
    QLabel* lblTimeLine;
    SpinEdit* seTimeLine;
    QComboBox* cbbTimeColor;
    QPushButton* btnSetTimeMode;
    QLabel* lblLedMode;
    QRadioButton* rbGongYin;
    QRadioButton* rbGongYang;
    SpinEdit* seVol;
    QPushButton* btnSetVol;

    void btnSetTimeClick();
    void btnShowTimeClick();
    void btnSetTimeModeClick();
    void btnGledOnClick();
    void btnRledOnClick();
    void btnShowInfoClick();
    void btnSetVolClick();
    // These are called on every toggled signal, checked or unchecked. Each sends only when its own
    // button is checked.
    void rbGongYinClick();
    void rbGongYangClick();

private:
    // Borrowed, not owned: set once in the constructor and used by every handler to send.
    CommandSender& m_sender;
    // Read only by btnSetTimeClick.
    const Clock& m_clock;
    // The drive mode's own choice, so that neither needs to be checked at start.
    QButtonGroup* m_driveMode;
};
