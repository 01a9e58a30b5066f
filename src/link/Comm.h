#pragma once

#include "link/LineTap.h"
#include "link/Transport.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <stdexcept>

class QThread;
class CommWorker;

// What OpenPort raises; what() is one of the fixed texts below.
class CommError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace CommErrorText {
inline constexpr const char* AlreadyOpened = "This serial port already opened";
inline constexpr const char* OpenFailed = "Error opening serial port";
inline constexpr const char* NotAComm = "File handle is not a comm handle ";
inline constexpr const char* NoReadThread = "Unable to create read thread";
} // namespace CommErrorText

// The text of an open error names the component's own message first, then the device and the
// system's reason, then what the operator can do about it.
QString DescribeOpenFailure(const OpenFailure& failure);

// Maps a port name as the operator types it to what the system opens. On Windows the name
// goes as it is; elsewhere "COMn" is /dev/ttyS(n-1), a name starting with "/" is a device
// path, and any other name (COM0, or COM with a number too long to count) is looked up
// under /dev.
QString DevicePathForPortName(const QString& name);

// The line settings in QSerialPort's terms, and a parity as QSerialPort reports it back.
QSerialPort::DataBits SerialDataBits(TByteSize size);
QSerialPort::Parity SerialParity(TParity parity);
TParity ParityFromSerial(QSerialPort::Parity parity);

// The serial-port component. The device lives on a worker thread of its own: writes are
// queued and go out in call order while the main thread is busy, received bytes are gathered
// into chunks (ended by 100 ms of silence or 2048 bytes) and each chunk reaches the main
// thread as one OnReceiveData. Line settings: 8/None/1 at start, no flow control (the frames
// carry every byte value), DTR and RTS asserted, raw mode. A device that fails while open is
// closed by the component itself, which then raises OnDeviceLost once.
class TComm : public QObject {
    Q_OBJECT

public:
    static constexpr int BufferSize = 4096;
    static constexpr int ChunkLimit = 2048;
    static constexpr int ReadIntervalTimeoutMs = 100;

    explicit TComm(QObject* parent = nullptr);
    ~TComm() override;

    QString CommName() const { return m_commName; }
    void setCommName(const QString& name) { m_commName = name; }

    quint32 BaudRate() const { return m_baudRate; }
    void setBaudRate(quint32 baud);

    TByteSize ByteSize() const { return m_byteSize; }
    void setByteSize(TByteSize size);

    TParity Parity() const { return m_parity; }
    void setParity(TParity parity) { m_parity = parity; }

    TStopBits StopBits() const { return m_stopBits; }

    // Throws CommError and leaves the port closed on failure.
    void OpenPort();
    // Discards what is not yet sent or delivered, waits for the worker, closes the device.
    void ClosePort();
    // Copies and queues; false when no port is open or for count 0.
    bool WriteBytes(const quint8* bytes, quint16 count);

    bool isOpen() const { return m_worker != nullptr; }

    // The one tap told of every write, chunk and line event (none by default). It is called
    // on the main thread; it changes nothing that is sent or delivered.
    void setTap(LineTap* tap) { m_tap = tap; }
    LineTap* tap() const { return m_tap; }
    // A line event seen by someone else than the component (a download wait that ran out).
    void tapEvent(LineTap::Kind kind, const QString& text);
    // The device path of the open port, or of the last one open.
    QString openPath() const { return m_openPath; }

    // The line settings the open port says it has; all zero when closed. A setting the
    // device refused is not among them: the port kept what it had.
    struct DeviceLine {
        quint32 baud = 0;
        int dataBits = 0;
        TParity parity = TParity::None;
    };
    DeviceLine deviceLine() const;

Q_SIGNALS:
    void OnReceiveData(const QByteArray& buffer);
    // The open device failed (pulled out, hung up, a read or write error); the port is closed
    // already. `reason` is the system's.
    void OnDeviceLost(const QString& reason);

private:
    void handleDeviceLost();
    void applyLineSettings();
    void deliverChunk();
    void stopWorker();
    void tapText(LineTap::Kind kind, const QString& text);

    QString m_commName = QStringLiteral("COM1");
    QString m_openPath;
    quint32 m_baudRate = 9600;
    TByteSize m_byteSize = TByteSize::_8;
    TParity m_parity = TParity::None;
    TStopBits m_stopBits = TStopBits::_1;

    LineTap* m_tap = nullptr;
    QThread* m_thread = nullptr;
    CommWorker* m_worker = nullptr;
};
