#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class TComm;

// The names COM1 to COM16, in that order.
QStringList ComPortNames();

// Opens and closes each name in turn and returns those that opened. Each port that opens is
// held for 30 ms; every failure is swallowed. CommName is left at the last name.
QStringList ProbePorts(TComm& comm, const QStringList& names = ComPortNames());

// A serial device the system knows of, as it describes it.
struct SystemPort {
    QString name;         // "ttyUSB0", "COM17"
    QString location;     // "/dev/ttyUSB0"
    QString description;  // "USB-Serial Controller"
    QString manufacturer; // "Prolific"
    QString serialNumber;
    bool operator==(const SystemPort&) const = default;
};

// The devices to list behind COM1 to COM16: on Linux every one but ttyS0 to ttyS15 (which the
// COM names stand for), on Windows the COM ports above 16. Each name once (the first seen), by
// the name the port box accepts; sorted by name, numbers in order.
QList<SystemPort> OtherPorts(const QList<SystemPort>& ports);

// Where the port box gets its items: the start-up probe of COM1 to COM16, and the other serial
// devices the system knows of. The window's tests put their own in, so they never open the
// machine's ports.
class PortLister {
public:
    virtual ~PortLister() = default;
    virtual QStringList probe(TComm& comm) = 0;
    // Opens nothing and moves no modem line.
    virtual QList<SystemPort> others() = 0;
};

class SystemPortLister : public PortLister {
public:
    QStringList probe(TComm& comm) override { return ProbePorts(comm); }
    QList<SystemPort> others() override;
};
