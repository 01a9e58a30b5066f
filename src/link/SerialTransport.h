#pragma once

#include "link/Transport.h"

#include <QString>

class QSerialPort;
class QTimer;

// A local serial device (a UART, a USB adapter, a pty), through QSerialPort. Raw mode, no flow
// control in either direction (frames carry every byte value), DTR and RTS asserted. A device
// that fails while open is closed and reported once, with the reason of the call that failed.
// The device is held for exclusive use by the device itself, not by its name: TIOCEXCL keeps
// other programs out (root excepted), and a lock on the open file keeps out every other user
// of this one under any name (a symlink, /dev/pts/N), root included. Its open and its changes
// of the line end before the call returns.
class SerialTransport : public Transport {
    Q_OBJECT

public:
    static constexpr int ReadBufferSize = 4096;

    explicit SerialTransport(QString path, QObject* parent = nullptr);
    ~SerialTransport() override;

    void open(const LineSettings& settings) override;
    void close() override;
    bool isOpen() const override;
    bool write(const QByteArray& bytes) override;
    bool drain(QDeadlineTimer deadline) override;
    void discardInput() override;
    void apply(const LineSettings& settings) override;
    bool canSetLine() const override { return true; }
    QString describe() const override;

    // The settings the open device says it has; all zero when closed.
    LineSettings deviceLine() const;

private:
    bool openNow(const LineSettings& settings, OpenFailure& failure);
    ApplyResult applyNow(const LineSettings& settings);
    void readAvailable();
    void portError(int error);
    void checkDevice();
    // The device is there and takes terminal calls, without a hang-up.
    bool deviceAnswers() const;
    // Why the device failed, from its state now, not from whatever errno an earlier call left.
    LineLoss diagnose(int failedErrno, const QString& failedText) const;
    void lose(const LineLoss& loss);

    QString m_path;
    QSerialPort* m_port = nullptr;
    QTimer* m_watch = nullptr;
    bool m_lost = false;
};
