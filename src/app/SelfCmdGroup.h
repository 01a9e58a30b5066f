#pragma once

#include <QGroupBox>

class CommandSender;
class QLabel;
class QLineEdit;
class QPushButton;
class Notices;

// "自定义命令": any command code with data typed as hex or as text, and clearing the log.
class SelfCmdGroup : public QGroupBox {
    Q_OBJECT

public:
    SelfCmdGroup(CommandSender& sender, Notices& notices, QWidget* parent = nullptr);

    QLabel* lblSelfCmd;
    QLineEdit* edtSelfCmd;
    QLabel* lblSelfData;
    QLineEdit* edtSelfData;
    QPushButton* btnSendSelfData;
    QPushButton* btnSendSelfStr;
    QPushButton* btnClearInfo;

    void btnSendSelfDataClick();
    void btnSendSelfStrClick();
    void btnClearInfoClick();

Q_SIGNALS:
    void clearLogRequested();

private:
    CommandSender& m_sender;
};
