/*
 * Drives a pseudo-terminal pair from the test's side: the constructor opens it, sets the slave raw
 * and links it under a private folder. Reads poll the non-blocking master until a count, a
 * deadline or a quiet gap ends them. hangUp, which the destructor also runs, removes the link and
 * closes both descriptors.
 */
#include "support/PtyPair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// Each pair adds one, so fixtures in one process get distinct names, e.g. ttyPty4711-1, then
// ttyPty4711-2.
std::atomic<int> pairsMade{0}; // the port's lock file goes by the name: every pair's differs
}

PtyPair::PtyPair() {
    char name[256] = {};
    // On failure both descriptors stay -1 and no link is made, so isValid() is false.
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    // Raw mode passes bytes through unchanged, and a non-blocking master lets the reads below get
    // EAGAIN instead of waiting.
    m_slavePath = QString::fromLocal8Bit(name);
    ::termios raw{};
    ::tcgetattr(m_slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_slave, TCSANOW, &raw);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_link = m_linkDir.filePath(
        QStringLiteral("ttyPty%1-%2").arg(QCoreApplication::applicationPid()).arg(++pairsMade));
    if (!m_linkDir.isValid() || !QFile::link(m_slavePath, m_link))
        qFatal("cannot link %s to %s", qPrintable(m_link), qPrintable(m_slavePath));
}

PtyPair::~PtyPair() {
    hangUp();
}

void PtyPair::hangUp() {
    if (!m_link.isEmpty())
        QFile::remove(m_link);
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
}

bool PtyPair::waitReadable(int timeoutMs) {
    if (m_master < 0)
        return false;
    pollfd p{m_master, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
}

bool PtyPair::readSome(QByteArray& out) {
    char buf[4096];
    const ssize_t n = ::read(m_master, buf, sizeof buf);
    if (n > 0)
        out.append(buf, n);
    // A read of zero, or an error other than EAGAIN or EINTR, means the master has failed for
    // good.
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

QByteArray PtyPair::read(int count, int timeoutMs) {
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (out.size() < count) {
        // The remaining time is worked out again on each pass, so all the waits together stay
        // within timeoutMs.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || !waitReadable(int(left)))
            break;
        if (!readSome(out))
            break;
    }
    return out;
}

QByteArray PtyPair::readUntilQuiet(int quietMs, int timeoutMs) {
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // A gap of quietMs with nothing readable ends the read.
    while (clock.elapsed() < timeoutMs && waitReadable(quietMs)) {
        if (!readSome(out))
            break;
    }
    return out;
}

void PtyPair::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EAGAIN) {
            // The master's buffer is full: waits up to a second for room, then tries again.
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

termios PtyPair::slaveSettings() const {
    termios t{};
    ::tcgetattr(m_slave, &t);
    return t;
}

int PtyPair::slaveUnread() const {
    int count = 0;
    return ::ioctl(m_slave, FIONREAD, &count) == 0 ? count : -1;
}

quint32 slaveOutputSpeed(int fd); // PtyBaud.cpp, apart from <termios.h>

quint32 PtyPair::slaveBaud() const {
    return slaveOutputSpeed(m_slave);
}
