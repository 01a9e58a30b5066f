#include "control/PlayVoiceGroup.h"

PlayVoiceGroup::PlayVoiceGroup(CommandSender& sender, Notices& notices, QWidget* parent)
    : QGroupBox(QStringLiteral("语音播放"), parent)
    , m_sender(sender)
    , m_notices(notices) {
    setObjectName(QStringLiteral("grpPlayVoice"));
}
