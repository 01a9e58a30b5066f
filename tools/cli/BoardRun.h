#pragma once

#include "capture/Capture.h"
#include "cli/Commands.h"
#include "cli/DownloadReport.h"
#include "cli/ReplyDecoder.h"
#include "cli/TestRun.h"
#include "download/FileDownload.h"
#include "link/Comm.h"
#include "link/CommandSender.h"
#include "link/LineSession.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <memory>

// One board's run of ledbench-cli: open its port, send the steps in order (the window's pauses
// as timers), run downloads with the window's download object, listen, close. Everything is
// driven by the event loop, so that many runs share one loop without waiting for each other.
namespace cli {

class Output;

struct PortOptions {
    QString port;
    quint32 baud = 9600;
    int listenMs = 0;
    bool verbose = false;               // the board's answers to download frames are printed too
    capture::Writer* capture = nullptr; // where the line's records go as they happen, if anywhere
    const TestPlan* tests = nullptr;    // a test run's cases; none or inactive: no test run
    Operator* asks = nullptr;           // who answers the asks
    bool strict = false;                // a skipped check fails its case
    int replySilenceMs = 0;             // a download's replies taken at this silence; 0: 100 ms
};

// Why a run is stopped before its end.
struct Stop {
    int status = 0; // the board's: 128 + the signal, or ExitCode::Timeout
    QString words;  // "interrupted (SIGINT)"
};

class BoardRun : public QObject {
    Q_OBJECT

public:
    BoardRun(PortOptions options, QList<Step> steps, Output& out, DownloadFileSources files = {},
             QObject* parent = nullptr);
    ~BoardRun() override;

    // Starts opening the port, for many ports to open at once; awaitOpen() waits for it, and
    // start() does both where they were not called.
    void prepare();
    void awaitOpen();
    // Opens the port (if prepare() has not) and starts the first step; finished() follows,
    // possibly from inside.
    void start();

    // Stops the run as the window's close stops it, and says what was left undone: a download
    // under way ends with the board told to leave download mode and the line back at 9600,
    // then closed; otherwise the line closes once the frame in flight has left.
    void stop(const Stop& stop);

    bool isFinished() const { return m_finished; }
    int status() const { return m_status; }
    const QString& port() const { return m_options.port; }
    // How long the run took, start to finish.
    qint64 elapsedMs() const { return m_elapsedMs; }
    // What went wrong, in a few words; empty for a run that did all.
    const QString& failure() const { return m_failure; }
    // Of a test run, its cases; null otherwise.
    const BoardTests* tests() const { return m_tests ? &m_tests->results() : nullptr; }

Q_SIGNALS:
    void finished(int status);

private:
    void next();
    void sendFrame(const Step& step);
    void downloadFinished(const DownloadOutcome& outcome);
    void lineStateChanged(LineSession::State state);
    void listen();
    void listened();
    void finish(int status, const QString& message = {});
    // A test run's download that did not go through: its case fails, the run goes on.
    bool downloadFailedInTest(const QString& message);
    // For a stopped run: what it did not do, in one line.
    QString undone(const DownloadOutcome* cut) const;
    QList<qint64> fileSizes(const QStringList& paths) const;
    void after(int ms, void (BoardRun::*step)());
    QString namingPort(const QString& message) const;
    static QString notBack(const DownloadOutcome& outcome);

    PortOptions m_options;
    QList<Step> m_steps;
    Output& m_out;
    capture::Tap m_tap; // outlives the component that reports to it
    TComm m_comm;
    LineSession m_line;
    CommandSender m_sender;
    FileDownload m_download;
    ReplyDecoder m_decoder;
    DownloadFileSources m_files;
    DownloadReport m_report;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QMetaObject::Connection m_logged;
    std::unique_ptr<TestRun> m_tests;
    qsizetype m_downloadStep = -1;
    qsizetype m_next = 0;
    bool m_paused = false; // the pause before the step at m_next has been taken
    bool m_finished = false;
    bool m_finishing = false; // closing the line on the way out
    bool m_prepared = false;
    bool m_awaited = false;
    bool m_listening = false;
    Stop m_stop;         // status 0: not stopped
    QString m_openError; // prepare() could not even start the open
    int m_status = 0;
    qint64 m_elapsedMs = 0;
    QString m_failure;
};

// The reason a port did not open, in English, for the error stream.
QString OpenFailureMessage(const QString& port, const CommError& error);
// The reason a line was lost, in English.
QString LossMessage(const LineLoss& loss);
// Why the sender did not send a frame, in English.
QString RefusalMessage(CommandSender::Refusal reason);
// A file the download could not send at all: "FILE "a.bin" cannot be opened: ...".
QString FileErrorMessage(const DownloadOutcome& outcome);
// A download frame that did not go through: "refused (reply 01) at frame 3 of a.bin".
QString NoResponseMessage(const DownloadOutcome& outcome);
// A reply taken at a short silence that had more bytes after it.
QString InPiecesMessage(const DownloadOutcome& outcome, int silenceMs);

} // namespace cli
