#pragma once

#include "download/DownloadFrame.h"
#include "download/ReplyWait.h"
#include "link/Transport.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class CommandSender;
class LineSession;
class QTimer;

// How a download ended. Whoever started it tells the operator; the download shows nothing.
struct DownloadOutcome {
    enum class Kind {
        Nothing,      // no file chosen: nothing was done
        Busy,         // another download is running: nothing was done
        PortClosed,   // the line is not open: nothing was done
        NoLineSwitch, // the line carries bytes only and cannot switch speed: nothing was done
        FastNotLocal, // a fast download asked for behind a serial server: nothing was done
        Done,         // every file was accepted
        NoResponse,   // a frame was refused or not answered in time: `file`, `frame`, `reply`
        FileError,    // a file could not be read: `file`, `fileProblem`, `text`
        PortFailed,   // the line refused a speed: `text`
        DeviceLost,   // the line was lost: `loss`
        Cancelled,    // cancel() was called
        // More of a reply taken at a short silence came after it: `file` and `frame` of that
        // reply; the download stopped there.
        ReplyInPieces,
    };

    // Why a file could not be sent at all.
    enum class FileProblem {
        None,
        CannotOpen,  // `text` the system's reason
        NotAFile,    // a folder or the like
        TooLarge,    // 4 GiB or more: the header's size field cannot tell it
        CannotRead,  // `text` the system's reason
        SizeChanged, // read whole without error, but `bytesRead` bytes of `fileSize`
    };

    Kind kind = Kind::Nothing;
    QString file;   // the full path of the file that failed
    int frame = -1; // NoResponse, ReplyInPieces: of that file, 0 the header, 1 + k block k
    int reply = -1; // NoResponse: the first byte of a refusal; -1 when nothing came in time
    QString text;   // the reason, in the words of the system or the device
    FileProblem fileProblem = FileProblem::None; // FileError
    qint64 bytesRead = 0;                        // FileError, SizeChanged
    qint64 fileSize = 0;                         // FileError, SizeChanged
    LineLoss loss;                               // DeviceLost
    quint32 refusedBaud = 0;                     // PortFailed: the speed the line did not take
    int filesSent = 0;
    int files = 0;
    // Whatever the outcome above: the line did not go back to 9600 afterwards (the device or
    // server refused the switch back, or never acknowledged it), `backText` says why.
    bool lineNotBack = false;
    QString backText;

    bool allSent() const { return files > 0 && filesSent == files; }
};

// A file a download reads a block at a time as the blocks are due, instead of whole, so that
// many downloads share it: its size and byte sum are known before its header goes out.
class DownloadFileSource {
public:
    virtual ~DownloadFileSource() = default;
    virtual quint32 size() const = 0;
    virtual quint32 sum() const = 0;
    // `count` bytes from `offset` into `into`; false, with the reason in `why`, when they
    // cannot be read as they were when size and sum were taken.
    virtual bool read(quint64 offset, int count, quint8* into, QString& why) const = 0;
};
using DownloadFileSources = QHash<QString, std::shared_ptr<const DownloadFileSource>>;

// One download of files to the board, without any widget, as a machine of states driven by
// the line's signals and timers: nothing here waits in a loop of its own. Enter download mode
// (59 01) at the operator's speed, switch the line to 115200 once 59 01 has left it, send
// every file as a header and blocks, each answered by the board within 2 s, then leave
// download mode (59 00) and switch back to 9600. Whatever happens, short of losing the line,
// it ends with the board told to leave download mode while the line still works, and the line
// asked back to 9600; a line that would not go back is said beside the outcome. A lost line
// ends it at once. Everything reaches the line through its session.
class FileDownload : public QObject {
    Q_OBJECT

public:
    static constexpr quint32 DownloadBaud = 115200;
    static constexpr quint32 NormalBaud = 9600;
    static constexpr int SwitchPauseMs = 50;
    static constexpr int HeaderPauseMs = 10;
    // The fast download: a reply's chunk ends after this silence instead of the line's 100 ms.
    static constexpr int FastReplySilenceMs = 20;
    static constexpr int MinReplySilenceMs = 2;
    static constexpr int MaxReplySilenceMs = 100;

    FileDownload(LineSession& line, CommandSender& sender, QObject* parent = nullptr);
    ~FileDownload() override;

    // The downloads started from now on take each reply at a silence of `ms` (from
    // MinReplySilenceMs to MaxReplySilenceMs) after its last byte, on a local port only; 0,
    // the default, keeps the line's own 100 ms. It assumes the board answers each frame in
    // one burst: a reply found in pieces ends the download (ReplyInPieces).
    void setReplySilence(int ms);
    int replySilence() const { return m_replySilenceMs; }

    // Starts the download and returns at once; finished() tells how it ended. A download that
    // cannot start (no file, one already running, the line not open) ends inside this call.
    void start(const QStringList& files);

    // Files read through a source, by the path start() is given; any other file is read whole
    // when its turn comes.
    void setFileSources(DownloadFileSources sources) { m_sources = std::move(sources); }

    bool isRunning() const { return m_state != State::Idle; }
    // Ends a running download as cleanly as a refused frame would: the board leaves download
    // mode and the line goes back to 9600; with `closeLine` the line is closed after that.
    void cancel(bool closeLine = false);

    ReplyWait& replyWait() { return *m_reply; }

Q_SIGNALS:
    void runningChanged(bool running);
    // The file's name without its folder.
    void fileStarted(const QString& name);
    // A file's first block is due: the bar runs from 0 to `maximum`, now at 0.
    void progressReset(int maximum);
    void progressChanged(int position);
    // After the line is back at 9600 and runningChanged(false).
    void finished(const DownloadOutcome& outcome);

private:
    enum class State { Idle, SwitchingUp, PauseAfterSwitch, Frame, SwitchingBack, Ending };

    void nextFile();
    bool takeFile(const QString& path);
    const quint8* blockData(quint32 block, int count);
    void sendFrame(int length);
    void frameAnswered();
    void replyDecided(ReplyWait::Outcome outcome);
    void lineApplied(quint64 id, const ApplyResult& result);
    void lineStateChanged();
    void leave();
    void slowDown();
    void end();

    LineSession& m_line;
    CommandSender& m_sender;
    ReplyWait* m_reply;
    QTimer* m_pause;
    DownloadFrame m_frame;
    State m_state = State::Idle;
    DownloadOutcome m_outcome;
    QStringList m_files;
    DownloadFileSources m_sources;
    bool m_modeEntered = false;
    bool m_closeLine = false;
    int m_replySilenceMs = 0; // for the downloads to come
    int m_fastMs = 0;         // of the download under way; 0: the line's own
    int m_judgedFile = -1;    // the reply accepted last: its file and frame
    int m_judgedFrame = -1;
    quint64 m_switchId = 0;

    // The file being sent.
    int m_fileIndex = -1;
    QByteArray m_contents;                              // read whole, or
    std::shared_ptr<const DownloadFileSource> m_source; // read a block at a time
    std::array<quint8, DownloadFrame::BlockBytes> m_block{};
    quint32 m_size = 0;
    quint32 m_blocks = 0;  // full blocks
    int m_rest = 0;        // bytes of the final block
    int m_frameNo = 0;     // 0 the header, 1 + k block k
    quint64 m_stepped = 0; // bytes the bar has been stepped by
    qint64 m_headerSentNs = 0;
    int m_maximum = 0;
};
