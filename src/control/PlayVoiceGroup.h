/*
 * Declares the voice-playback group. Its child widgets are public pointers set in the constructor,
 * which passes the group as their parent, and its click handler is public beside them.
 */
#pragma once

#include <QGroupBox>

class CommandSender;
class Notices;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class SpinEdit;

// "语音播放": prompt after a plate, one voice code, or a run of codes.
class PlayVoiceGroup : public QGroupBox {
    Q_OBJECT

public:
    PlayVoiceGroup(CommandSender& sender, Notices& notices, QWidget* parent = nullptr);

    QLabel* lblPlateNo;
    QLineEdit* edtPlateNo;
    QLabel* lblPromptVoice;
    QComboBox* cbbPromptVoice;
    QRadioButton* rb2;
    QLineEdit* edtVoiceNo;
    QRadioButton* rb3;
    QLabel* lblCong;
    SpinEdit* seVoiceNo1;
    QLabel* lblDao;
    SpinEdit* seVoiceNo2;
    QRadioButton* rb1;
    QPushButton* btnPlayVoice;

    void btnPlayVoiceClick();

private:
    // Held by reference, so the sender and notices must outlive the group.
    CommandSender& m_sender;
    Notices& m_notices;
};
