/*
 * Starts ser2net as a child process that serves a device on a loopback port, and watches it
 * without connecting. The constructor writes a config, spawns the program with its output going to
 * a log, and polls the kernel's TCP table until the port is listened on; m_why holds the reason
 * when it is not. running() reaps the child, and stop(), which the destructor also runs, signals
 * the child until it ends.
 */
#include "support/Ser2net.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTcpServer>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

// Searches PATH first, then /usr/sbin and /sbin, which PATH may not hold.
QString findSer2net() {
    QString path = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(
            QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

// A loopback port nobody listens on right now.
quint16 freePort() {
    // The probe closes when it goes out of scope, which frees the port it was given for ser2net to
    // take.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

Ser2net::Ser2net(const QString& device, Mode mode, const QString& line)
    : m_mode(mode) {
    const QString program = findSer2net();
    if (program.isEmpty()) {
        m_why = QStringLiteral("ser2net is not installed (scripts/setup.sh installs it)");
        return;
    }
    // A port freed by the probe can be taken by someone else before ser2net binds it.
    for (int attempt = 0; attempt < 5 && !isRunning(); ++attempt) {
        // Each attempt first stops any earlier child and then takes a fresh port; there are up to
        // five attempts, ending once one is both running and listening.
        stop();
        m_port = freePort();
        const QString accepter =
            (mode == Mode::Rfc2217  ? QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1")
             : mode == Mode::Telnet ? QStringLiteral("telnet,tcp,127.0.0.1,%1")
                                    : QStringLiteral("tcp,127.0.0.1,%1"))
                .arg(m_port);
        const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_why = QStringLiteral("cannot write %1").arg(config);
            return;
        }
        file.write(QStringLiteral("connection: &bench\n"
                                  "  accepter: %1\n"
                                  "  connector: serialdev,%2,%3\n")
                       .arg(accepter, device, line)
                       .toUtf8());
        file.close();
        m_log = m_dir.filePath(QStringLiteral("ser2net.log"));
        // Through setpriv where there is one: a test that crashes takes its server with it.
        QStringList args = {program, QStringLiteral("-n"), QStringLiteral("-d"),
                            QStringLiteral("-c"), config};
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (!setpriv.isEmpty())
            args = QStringList{setpriv, QStringLiteral("--pdeathsig"), QStringLiteral("TERM"),
                               QStringLiteral("--")} +
                   args;
        QList<QByteArray> argBytes;
        for (const QString& a : args)
            argBytes << a.toLocal8Bit();
        std::vector<char*> argv;
        for (QByteArray& a : argBytes)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const QByteArray logBytes = m_log.toLocal8Bit();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout is appended to the log and its stderr is duplicated onto it, so
        // output() reads both.
        posix_spawn_file_actions_addopen(&actions, 1, logBytes.constData(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        // argv[0] is the full path found above, either setpriv or ser2net; the argument bytes stay
        // alive in argBytes until the spawn.
        const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            m_why = QStringLiteral("ser2net did not start: %1")
                        .arg(QString::fromLocal8Bit(::strerror(error)));
            return;
        }
        m_pid = pid;
        // Waits up to five seconds, and stops early if the child exits, since a dead child will
        // never listen.
        const QDeadlineTimer deadline(5000);
        while (!listening() && running() && !deadline.hasExpired())
            QThread::msleep(20);
        // On failure the log goes into m_why; a later attempt that succeeds clears it at the end.
        if (!listening())
            m_why = QStringLiteral("ser2net did not listen on port %1: %2")
                        .arg(m_port)
                        .arg(QString::fromLocal8Bit(output()));
    }
    if (isRunning())
        m_why.clear();
}

Ser2net::~Ser2net() {
    stop();
}

bool Ser2net::isRunning() const {
    return running() && listening();
}

bool Ser2net::running() const {
    if (m_pid < 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    // WNOHANG reaps an exited child without blocking; once it is reaped, or is no longer this
    // process's child, m_pid is reset so later calls return false at once.
    if (r == m_pid || (r < 0 && errno == ECHILD))
        m_pid = -1;
    return m_pid >= 0;
}

QString Ser2net::url() const {
    return (m_mode == Mode::Raw ? QStringLiteral("socket://127.0.0.1:%1")
                                : QStringLiteral("rfc2217://127.0.0.1:%1"))
        .arg(m_port);
}

QByteArray Ser2net::output() {
    QFile log(m_log);
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// The kernel's table of TCP sockets: asking by connecting would make ser2net open the device.
bool Ser2net::listening() const {
    if (m_port == 0)
        return false;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The key is the fixed prefix plus the port in four upper-case hex digits, e.g. port 8080 as
    // 1F90; a row counts when its second field matches it and its fourth is 0A.
    const QByteArray local =
        "0100007F:" + QByteArray::number(m_port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& row : table.readAll().split('\n')) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

void Ser2net::stop() {
    if (!running())
        return;
    const pid_t pid = m_pid;
    ::kill(pid, SIGTERM);
    // SIGTERM is sent once before the loop and gets three seconds; if the child is still running
    // after that, SIGKILL gets three more.
    for (const int signal : {SIGTERM, SIGKILL}) {
        if (signal == SIGKILL)
            ::kill(pid, SIGKILL);
        const QDeadlineTimer deadline(3000);
        while (running() && !deadline.hasExpired())
            QThread::msleep(10);
        if (!running())
            return;
    }
}

std::optional<LoopbackClient> LoopbackClientOf(quint16 serverPort) {
    // Finds the first row whose third field is the server's address, i.e. a connection to it, then
    // reads its state and the receive queue: the hex number after the colon in the fifth field, or
    // 0 when that field lacks exactly one colon.
    const QByteArray server =
        "0100007F:" + QByteArray::number(serverPort, 16).toUpper().rightJustified(4, '0');
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& row : table.readAll().split('\n')) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() < 5 || fields[2] != server)
            continue;
        const QList<QByteArray> queues = fields[4].split(':');
        LoopbackClient client;
        client.state = fields[3].toInt(nullptr, 16);
        client.receiveQueue = queues.size() == 2 ? queues[1].toLongLong(nullptr, 16) : 0;
        return client;
    }
    return std::nullopt;
}
