#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <termios.h>

// A real pseudo-terminal pair: the tool opens portName() as its serial port, the test plays
// the board on the master side. The fixture keeps a slave descriptor of its own, set raw, so
// the line neither echoes nor hangs up while the tool closes and reopens it.
//
// portName() is a link to the slave in a folder of the fixture's own, gone with hangUp(): the
// system hands a freed pty number to the next pty opened, maybe another test's, so a tool that
// reopens a vanished board by the slave's own path could reach somebody else's line.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }
    QString portName() const { return m_link; }
    int masterFd() const { return m_master; }

    // Reads from the master until `count` bytes have come or `timeoutMs` has passed.
    QByteArray read(int count, int timeoutMs = 5000);
    // Reads whatever arrives until the line has been quiet for `quietMs`.
    QByteArray readUntilQuiet(int quietMs = 200, int timeoutMs = 10000);
    // True when bytes are readable on the master within `timeoutMs`.
    bool waitReadable(int timeoutMs);
    void write(const QByteArray& bytes);

    // The slave side's current line settings (shared by every descriptor of the slave).
    termios slaveSettings() const;
    // The speed on the slave side, custom speeds included.
    quint32 slaveBaud() const;
    // Bytes the master wrote that nobody on the slave side has read yet (those the system has
    // handed to the slave's line discipline).
    int slaveUnread() const;

    // The board goes away: the link goes and both of the fixture's descriptors are closed.
    void hangUp();

private:
    // Appends what one read gives; false once the master side has failed for good.
    bool readSome(QByteArray& out);

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QTemporaryDir m_linkDir;
    QString m_link;
};
