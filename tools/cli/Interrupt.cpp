/*
 * Turns SIGINT, SIGTERM and SIGPIPE into bytes on a non-blocking pipe, which a socket notifier
 * reads back on the main thread through poll(); poll() records the signal that ends the run and
 * emits requested(). The handler counts SIGINT and SIGTERM, and at the second one it writes to
 * standard error and ends the process itself. The downloads counter kept by NoteDownloadRunning()
 * picks which message it writes. A write that finds standard output closed takes the same path,
 * through a SIGPIPE byte put in by NoteOutputClosed().
 */
#include "cli/Interrupt.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace cli {
namespace {

constexpr int Taken[] = {SIGINT, SIGTERM, SIGPIPE};

int g_pipe[2] = {-1, -1};
std::atomic<int> g_interrupts{0}; // SIGINT and SIGTERM so far
std::atomic<int> g_downloads{0};
std::atomic<bool> g_outputClosed{false};

constexpr char AgainText[] = "ledbench-cli: interrupted again: ended at once\n";
constexpr char AgainInDownloadText[] =
    "ledbench-cli: interrupted again: ended at once; a board may still be in download mode at "
    "115200 baud (ledbench-cli --port PORT --baud 115200 raw 59 00 takes it out)\n";

// Loops over partial writes and EINTR and gives up silently on any other failure, since a handler
// has nowhere to report it.
void writeAll(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        size -= size_t(n);
    }
}

// The signal is unblocked because a handler runs with its own signal blocked; without that the
// raise would stay pending while the handler went on.
void restoreAndRaise(int signal) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(signal, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
}

// Only what is safe in a handler: write(), sigaction(), raise().
void onSignal(int signal) {
    const int saved = errno;
    // fetch_add returns the count before this signal, so 0 means the first SIGINT or SIGTERM,
    // which goes into the pipe as SIGPIPE always does.
    if (signal != SIGPIPE && g_interrupts.fetch_add(1) > 0) {
        if (g_downloads.load() > 0)
            writeAll(STDERR_FILENO, AgainInDownloadText, sizeof AgainInDownloadText - 1);
        else
            writeAll(STDERR_FILENO, AgainText, sizeof AgainText - 1);
        restoreAndRaise(signal);
        ::_exit(128 + signal);
    }
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe loses nothing that matters: the run is stopping already.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    // errno is put back because the interrupted code may sit between a failing call and its errno
    // check.
    errno = saved;
}

} // namespace

Interrupt::Interrupt(QObject* parent)
    : QObject(parent) {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the default actions stay: an interrupt ends the program at once
    m_notifier = new QSocketNotifier(qintptr(g_pipe[0]), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Interrupt::poll);
    for (const int s : Taken) {
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        // SA_RESTART lets calls the signal interrupts resume rather than fail with EINTR.
        sa.sa_flags = SA_RESTART;
        ::sigaction(s, &sa, nullptr);
    }
}

Interrupt::~Interrupt() {
    for (const int s : Taken) {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        ::sigaction(s, &sa, nullptr);
    }
}

void Interrupt::poll() {
    if (g_pipe[0] < 0)
        return;
    unsigned char buf[16];
    for (;;) {
        const ssize_t n = ::read(g_pipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            const int s = buf[i];
            if (s == SIGPIPE)
                g_outputClosed = true;
            // A SIGINT or SIGTERM replaces an earlier SIGPIPE and is emitted too, and anything
            // else after the first is dropped: the bytes SIGPIPE, SIGINT, SIGTERM give
            // requested(SIGPIPE), then requested(SIGINT), and signal() ends as SIGINT.
            const bool first = m_signal == 0 || (m_signal == SIGPIPE && s != SIGPIPE);
            if (!first)
                continue;
            m_signal = s;
            Q_EMIT requested(s);
        }
    }
}

void Interrupt::dieBy() const {
    std::fflush(stdout);
    std::fflush(stderr);
    restoreAndRaise(m_signal);
    // Reached only if the raised signal did not end the process; 128 plus the number gives 130 for
    // SIGINT, as a shell would report.
    std::_Exit(128 + m_signal);
}

void NoteOutputClosed() {
    // exchange lets only the first call write the byte, however many writes fail.
    if (g_outputClosed.exchange(true))
        return;
    if (g_pipe[1] >= 0) {
        const unsigned char byte = SIGPIPE;
        [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    }
}

bool OutputClosed() {
    return g_outputClosed.load();
}

void NoteDownloadRunning(bool running) {
    g_downloads.fetch_add(running ? 1 : -1);
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGPIPE:
        return "SIGPIPE";
    default:
        return "a signal";
    }
}

} // namespace cli
