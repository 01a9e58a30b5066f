#pragma once

#include "link/LineTap.h"
#include "link/Transport.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <memory>
#include <stdexcept>

class QThread;
class CommWorker;

// What OpenPort raises; what() is one of the fixed texts below, or for a device that does not
// open, OpenFailureLines of `failure()`.
class CommError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    CommError()
        : std::runtime_error(std::string()) {}
    CommError(const std::string& text, OpenFailure failure)
        : std::runtime_error(text)
        , m_failure(std::move(failure))
        , m_hasFailure(true) {}
    // Why the device did not open; kind Other for the component's own refusals.
    const OpenFailure& failure() const { return m_failure; }
    bool hasFailure() const { return m_hasFailure; }

private:
    OpenFailure m_failure;
    bool m_hasFailure = false;
};

namespace CommErrorText {
inline constexpr const char* AlreadyOpened = "This serial port already opened";
inline constexpr const char* OpenFailed = "Error opening serial port";
inline constexpr const char* NotAComm = "File handle is not a comm handle ";
inline constexpr const char* NoReadThread = "Unable to create read thread";
} // namespace CommErrorText

// An open error in the component's words: its own message, then on a line of its own the
// device and the system's reason. Whoever tells the operator adds what can be done about it.
QString OpenFailureLines(const OpenFailure& failure);

// The transport a port name asks for: a local device, or with "://" a port behind a serial
// server. Null for a network name that names no port, with `failure` filled.
std::unique_ptr<Transport> MakeTransport(const QString& name, OpenFailure& failure);

// Maps a port name as the operator types it to what the system opens. On Windows the name
// goes as it is; elsewhere "COMn" is /dev/ttyS(n-1), a name starting with "/" is a device
// path, and any other name (COM0, or COM with a number too long to count) is looked up
// under /dev.
QString DevicePathForPortName(const QString& name);

// The line settings in QSerialPort's terms, and a parity as QSerialPort reports it back.
QSerialPort::DataBits SerialDataBits(TByteSize size);
QSerialPort::Parity SerialParity(TParity parity);
TParity ParityFromSerial(QSerialPort::Parity parity);

// The serial-port component. The line lives on a worker thread of its own: writes are
// queued and go out in call order while the main thread is busy, received bytes are gathered
// into chunks (ended by 100 ms of silence or 2048 bytes) and each chunk reaches the main
// thread as one OnReceiveData. The line is a local device or, for a name with "://", a port
// behind a serial server. Line settings: 8/None/1 at start, no flow control (the frames carry
// every byte value), DTR and RTS asserted, raw mode. A line that fails while open is closed by
// the component itself, which then raises OnDeviceLost once: from the event loop, or at once
// when the main thread next writes, switches, closes or asks CheckLine(). Only OpenPort (the
// local device's open, or a network port's to its end) and a close's drain (the wire time of
// what was written, plus 200 ms) wait on the calling thread; a network port's open can run in
// the background (BeginOpen, OnOpenReady). A download may ask for a shorter silence to end
// its replies' chunks (setReplySilenceMs).
class TComm : public QObject {
    Q_OBJECT

public:
    static constexpr int BufferSize = 4096;
    static constexpr int ChunkLimit = 2048;
    static constexpr int ReadIntervalTimeoutMs = 100;
    // Beyond the wire time of what is queued, how long a drain may take.
    static constexpr int DrainMarginMs = 200;

    explicit TComm(QObject* parent = nullptr);
    ~TComm() override;

    QString CommName() const { return m_commName; }
    void setCommName(const QString& name) { m_commName = name; }

    quint32 BaudRate() const { return m_baudRate; }
    // On an open line each change goes out after what was written before has left, and its
    // outcome comes as OnLineApplied.
    void setBaudRate(quint32 baud);

    TByteSize ByteSize() const { return m_byteSize; }
    void setByteSize(TByteSize size);

    TParity Parity() const { return m_parity; }
    void setParity(TParity parity) { m_parity = parity; }

    TStopBits StopBits() const { return m_stopBits; }

    // Throws CommError and leaves the port closed on failure.
    void OpenPort();
    // The same open in two steps, so that an open runs while the caller goes on (a network
    // port may take seconds): BeginOpen starts it on the component's thread and returns at
    // once; OnOpenReady follows once it has ended, and FinishOpen takes its outcome (called
    // sooner, it waits for it) and throws as OpenPort would.
    void BeginOpen();
    void FinishOpen();
    // Gives up an open begun and not finished; the port stays closed.
    void CancelOpen();
    // Lets what was written leave the line (bounded by its wire time plus DrainMarginMs;
    // line changes still queued are dropped), then closes. A line found failed meanwhile is
    // told as OnDeviceLost instead of closing quietly. Cancels an open under way.
    void ClosePort();
    // Copies and queues; false when no port is open, the line failed, or for count 0.
    bool WriteBytes(const quint8* bytes, quint16 count);

    bool isOpen() const { return m_worker != nullptr; }
    // The component's thread has seen the line fail; this one has not handled it yet.
    bool lineFailed() const;
    // A failure the component's thread has seen and this one not yet is handled now: what was
    // received before is delivered, the port closes, OnDeviceLost. True when there was one.
    bool CheckLine();

