#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

enum class TByteSize { _5, _6, _7, _8 };
enum class TParity { None, Odd, Even, Mark, Space };
enum class TStopBits { _1, _1_5, _2 };

// The line as the operator set it. DTR and RTS are always on and flow control always off.
struct LineSettings {
    quint32 baud = 9600;
    TByteSize byteSize = TByteSize::_8;
    TParity parity = TParity::None;
    TStopBits stopBits = TStopBits::_1;
};

// Why an open failed, as kinds and values: whoever shows it to someone words it.
struct OpenFailure {
    enum Kind {
        Other,
        Missing,          // no such device
        NotASerialDevice, // a plain file, a folder, a device without terminal calls
        NoPermission,
        Held,          // another program has it
        BadAddress,    // a network port name that is no HOST:PORT (port missing, 0, > 65535)
        UnknownScheme, // scheme:// other than rfc2217 and socket
        HostNotFound,
        Refused,        // nothing listens there
        TimedOut,       // no connection, or no answer to the option talk, within the bound
        OptionRefused,  // the server refused the COM Port Control option
        ConnectionLost, // the server closed the connection during the open
        LineRefused,    // the device or server refused a line setting: systemText says which
    };
    Kind kind = Other;
    QString path;       // the device path, or HOST:PORT
    QString systemText; // the system's or the socket's own reason; may be empty
};

// Why an open line was lost. `errorCode` is the errno of the call that failed (0 when none
// did, e.g. a read that ended); `systemText` its text, or the socket's.
struct LineLoss {
    enum class Kind {
        HungUp,           // a read ended: the far end hung up (a pty's other side closed)
        Removed,          // ENODEV/EIO: the device went away (USB adapter pulled out)
        ConnectionClosed, // the network server closed the connection
        ConnectionReset,  // the connection was reset or broke
        Error,            // any other failure of a call: see errorCode/systemText
    };
    Kind kind = Kind::Error;
    int errorCode = 0;
    QString systemText;
};

// What became of a change of the line settings on an open line.
struct ApplyResult {
    bool ok = true;
    QString refused;         // when !ok: which setting, e.g. "speed 1234567"
    quint32 refusedBaud = 0; // when the speed was refused: that speed
    QString systemText;      // when !ok: why, as the device or server says it
    QStringList notes;       // settings that went out but were never acknowledged (network)
};

// One kind of line under the serial component: a local device, or a port behind a serial
// server. Lives on the component's worker thread; its calls may block that thread, each for a
// bounded time, never the main thread.
class Transport : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Opens and applies `settings`; false with `failure` filled when it cannot.
    virtual bool open(const LineSettings& settings, OpenFailure& failure) = 0;
    // Closes without waiting for anything; safe to call when closed.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Hands the bytes on in order; false when the line failed (and `lost` was emitted).
    virtual bool write(const QByteArray& bytes) = 0;
    // Waits until everything written has left the device or `deadline` passes; true when
    // it has left.
    virtual bool drain(QDeadlineTimer deadline) = 0;
    // Drops whatever was received and not yet handed on.
    virtual void discardInput() = 0;
    // Changes the line; a network port waits (bounded) for the server's acknowledgement.
    virtual ApplyResult apply(const LineSettings& settings) = 0;
    // False for a port that carries bytes only (socket://): no setting reaches the far end.
    virtual bool canSetLine() const = 0;
    // The port and the settings it has, for the monitor's open row.
    virtual QString describe() const = 0;

Q_SIGNALS:
    // Data bytes, in order, as they arrive (a network port's own talk removed).
    void received(const QByteArray& bytes);
    // Once; the transport is closed when this is emitted.
    void lost(const LineLoss& loss);
};
