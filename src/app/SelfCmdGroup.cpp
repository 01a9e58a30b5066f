/*
 * Gives the operator a box for sending one command with a freely typed code and data, and for
 * asking that the log be cleared. The constructor places the labels, edits and three buttons at
 * fixed positions and wires each click through ConnectClicks with the notices object. Both send
 * handlers pass the two edits to the shared CommandSender, and the clear handler only emits a
 * signal.
 */
#include "app/SelfCmdGroup.h"

#include "link/CommandSender.h"
#include "link/HexText.h"
#include "protocol/Codepage936.h"
#include "widgets/Fonts.h"
#include "widgets/Guard.h"
#include "widgets/Make.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <limits>

// The sender is held by reference, so it must outlive the group. The notices object is used only
// to wire the button clicks.
SelfCmdGroup::SelfCmdGroup(CommandSender& sender, Notices& notices, QWidget* parent)
    : QGroupBox(QStringLiteral("自定义命令"), parent)
    , m_sender(sender) {
    setObjectName(QStringLiteral("grpSelfCmd"));

    lblSelfCmd = Make<QLabel>(this, "lblSelfCmd", QRect(12, 40, 36, 16), QStringLiteral("命令："));
    // The command edit starts out holding AA as its default code.
    edtSelfCmd = Make<QLineEdit>(this, "edtSelfCmd", QRect(48, 36, 57, 22), QStringLiteral("AA"));
    lblSelfData =
        Make<QLabel>(this, "lblSelfData", QRect(110, 40, 40, 16), QStringLiteral("数据："));
    edtSelfData = Make<QLineEdit>(this, "edtSelfData", QRect(154, 20, 289, 61));
    // Whatever is typed or pasted is sent or refused whole, never cut by the edit.
    edtSelfCmd->setMaxLength(std::numeric_limits<int>::max());
    edtSelfData->setMaxLength(std::numeric_limits<int>::max());
    btnSendSelfData = Make<QPushButton>(this, "btnSendSelfData", QRect(448, 18, 81, 27),
                                        QStringLiteral("16进制发送"));
    btnSendSelfStr = Make<QPushButton>(this, "btnSendSelfStr", QRect(448, 52, 81, 27),
                                       QStringLiteral("字符串发送"));
    btnClearInfo =
        Make<QPushButton>(this, "btnClearInfo", QRect(534, 18, 66, 27), QStringLiteral("清除数据"));
    SetTextColor(lblSelfCmd, LabelPurple);
    SetTextColor(lblSelfData, LabelPurple);

    ConnectClicks(notices, this,
                  {{btnSendSelfData, &SelfCmdGroup::btnSendSelfDataClick},
                   {btnSendSelfStr, &SelfCmdGroup::btnSendSelfStrClick},
                   {btnClearInfo, &SelfCmdGroup::btnClearInfoClick}});
}

// Code and data go out exactly as typed, malformed or not.
void SelfCmdGroup::btnSendSelfDataClick() {
    m_sender.SendCommand(ToCp936(edtSelfCmd->text()), ToCp936(edtSelfData->text()));
}

void SelfCmdGroup::btnSendSelfStrClick() {
    // This handler differs from the hex button only in the data, which goes through TextToHex
    // instead of ToCp936. The code is converted the same way in both.
    m_sender.SendCommand(ToCp936(edtSelfCmd->text()), TextToHex(edtSelfData->text()));
}

void SelfCmdGroup::btnClearInfoClick() {
    // The group holds no log of its own, so nothing is cleared unless a receiver is connected to
    // clearLogRequested.
    Q_EMIT clearLogRequested();
}