    // A new speed for the open line, as a download switches it: what was written leaves
    // first, then the speed changes, then whatever the far end sent before is dropped. The
    // outcome comes as OnLineApplied with the number returned here; 0 when no line is open.
    quint64 SwitchBaudRate(quint32 baud);

    // Drops everything received so far, also bytes gathered into a chunk not yet complete,
    // so that only what arrives after the next write can answer it.
    void discardReceived();
    // While OnReceiveData runs: when the chunk's first byte arrived, on the steady clock.
    qint64 chunkArrivalNs() const { return m_chunkArrivalNs; }
    // While OnReceiveData runs: the chunk was ended by a silence shorter than the line's own.
    bool chunkShortSilence() const { return m_chunkShortSilence; }

    // The silence that ends a chunk, for a download that judges its replies sooner: 1 to
    // ReadIntervalTimeoutMs ms, 0 for the line's own. It takes effect in order with the
    // writes and switches asked for before it, and lasts until changed or the port closes.
    // Only a local device takes it: a network may split one burst into pieces further apart
    // than that; false there, when no port is open, or for a value out of range.
    bool setReplySilenceMs(int ms);
    // The open port is a device of this computer, not one behind a serial server.
    bool isLocalDevice() const { return m_worker != nullptr && m_local; }

    // With `watch`, each read of the line is also told as OnBytesArrived, with the time it
    // came, as soon as the main thread gets to it: for whoever cannot wait for a chunk to end.
    // Off by default; the chunks are the same either way.
    void setWatchArrivals(bool watch);
    // Reads the component's thread has made and this one not yet told, told now.
    void deliverArrivals();

    // False for a port that carries bytes only: no line setting reaches the far end.
    bool canSetLine() const { return m_canSetLine; }

    // The one tap told of every write, chunk and line event (none by default). It is called
    // on the main thread; it changes nothing that is sent or delivered.
    void setTap(LineTap* tap) { m_tap = tap; }
    LineTap* tap() const { return m_tap; }
    // A line event seen by someone else than the component (a download wait that ran out).
    void tapEvent(LineTap::Kind kind, const QString& text);
    // The device path or network address of the open port, or of the last one open.
    QString openPath() const { return m_openPath; }

    // The line settings the open device says it has; all zero when closed or not a local
    // device. A setting the device refused is not among them: the port kept what it had.
    struct DeviceLine {
        quint32 baud = 0;
        int dataBits = 0;
        TParity parity = TParity::None;
    };
    DeviceLine deviceLine() const;

    // Monotonic nanoseconds, the clock of chunkArrivalNs.
    static qint64 SteadyNowNs();

Q_SIGNALS:
    // An open begun with BeginOpen has ended: FinishOpen takes its outcome without waiting.
    void OnOpenReady();
    void OnReceiveData(const QByteArray& buffer);
    // One read of the line, while arrivals are watched: `arrivalNs` on the steady clock. The
    // reads of a chunk are told before the chunk.
    void OnBytesArrived(const QByteArray& bytes, qint64 arrivalNs);
    // The open line failed (pulled out, hung up, a read or write error, the server gone);
    // the port is closed already.
    void OnDeviceLost(const LineLoss& loss);
    // A change of the open line's settings went out (or was refused): `id` is
    // SwitchBaudRate's number, 0 for the setters'.
    void OnLineApplied(quint64 id, const ApplyResult& result);

private:
    void openReady();
    void handleDeviceLost();
    void handleLoss(CommWorker* worker);
    void applyLineSettings(quint64 id, bool discardAfter);
    void deliverChunk();
    void deliverApplied();
    // True when the line had failed by the time the worker stopped, with `loss` filled.
    bool stopWorker(bool drainFirst, LineLoss* loss = nullptr);
    void tapText(LineTap::Kind kind, const QString& text);
    LineSettings settings() const;

    QString m_commName = QStringLiteral("COM1");
    QString m_openPath;
    quint32 m_baudRate = 9600;
    TByteSize m_byteSize = TByteSize::_8;
    TParity m_parity = TParity::None;
    TStopBits m_stopBits = TStopBits::_1;
    bool m_canSetLine = true;
    bool m_local = false;

    LineTap* m_tap = nullptr;
    QThread* m_thread = nullptr;
    CommWorker* m_worker = nullptr;
    struct PendingOpen;
    std::shared_ptr<PendingOpen> m_pending; // between BeginOpen and FinishOpen
    quint64 m_nextApplyId = 1;
    quint64 m_discardEpoch = 0;
    qint64 m_chunkArrivalNs = 0;
    bool m_watchArrivals = false;
    bool m_chunkShortSilence = false;
};

// A loss in a few words of English, for the monitor and logs: "hung up", "removed (…)".
QString LineLossText(const LineLoss& loss);

Q_DECLARE_METATYPE(LineLoss)
Q_DECLARE_METATYPE(ApplyResult)
Q_DECLARE_METATYPE(OpenFailure)
Q_DECLARE_METATYPE(CommError)
