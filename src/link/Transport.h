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
        BinaryRefused,  // the server would not carry bytes as they are (Telnet BINARY)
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
        NoAnswer,         // the server stopped answering (keep-alive, settings, a held line)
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
// server. Lives on the component's worker thread and is driven by its event loop: an open and a
// change of the line end on a signal (a local device's before the call returns), so the thread
// stays free to take a cancel or a close meanwhile. Only drain() waits, and for a bounded time.
class Transport : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts opening with `settings`; ends with opened() or openFailed().
    virtual void open(const LineSettings& settings) = 0;
    // Closes, or gives up an open under way, without waiting for anything; nothing is emitted
    // after it. Safe to call when closed.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Hands the bytes on in order; false when the line failed (and `lost` was emitted).
    virtual bool write(const QByteArray& bytes) = 0;
    // Waits until everything written has left the device or `deadline` passes; true when
    // it has left. A line found gone meanwhile is lost here.
    virtual bool drain(QDeadlineTimer deadline) = 0;
    // Drops whatever was received and not yet handed on.
    virtual void discardInput() = 0;
    // Changes the line; ends with applied(). A network port waits (bounded) for the server's
    // acknowledgement.
    virtual void apply(const LineSettings& settings) = 0;
    // False for a port that carries bytes only (socket://): no setting reaches the far end.
    virtual bool canSetLine() const = 0;
    // The port and the settings it has, for the monitor's open row.
    virtual QString describe() const = 0;

Q_SIGNALS:
    void opened();
    // The transport is closed when this is emitted.
    void openFailed(const OpenFailure& failure);
    void applied(const ApplyResult& result);
    // Data bytes, in order, as they arrive (a network port's own talk removed).
    void received(const QByteArray& bytes);
    // Once; the transport is closed when this is emitted.
    void lost(const LineLoss& loss);
};
