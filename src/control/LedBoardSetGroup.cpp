/*
 * Builds the "常规设置" panel and turns each button press into one board command through the shared
 * CommandSender. The constructor places every control at a fixed rectangle. It then wires each
 * button to its handler through ConnectClicks, and the two drive-mode radio buttons through
 * ConnectGuarded, both given the Notices object. Handlers read their control at the moment of the
 * press, build the data with the ControlData helpers and send it with a code from ControlCode.
 * None keeps state between presses, and the clock is read only when the time is set.
 */
#include "control/LedBoardSetGroup.h"

#include "control/Clock.h"
#include "control/ControlData.h"
#include "link/CommandSender.h"
#include "widgets/Guard.h"
#include "widgets/Make.h"
#include "widgets/SpinEdit.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

// The sender and clock are kept as references, so both must outlive the group. Notices is only
// handed to the connect helpers.
LedBoardSetGroup::LedBoardSetGroup(CommandSender& sender, Notices& notices, const Clock& clock,
                                   QWidget* parent)
    : QGroupBox(QStringLiteral("常规设置"), parent)
    , m_sender(sender)
    , m_clock(clock) {
    setObjectName(QStringLiteral("grpLedBoardSet"));

    btnSetTime =
        Make<QPushButton>(this, "btnSetTime", QRect(8, 20, 72, 25), QStringLiteral("更新时间"));
    btnGledOn =
        Make<QPushButton>(this, "btnGledOn", QRect(8, 53, 72, 25), QStringLiteral("亮绿灯"));
    btnRledOn =
        Make<QPushButton>(this, "btnRledOn", QRect(8, 86, 72, 25), QStringLiteral("亮红灯"));
    btnShowInfo =
        Make<QPushButton>(this, "btnShowInfo", QRect(8, 119, 72, 25), QStringLiteral("查询版本"));

    btnShowTime =
        Make<QPushButton>(this, "btnShowTime", QRect(92, 20, 72, 25), QStringLiteral("查询时间"));
    lblTimeLine = Make<QLabel>(this, "lblTimeLine", QRect(92, 49, 170, 16),
                               QStringLiteral("时间显示行号与颜色："));
    seTimeLine = Make<SpinEdit>(this, "seTimeLine", QRect(92, 67, 44, 22), 0, 4, 1);
    // The box is editable: a typed colour that is not in the list is not refused, but goes out as
    // colour code 0.
    cbbTimeColor = MakeEditableBox(this, "cbbTimeColor", QRect(140, 67, 52, 22), ClockColorItems());
    btnSetTimeMode =
        Make<QPushButton>(this, "btnSetTimeMode", QRect(196, 66, 64, 24), QStringLiteral("设置"));

    lblLedMode = Make<QLabel>(this, "lblLedMode", QRect(92, 95, 34, 16), QStringLiteral("极性:"));
    rbGongYin =
        Make<QRadioButton>(this, "rbGongYin", QRect(128, 92, 60, 22), QStringLiteral("恒流"));
    rbGongYang =
        Make<QRadioButton>(this, "rbGongYang", QRect(192, 92, 60, 22), QStringLiteral("恒压"));
    // The group is exclusive, so checking one button unchecks the other, and both emit toggled.
    m_driveMode = new QButtonGroup(this);
    m_driveMode->addButton(rbGongYin);
    m_driveMode->addButton(rbGongYang);

    seVol = Make<SpinEdit>(this, "seVol", QRect(92, 120, 52, 22), 0, 10, 10);
    btnSetVol =
        Make<QPushButton>(this, "btnSetVol", QRect(148, 119, 80, 25), QStringLiteral("设置音量"));

    ConnectClicks(notices, this,
                  {{btnSetTime, &LedBoardSetGroup::btnSetTimeClick},
                   {btnShowTime, &LedBoardSetGroup::btnShowTimeClick},
                   {btnSetTimeMode, &LedBoardSetGroup::btnSetTimeModeClick},
                   {btnGledOn, &LedBoardSetGroup::btnGledOnClick},
                   {btnRledOn, &LedBoardSetGroup::btnRledOnClick},
                   {btnShowInfo, &LedBoardSetGroup::btnShowInfoClick},
                   {btnSetVol, &LedBoardSetGroup::btnSetVolClick}});
    // Toggled, not clicked: picking the choice already made changes nothing and sends nothing.
    ConnectGuarded(notices, rbGongYin, &QRadioButton::toggled, this,
                   &LedBoardSetGroup::rbGongYinClick);
    ConnectGuarded(notices, rbGongYang, &QRadioButton::toggled, this,
                   &LedBoardSetGroup::rbGongYangClick);
}

void LedBoardSetGroup::btnSetTimeClick() {
    // now() is read once and passed whole, so the date and the time cannot come from either side
    // of midnight.
    m_sender.SendCommand(ControlCode::SetClock, SetClockData(m_clock.now()));
}

void LedBoardSetGroup::btnShowTimeClick() {
    // A query carries no data: the code alone goes out.
    m_sender.SendCommand(ControlCode::QueryClock, "");
}

void LedBoardSetGroup::btnSetTimeModeClick() {
    // The colour's text is looked up, not the box's index, so typed text counts the same as a
    // picked item.
    m_sender.SendCommand(ControlCode::ClockLine,
                         ClockLineData(seTimeLine->Value(), cbbTimeColor->currentText()));
}

void LedBoardSetGroup::btnGledOnClick() {
    m_sender.SendCommand(ControlCode::SignalLight, ControlData::GreenLight);
}

void LedBoardSetGroup::btnRledOnClick() {
    m_sender.SendCommand(ControlCode::SignalLight, ControlData::RedLight);
}

void LedBoardSetGroup::btnShowInfoClick() {
    m_sender.SendCommand(ControlCode::QueryVersion, "");
}

void LedBoardSetGroup::btnSetVolClick() {
    m_sender.SendCommand(ControlCode::Volume, VolumeData(seVol->Value()));
}

void LedBoardSetGroup::rbGongYinClick() {
    // One change of the pair reaches both handlers, one unchecking and one checking. Only the
    // newly checked button sends, so one change sends one command.
    if (rbGongYin->isChecked())
        m_sender.SendCommand(ControlCode::DriveMode, ControlData::ConstantCurrent);
}

void LedBoardSetGroup::rbGongYangClick() {
    if (rbGongYang->isChecked())
        m_sender.SendCommand(ControlCode::DriveMode, ControlData::ConstantVoltage);
}
