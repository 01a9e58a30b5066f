/*
 * Builds the voice-playback group box: a plate number with a prompt sound, one decimal voice code,
 * a run of codes between two spin edits, three radio buttons that choose among them, and a play
 * button. On a click, the checked radio button decides which helper turns the inputs into a
 * VoiceData. If its send flag is set, the data goes out through the CommandSender under
 * ControlCode::PlayVoice; otherwise any refusal text is shown through Notices.
 */
#include "control/PlayVoiceGroup.h"

#include "control/ControlData.h"
#include "link/CommandSender.h"
#include "widgets/Guard.h"
#include "widgets/Make.h"
#include "widgets/SpinEdit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

PlayVoiceGroup::PlayVoiceGroup(CommandSender& sender, Notices& notices, QWidget* parent)
    : QGroupBox(QStringLiteral("语音播放"), parent)
    , m_sender(sender)
    , m_notices(notices) {
    setObjectName(QStringLiteral("grpPlayVoice"));

    lblPlateNo =
        Make<QLabel>(this, "lblPlateNo", QRect(6, 25, 60, 16), QStringLiteral("车牌号码："));
    edtPlateNo =
        Make<QLineEdit>(this, "edtPlateNo", QRect(66, 22, 70, 22), QStringLiteral("粤B12345"));
    lblPromptVoice =
        Make<QLabel>(this, "lblPromptVoice", QRect(140, 25, 48, 16), QStringLiteral("提示音："));
    cbbPromptVoice =
        MakeEditableBox(this, "cbbPromptVoice", QRect(188, 22, 123, 22), PromptVoiceItems());

    // rb1, rb2 and rb3 share this parent, so Qt's auto-exclusivity lets at most one of them be
    // checked at a time.
    rb2 = Make<QRadioButton>(this, "rb2", QRect(8, 52, 160, 22),
                             QStringLiteral("自定义指令播放(10进制)"));
    edtVoiceNo = Make<QLineEdit>(this, "edtVoiceNo", QRect(172, 52, 60, 22), QStringLiteral("1"));

    rb3 =
        Make<QRadioButton>(this, "rb3", QRect(8, 84, 124, 22), QStringLiteral("多条语音连续播放"));
    lblCong = Make<QLabel>(this, "lblCong", QRect(136, 87, 14, 16), QStringLiteral("从"));
    // The range bounds both ends of the run; the two spin edits start as the run from 1 to 10.
    seVoiceNo1 = Make<SpinEdit>(this, "seVoiceNo1", QRect(152, 84, 52, 22), 1, 119, 1);
    lblDao = Make<QLabel>(this, "lblDao", QRect(210, 87, 14, 16), QStringLiteral("到"));
    seVoiceNo2 = Make<SpinEdit>(this, "seVoiceNo2", QRect(226, 84, 52, 22), 1, 119, 10);

    rb1 = Make<QRadioButton>(this, "rb1", QRect(8, 118, 100, 22), QStringLiteral("播放提示音"));
    // rb1 starts checked, so a click always finds one mode selected, and the handler's last branch
    // stands for rb3.
    rb1->setChecked(true);
    btnPlayVoice =
        Make<QPushButton>(this, "btnPlayVoice", QRect(231, 116, 80, 26), QStringLiteral("播放"));

    ConnectClicks(notices, this, {{btnPlayVoice, &PlayVoiceGroup::btnPlayVoiceClick}});
}

// rb1 is tested before rb2, and any other state falls to the run. The two spin values are passed
// as they stand, with no check here that the first is not above the second.
void PlayVoiceGroup::btnPlayVoiceClick() {
    VoiceData voice;
    if (rb1->isChecked())
        voice = PlateVoiceData(edtPlateNo->text(), cbbPromptVoice->currentText());
    else if (rb2->isChecked())
        voice = CodeVoiceData(edtVoiceNo->text());
    else
        voice = VoiceData::Send(RunVoiceData(seVoiceNo1->Value(), seVoiceNo2->Value()));

    // When nothing is sent and the refusal is empty, the click ends with no command and no notice.
    if (voice.send)
        m_sender.SendCommand(ControlCode::PlayVoice, voice.data);
    else if (!voice.refusal.isEmpty())
        m_notices.notice(voice.refusal, VoiceRefusal::Caption);
}
