#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT, SIGTERM and a closed standard output (SIGPIPE, or EPIPE on a write), taken through
// the event loop: the handler only writes the signal's number into a pipe, and requested()
// follows on the main thread, where the run leaves every board as it found it. A second
// SIGINT or SIGTERM ends the program at once, from the handler, saying that a board may still
// be in download mode. Once the run is over, dieBy() ends the program by the signal taken,
// so that a calling shell sees it (130, 143, 141) and a loop around it stops.
namespace cli {

class Interrupt : public QObject {
    Q_OBJECT

public:
    // Installs the handlers; one object per program, on the main thread.
    explicit Interrupt(QObject* parent = nullptr);
    ~Interrupt() override;

    // The signal that ends the run, 0 while none came: SIGINT or SIGTERM once either came,
    // otherwise SIGPIPE.
    int signal() const { return m_signal; }
    // Restores the default action of signal() and raises it.
    [[noreturn]] void dieBy() const;
    // Takes the signals that came, now rather than from the event loop.
    void poll();

Q_SIGNALS:
    // The first of each: the run is to stop.
    void requested(int signal);

private:
    QSocketNotifier* m_notifier = nullptr;
    int m_signal = 0;
};

// Standard output was closed under a write (EPIPE): treated as SIGPIPE.
void NoteOutputClosed();
// True once standard output was found closed: nothing more is written to it.
bool OutputClosed();
// Downloads under way, for what a second signal says.
void NoteDownloadRunning(bool running);
// "SIGINT", "SIGTERM", "SIGPIPE"
const char* SignalName(int signal);

} // namespace cli
