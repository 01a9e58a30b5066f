/*
 * Wraps a QSerialPort as a BoardPort. Whatever the device delivers is forwarded as received()
 * chunks, and errors other than a timeout are forwarded as failed() with the port's own text.
 * open() must come before any write: it sets 9600 baud, 8N1 and no flow control.
 */
#include "SerialDevicePort.h"

namespace vboard {

SerialDevicePort::SerialDevicePort(const QString& device, QObject* parent)
    : BoardPort(parent)
    , m_device(device) {
    m_port.setPortName(device);
    connect(&m_port, &QSerialPort::readyRead, this, [this] { Q_EMIT received(m_port.readAll()); });
    connect(&m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::NoError && e != QSerialPort::TimeoutError)
            Q_EMIT failed(m_port.errorString());
    });
}

bool SerialDevicePort::open(QString* error) {
    m_port.setBaudRate(9600);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port.open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("%1: %2").arg(m_port.portName(), m_port.errorString());
        return false;
    }
    return true;
}

bool SerialDevicePort::write(const QByteArray& bytes) {
    // A partial write and a failed write (-1) both return false.
    return m_port.write(bytes) == bytes.size();
}

void SerialDevicePort::setSpeed(int baud) {
    m_port.setBaudRate(baud);
}

} // namespace vboard
