#pragma once

#include "link/Comm.h"
#include "link/LineTap.h"
#include "link/Transport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

// The one owner of the line. Whoever opens, writes to, switches, discards or closes the line
// does it here, never on the serial component behind it, and everyone who cares (the port
// buttons, the command sender, the download, the command line) follows stateChanged: there is
// no second copy of "is open". A failure the component's thread has seen makes the line Lost
// before any further write is taken: every write and every look at the state asks first. A
// loss stays until the next open or close; it is told once, by lost(), from the event loop.
class LineSession : public QObject {
    Q_OBJECT

public:
    enum class State { Closed, Opening, Open, Lost };
    Q_ENUM(State)

    explicit LineSession(TComm& comm, QObject* parent = nullptr);

    State state();
    bool isOpen() { return state() == State::Open; }
    // Lost and lost() not yet emitted: what is refused now is part of the loss, not news.
    bool lossUntold();
    // A loss not yet told is told now (lost() emitted), not later: for one who is about to
    // stop listening.
    void tellLossNow();
    // The port name as it was given to open, and its device path or network address.
    QString port() const { return m_port; }
    QString device() const;
    // Why the line was lost; meaningful in state Lost.
    const LineLoss& loss() const { return m_loss; }

    // Opens `name` with the current settings, closing the line first. Throws CommError (the
    // state is then Closed).
    void open(const QString& name);
    // The same in two steps, so that the caller goes on meanwhile (a network port may take
    // seconds): beginOpen returns at once in state Opening (or throws), and the open ends
    // with opened() or openFailed() from the event loop; finishOpen instead waits for it and
    // throws as open() would.
    void beginOpen(const QString& name);
    void finishOpen();
    // Lets what was written leave, then closes; an open under way is given up, quietly.
    // Nothing happens when already closed. A loss found while closing leaves the line Lost.
    void close();

    // Hands the bytes to the line; false when it is not open or has failed.
    bool write(QByteArrayView bytes);
    // A new speed as a download switches it: what was written leaves first, what the far end
    // sent before is dropped. lineApplied() tells the outcome under the number returned; 0
    // when the line is not open.
    quint64 switchBaudRate(quint32 baud);
    // Drops everything received so far, so that only what arrives next can answer a write.
    void discardReceived();
    // While received() is emitted: when the chunk's first byte arrived, on the steady clock.
    qint64 chunkArrivalNs() const;
    // With `watch`, arrived() tells every read of the line as soon as it came, beside the
    // chunks; off by default.
    void setWatchArrivals(bool watch);
    // Reads not yet told by arrived(), told now: for one who is about to judge what came.
    void deliverArrivals();
    // While received() is emitted: a silence shorter than the line's own ended the chunk.
    bool chunkShortSilence() const;
    // The silence that ends a chunk from now on, for a download's replies: 1 to 100 ms, 0
    // for the line's own. False unless the line is open on a local device (TComm's
    // setReplySilenceMs).
    bool setReplySilence(int ms);
    // The line is open on a device of this computer, not behind a serial server.
    bool isLocalDevice();
    // False for a port that carries bytes only: no line setting reaches the far end.
    bool canSetLine() const;

    // The line settings: taken by the next open, and by an open line at once (its outcome as
    // lineApplied with number 0).
    quint32 baudRate() const;
    void setBaudRate(quint32 baud);
    void setByteSize(TByteSize size);
    void setParity(TParity parity);

    // A line event seen by someone else than the line (a download wait that ran out).
    void tapEvent(LineTap::Kind kind, const QString& text);

Q_SIGNALS:
    void stateChanged(LineSession::State state);
    void opened();
    void openFailed(const CommError& error);
    // One chunk of received bytes.
    void received(const QByteArray& chunk);
    // One read of the line, while watched, with when it came on the steady clock
    // (TComm::SteadyNowNs); a chunk's reads come before the chunk.
    void arrived(const QByteArray& bytes, qint64 arrivalNs);
    void lineApplied(quint64 id, const ApplyResult& result);
    // The loss, told once, after stateChanged(Lost).
    void lost(const LineLoss& loss);

private:
    void openReady();
    void deviceLost(const LineLoss& loss);
    void setState(State state);

    TComm& m_comm;
    State m_state = State::Closed;
    QString m_port;
    LineLoss m_loss;
    quint64 m_losses = 0;     // losses seen, to tell the current one from an old one
    quint64 m_lossesTold = 0; // of those, told by lost()
};
