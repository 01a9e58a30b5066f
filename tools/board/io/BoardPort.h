#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace vboard {

// The board's end of a serial line: bytes from the tool arrive as received(), the board's
// replies go out through write(). The line speed is the board's; only a pty can also tell
// the speed the tool's end is set to.
class BoardPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString portName() const = 0; // what the operator types into the tool's port box
    virtual bool write(const QByteArray& bytes) = 0;
    virtual void setSpeed(int baud) = 0;
    virtual int speed() const = 0;
    // The speed the tool set on its end, where it can be seen; 0 when it cannot.
    virtual int peerSpeed() const { return 0; }
    // Bytes written at the other end arrive here at once, not at the line's speed (a pty).
    virtual bool deliversAtOnce() const { return false; }

Q_SIGNALS:
    void received(const QByteArray& chunk);
    void failed(const QString& error);
};

} // namespace vboard
