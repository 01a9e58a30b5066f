#pragma once

#include "BoardPort.h"

#include <QSerialPort>

namespace vboard {

// A real serial device (the board's adapter, wired to the tool's), 8N1 without flow control:
// frames carry 11 and 13, so XON/XOFF on this end would eat them.
class SerialDevicePort : public BoardPort {
    Q_OBJECT
public:
    explicit SerialDevicePort(const QString& device, QObject* parent = nullptr);

    bool open(QString* error);
    QString portName() const override { return m_device; }
    bool write(const QByteArray& bytes) override;
    void setSpeed(int baud) override;
    int speed() const override { return int(m_port.baudRate()); }

private:
    QString m_device;
    QSerialPort m_port;
};

} // namespace vboard
