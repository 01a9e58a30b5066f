#include "link/PortProbe.h"

#include "link/Comm.h"

#include <QThread>

QStringList ProbePorts(TComm& comm) {
    QStringList present;
    for (int i = 1; i <= 16; ++i) {
        comm.setCommName(QStringLiteral("COM%1").arg(i));
        try {
            comm.OpenPort();
            QThread::msleep(30);
            comm.ClosePort();
            present << comm.CommName();
        } catch (const std::exception&) {
            comm.ClosePort();
        }
    }
    return present;
}
