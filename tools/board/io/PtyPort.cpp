/*
 * Opens a pseudo-terminal pair for the virtual board and runs the board's side of it. The board
 * reads and writes the master, and the tool opens the slave's path. open() sets both ends raw at
 * 9600, makes the master non-blocking so readAvailable() can drain it until a read would block,
 * and marks both descriptors close-on-exec. The board's speed is only the number setSpeed()
 * stores, while the tool's speed is read back from the slave through TerminalOutputSpeed(). The
 * destructor removes any symlink made by makeLink() and then closes both descriptors.
 */
#include "PtyPort.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace vboard {

// Defined in its own translation unit, so the kernel's termios2 headers never meet <termios.h>
// here.
unsigned int TerminalOutputSpeed(int fd); // PtySpeed.cpp

namespace {

// cfmakeraw turns off echo, canonical input, signal characters and byte translation, so frame
// bytes pass unchanged. 9600 is the speed the board starts at. Returns false if the attributes
// cannot be read or applied.
bool makeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

// error is written without a null check, so callers must pass a valid pointer. When set-up fails,
// both descriptors are closed and nullptr is returned with strerror(errno) in the message.
std::unique_ptr<PtyPort> PtyPort::open(QString* error) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        *error = QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    // Programs started from here (a test's ledbench-cli) must not inherit the line: a copy of
    // the master held by a child would keep the line up after this board has gone.
    if (!makeRaw(master) || !makeRaw(slave) ||
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0 ||
        fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || fcntl(slave, F_SETFD, FD_CLOEXEC) != 0) {
        *error = QStringLiteral("pty set-up: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(master);
        ::close(slave);
        return nullptr;
    }
    // The constructor is private, which rules out make_unique. The caller owns the port, and
    // destroying it closes both ends.
    return std::unique_ptr<PtyPort>(new PtyPort(master, slave, QString::fromLocal8Bit(name)));
}

PtyPort::PtyPort(int master, int slave, QString slavePath)
    : m_master(master)
    , m_slave(slave)
    , m_slavePath(std::move(slavePath)) {
    // Becomes readable whenever the tool has written to the slave. It is parented to the port and
    // watches only the master.
    m_notifier = new QSocketNotifier(qintptr(m_master), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PtyPort::readAvailable);
}

PtyPort::~PtyPort() {
    if (!m_link.isEmpty())
        QFile::remove(m_link);
    // Deleted before the descriptor it watches is closed, so it never watches a closed descriptor.
    delete m_notifier;
    ::close(m_master);
    ::close(m_slave);
}

// Drains the master in 4096-byte reads, emitting each read as its own chunk. One activation can
// therefore give several received() signals: 10000 waiting bytes arrive as 4096, 4096 and 1808.
void PtyPort::readAvailable() {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            Q_EMIT received(QByteArray(buf, qsizetype(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Any error other than "nothing more for now" disables the notifier, so a broken master
        // does not fire again and again, and is reported once through failed(). A read of 0 bytes
        // ends the loop without a failure.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_notifier->setEnabled(false);
            Q_EMIT failed(
                QStringLiteral("pty read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        return;
    }
}

// Loops because a write to the master may take fewer bytes than asked. On false, some of the bytes
// may already be on the line.
bool PtyPort::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false; // the tool has not read the earlier bytes: replies are tiny, so rare
    }
    return true;
}

int PtyPort::peerSpeed() const {
    return int(TerminalOutputSpeed(m_slave));
}

// QFileInfo::exists() follows links, so a dangling symlink is caught only by isSymLink(). Only a
// symlink is ever replaced. The path is remembered so the destructor can remove it.
bool PtyPort::makeLink(const QString& path, QString* error) {
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        if (!info.isSymLink()) {
            *error = QStringLiteral("%1 exists and is no symlink; not replacing it").arg(path);
            return false;
        }
        QFile::remove(path);
    }
    if (!QFile::link(m_slavePath, path)) {
        *error = QStringLiteral("cannot make the symlink %1").arg(path);
        return false;
    }
    m_link = path;
    return true;
}

} // namespace vboard
