#pragma once

#include "BoardPort.h"

#include <memory>

class QSocketNotifier;

namespace vboard {

// A pseudo-terminal pair: the board holds the master, the tool opens the slave's path. The
// board keeps the slave open too, so the master never hangs up while the tool closes and
// reopens the port; bytes the board writes meanwhile wait for the tool.
class PtyPort : public BoardPort {
    Q_OBJECT
public:
    // Opens a pair, both ends raw at 9600 baud; nullptr with *error set when it fails.
    static std::unique_ptr<PtyPort> open(QString* error);
    ~PtyPort() override;

    QString portName() const override { return m_slavePath; }
    bool write(const QByteArray& bytes) override;
    void setSpeed(int baud) override { m_speed = baud; }
    int speed() const override { return m_speed; }
    int peerSpeed() const override;
    bool deliversAtOnce() const override { return true; }

    // A symlink at path to the slave, replaced if a symlink is there, removed with the port.
    bool makeLink(const QString& path, QString* error);

private:
    PtyPort(int master, int slave, QString slavePath);
    void readAvailable();

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QString m_link;
    int m_speed = 9600;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace vboard
