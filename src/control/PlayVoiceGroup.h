#pragma once

#include <QGroupBox>

class CommandSender;
class Notices;

// "语音播放": prompt after a plate, one voice code, or a run of codes.
class PlayVoiceGroup : public QGroupBox {
    Q_OBJECT

public:
    PlayVoiceGroup(CommandSender& sender, Notices& notices, QWidget* parent = nullptr);

private:
    CommandSender& m_sender;
    Notices& m_notices;
};
