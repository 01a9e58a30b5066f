#pragma once

#include "link/PortProbe.h"
#include "link/Transport.h"

#include <QComboBox>
#include <QGroupBox>

class CommError;
class LineSession;
class Notices;
class QLabel;
class QPushButton;

// The port box: says when its list is about to drop down, so the list can be brought up to
// date first.
class PortComboBox : public QComboBox {
    Q_OBJECT

public:
    using QComboBox::QComboBox;
    void showPopup() override;

Q_SIGNALS:
    void popupAboutToShow();
};

// "串口设置": port name, speed, data bits and parity, open and close. A port behind a serial
// server opens in the background: the window stays live, the group says it is connecting, and
// "关闭串口" gives the open up.
class PortGroup : public QGroupBox {
    Q_OBJECT

public:
    PortGroup(LineSession& line, Notices& notices, PortLister& ports, QWidget* parent = nullptr);

    // The names the start-up probe found, listed before the other devices the system knows;
    // the box's own text stays as designed.
    void setProbedPorts(const QStringList& names);
    // Lists the probed names and the devices the system knows now, keeping the box's text.
    void refreshPortList();

    QLabel* lblSelCom;
    PortComboBox* cbbSelCom;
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
    // The buttons show the line as it is: opening, open, or closed (by the operator or by a
    // loss).
    void showLineState();
    void lineApplied(quint64 id, const ApplyResult& result);
    void openFailed(const CommError& error);
    void opened();
    // Wide enough for the longest name in it, a server's URL among them.
    void fitPopupWidth();

    LineSession& m_line;
    Notices& m_notices;
    PortLister& m_ports;
    QStringList m_probed;
    QStringList m_servers; // network ports opened in this run, listed after the devices
};
