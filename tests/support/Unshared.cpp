/*
 * Sets up what the namespace-bound network tests need: finding an unshare that may really create
 * user, network and mount namespaces, building its argument list, switching the namespace's
 * loopback link on or off, pointing the resolver at a bound UDP socket that is never read, and a
 * child-side routine that opens a line, cuts the loopback and times how long the line takes to
 * report loss. unshareProgram checks permission by running wrap("true"), so the arguments built by
 * wrap decide whether a test runs or is skipped. The other functions need the root mapping that
 * wrap requests, both for interface flags and for mount.
 */
#include "support/Unshared.h"

#include "link/Comm.h"
#include "link/LineSession.h"
#include "support/ScriptedServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace unshared {

namespace {
// Reads errno at the moment of the call, so callers build the message before any other call
// (close, QString work) can overwrite errno.
QString systemText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

// Any failure empties the result: unshare not on PATH, the probe not ending within 10 s, a crash,
// or a nonzero exit. In the last three cases the stderr text from unshare goes into `why`, which
// must not be null.
QString unshareProgram(QString* why) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (program.isEmpty()) {
        *why = QStringLiteral("unshare (util-linux) is not installed");
        return {};
    }
    QProcess probe;
    probe.start(program, wrap(QStringLiteral("true"), {}));
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        *why = QStringLiteral("this system allows no user and network namespaces here: %1")
                   .arg(QString::fromLocal8Bit(probe.readAllStandardError()).trimmed());
        return {};
    }
    return program;
}

// Example: wrap("prog", {"-x"}) gives --user --map-root-user --net --mount -- prog -x. The "--"
// makes unshare stop reading options, so arguments that start with a dash reach the program.
// --map-root-user grants the root rights needed for SIOCSIFFLAGS, binding port 53 and mount. --net
// gives a fresh namespace whose loopback starts down.
QStringList wrap(const QString& program, const QStringList& args) {
    return QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                       QStringLiteral("--net"),  QStringLiteral("--mount"),
                       QStringLiteral("--"),     program} +
           args;
}

// Reads the current flags first, then sets or clears only IFF_UP, so every other flag on lo is
// written back unchanged. Any datagram socket can serve as the handle for these interface ioctls.
bool setLoopbackUp(bool up, QString* why) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = systemText();
        return false;
    }
    ifreq request{};
    // The request was zero-initialised, so copying at most IFNAMSIZ - 1 bytes leaves the name
    // terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        if (up)
            request.ifr_flags = short(request.ifr_flags | IFF_UP);
        else
            request.ifr_flags = short(request.ifr_flags & ~IFF_UP);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!ok)
        *why = QStringLiteral("lo: ") + systemText();
    ::close(fd);
    return ok;
}

bool installDeadNameServer(QString* why) {
    // Bound and never read: every question waits for the resolver's own time-outs.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *why = QStringLiteral("127.0.0.1:53: ") + systemText();
        return false;
    }
    // The file goes once it is mounted: the mount keeps what it shows.
    QTemporaryFile conf;
    if (!conf.open()) {
        *why = QStringLiteral("no temporary file");
        return false;
    }
    // The resolver waits 30 s for each try and makes up to 3 tries, so a lookup hangs far longer
    // than a test waits.
    conf.write("nameserver 127.0.0.1\noptions timeout:30 attempts:3\n");
    // Flushed so the bytes are in the file before the mount makes them visible.
    conf.flush();
    // A bind mount inside the private mount namespace. The machine's own /etc/resolv.conf is not
    // changed.
    if (::mount(QFile::encodeName(conf.fileName()).constData(), "/etc/resolv.conf", nullptr,
                MS_BIND, nullptr) != 0) {
        *why = QStringLiteral("/etc/resolv.conf: ") + systemText();
        return false;
    }
    return true;
}

// The order matters. Loopback comes up before the server listens and the line opens. The send
// timer starts while the link still works. Only then does the link go down, and the clock starts
// after that. Results go to stdout for the parent to read.
int runSilentServer(const QString& kind, const QString& traffic) {
    QString why;
    if (!setLoopbackUp(true, &why)) {
        std::printf("no loopback: %s\n", qPrintable(why));
        return 2;
    }
    ScriptedServer::Script script;
    // Any kind other than "socket" selects the RFC 2217 server.
    script.kind =
        kind == QLatin1String("socket") ? ScriptedServer::Kind::Raw : ScriptedServer::Kind::Rfc2217;
    ScriptedServer server(script);
    TComm comm;
    LineSession line(comm);
    try {
        line.open(server.url());
    } catch (const CommError& e) {
        std::printf("not opened: %s\n", e.what());
        return 2;
    }
    const QByteArray frame = QByteArray::fromHex("AA550364000100001818AF");
    QTimer sending;
    // The timer only fires while events are processed, that is inside qWaitFor. `line` and `frame`
    // are declared before the timer, so both outlive it.
    QObject::connect(&sending, &QTimer::timeout, [&] { line.write(frame); });
    // Any other `traffic` leaves the timer stopped, which makes the idle case.
    if (traffic == QLatin1String("sending"))
        sending.start(100);
    if (!setLoopbackUp(false, &why)) {
        std::printf("the loopback stays up: %s\n", qPrintable(why));
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    // qWaitFor keeps the event loop running, so sends and socket errors are handled while it
    // polls. The 60000 ms limit is the minute after which 1 is returned.
    if (!QTest::qWaitFor([&] { return line.state() == LineSession::State::Lost; }, 60000)) {
        std::printf("still open after %lld ms\n", clock.elapsed());
        return 1;
    }
    std::printf("lost after %lld ms: %s\n", clock.elapsed(), qPrintable(LineLossText(line.loss())));
    return 0;
}

} // namespace unshared
