#pragma once

#include "link/Transport.h"

#include <QObject>
#include <QString>

class TComm;

// The one owner of the line's state. Whoever opens or closes the line does it here, and
// everyone who cares (the port buttons, the command sender, the download, the command line)
// follows stateChanged: there is no second copy of "is open". A loss reported by the serial
// component moves the state to Lost; it stays there until the next open or close.
class LineSession : public QObject {
    Q_OBJECT

public:
    enum class State { Closed, Open, Lost };
    Q_ENUM(State)

    explicit LineSession(TComm& comm, QObject* parent = nullptr);

    State state() const { return m_state; }
    bool isOpen() const { return m_state == State::Open; }
    // The port name as it was given to open, and its device path or network address.
    QString port() const { return m_port; }
    QString device() const;
    // Why the line was lost; meaningful in state Lost.
    const LineLoss& loss() const { return m_loss; }

    // Opens `name` with the component's current settings, closing the line first if it is
    // open. Throws CommError (the state is then Closed).
    void open(const QString& name);
    // The same in two steps, so that many lines can open at once: beginOpen returns at once
    // (or throws), finishOpen waits for the open and throws as open() would.
    void beginOpen(const QString& name);
    void finishOpen();
    // Lets what was written leave, then closes; nothing happens when already closed.
    void close();

    TComm& comm() { return m_comm; }

Q_SIGNALS:
    void stateChanged(LineSession::State state);

private:
    void setState(State state);
    void deviceLost(const LineLoss& loss);

    TComm& m_comm;
    State m_state = State::Closed;
    QString m_port;
    LineLoss m_loss;
};
