#pragma once

#include <QGroupBox>

class CommandSender;
class Notices;
class QComboBox;
class QLabel;
class QPushButton;
class TComm;

// "串口设置": port name, speed, data bits and parity, open and close.
class PortGroup : public QGroupBox {
    Q_OBJECT

public:
    PortGroup(TComm& cm1, CommandSender& sender, Notices& notices, QWidget* parent = nullptr);

    // The names the start-up probe found; the box's own text stays as designed.
    void setProbedPorts(const QStringList& names);

    QLabel* lblSelCom;
    QComboBox* cbbSelCom;
    QLabel* lblComBaud;
    QComboBox* cbbComBaud;
    QLabel* lblComBitNum;
    QComboBox* cbbComBitNum;
    QLabel* lblComParity;
    QComboBox* cbbParity;
    QPushButton* btnOpenCom;
    QPushButton* btnCloseCom;

    void btnOpenComClick();
    void btnCloseComClick();
    void cbbComBaudChange();
    void cbbComBitNumChange();
    void cbbParityChange();
    void cbbSelComChange() {}

private:
    TComm& m_cm1;
    CommandSender& m_sender;
};
