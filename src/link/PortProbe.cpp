/*
 * Finds which of the names COM1 to COM16 open through a TComm, and lists the other serial devices
 * the system reports. ProbePorts and OtherPorts work only on what they are given;
 * SystemPortLister::others feeds QSerialPortInfo's list into OtherPorts. OtherPorts drops the
 * devices the COM names already cover, keeps the first entry of each name, and sorts so that
 * trailing numbers compare as numbers.
 */
#include "link/PortProbe.h"

#include "link/Comm.h"

#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QThread>

#include <algorithm>
#include <tuple>

QStringList ComPortNames() {
    QStringList names;
    for (int i = 1; i <= 16; ++i)
        names << QStringLiteral("COM%1").arg(i);
    return names;
}

QStringList ProbePorts(TComm& comm, const QStringList& names) {
    QStringList present;
    for (const QString& name : names) {
        comm.setCommName(name);
        try {
            comm.OpenPort();
            QThread::msleep(30);
            comm.ClosePort();
            // Records the name the TComm reports after setCommName, not the name from the list.
            present << comm.CommName();
        } catch (const std::exception&) {
            // A failed open still closes, so no partly opened port is left behind; the name is
            // only left out.
            comm.ClosePort();
        }
    }
    return present;
}

namespace {

// On Windows this matches COM1 to COM16 in any case, so "com3" is covered and "COM17" is not;
// elsewhere it matches ttyS0 to ttyS15.
bool coveredByComNames(const QString& name) {
#ifdef Q_OS_WIN
    static const QRegularExpression com(QStringLiteral("^COM([1-9]|1[0-6])$"),
                                        QRegularExpression::CaseInsensitiveOption);
#else
    // COM1 to COM16 open ttyS0 to ttyS15; a ttyS beyond has no COM name of its own.
    static const QRegularExpression com(QStringLiteral("^ttyS([0-9]|1[0-5])$"));
#endif
    return com.match(name).hasMatch();
}

// "ttyUSB10" sorts as ("ttyUSB", 10, ...), after "ttyUSB2".
std::tuple<QString, qulonglong, QString> NameOrder(const QString& name) {
    // Walks back over trailing digits: for "ttyUSB10" it stops at 6, giving ("ttyUSB", 10,
    // "ttyUSB10"). A name with no trailing digits gets 0. The full name comes last so that
    // "ttyS01" and "ttyS1" still have a fixed order.
    qsizetype digits = name.size();
    while (digits > 0 && name.at(digits - 1).isDigit())
        --digits;
    const QString number = name.mid(digits);
    return {name.left(digits), number.toULongLong(), name};
}

} // namespace

QList<SystemPort> OtherPorts(const QList<SystemPort>& ports) {
    QList<SystemPort> listed;
    for (const SystemPort& p : ports) {
        if (p.name.isEmpty() || coveredByComNames(p.name))
            continue;
        // A linear scan of the kept entries, so a later entry with the same name is dropped even
        // if its other fields differ.
        if (std::any_of(listed.cbegin(), listed.cend(),
                        [&p](const SystemPort& l) { return l.name == p.name; }))
            continue;
        listed.append(p);
    }
    std::sort(listed.begin(), listed.end(), [](const SystemPort& a, const SystemPort& b) {
        return NameOrder(a.name) < NameOrder(b.name);
    });
    return listed;
}

QList<SystemPort> SystemPortLister::others() {
    QList<SystemPort> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos)
        ports.append({info.portName(), info.systemLocation(), info.description(),
                      info.manufacturer(), info.serialNumber()});
    return OtherPorts(ports);
}
