/*
 * Turns a checked list of steps into one run against a port: open the line, send frames, run
 * downloads and waits, optionally feed test checks, then listen and end with an exit code. next()
 * walks the steps. Each step is either handled at once, or handed to the timer through after(), to
 * the download, or to the test run, and each of those calls next() again when done. finish() is
 * the only place that emits finished(): it guards against re-entry, closes the line, turns a loss
 * seen at the close into a loss result and settles the tests. stop() and lineStateChanged() reach
 * finish() from outside the step order. The free functions turn open failures, losses, refusals
 * and download outcomes into the user's messages.
 */
#include "cli/BoardRun.h"

#include "cli/ExitCode.h"
#include "cli/Interrupt.h"
#include "cli/Output.h"
#include "link/CommandFrame.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace cli {

// Without a structured OpenFailure, the exception's own text is used. Otherwise the failure's
// lines are trimmed and joined with ": ", followed by a hint chosen by kind. For example, lines
// "a" and " b " with Held give "cannot open port P: a: b (held by another program; close it
// first)".
QString OpenFailureMessage(const QString& port, const CommError& error) {
    if (!error.hasFailure())
        return QStringLiteral("cannot open port %1: %2").arg(port, QString::fromUtf8(error.what()));
    const OpenFailure& f = error.failure();
    QString why;
    switch (f.kind) {
    case OpenFailure::Missing:
        why = QStringLiteral("no such device; check the name and that the cable or adapter is "
                             "plugged in");
        break;
    case OpenFailure::NotASerialDevice:
        why = QStringLiteral("not a serial device");
        break;
    case OpenFailure::NoPermission:
        why = QStringLiteral("permission denied; add the user to the dialout group "
                             "(sudo usermod -aG dialout $USER) and log in again");
        break;
    case OpenFailure::Held:
        why = QStringLiteral("held by another program; close it first");
        break;
    case OpenFailure::BadAddress:
        why = QStringLiteral("write rfc2217://HOST:PORT or socket://HOST:PORT, PORT from 1 to "
                             "65535");
        break;
    case OpenFailure::UnknownScheme:
        why = QStringLiteral("unknown scheme; use rfc2217://HOST:PORT or socket://HOST:PORT");
        break;
    case OpenFailure::HostNotFound:
        why = QStringLiteral("host not found");
        break;
    case OpenFailure::Refused:
        why = QStringLiteral("connection refused: nothing listens there");
        break;
    case OpenFailure::TimedOut:
        why = QStringLiteral("no answer; check the network, the address and the server");
        break;
    case OpenFailure::OptionRefused:
        why = QStringLiteral("the server refused the COM Port Control option (RFC 2217)");
        break;
    case OpenFailure::BinaryRefused:
        why = QStringLiteral("the server would not carry bytes as they are; 0D 00 would reach "
                             "the board as 0D");
        break;
    case OpenFailure::ConnectionLost:
        why = QStringLiteral("the server closed the connection");
        break;
    case OpenFailure::LineRefused:
        why = QStringLiteral("the line settings were refused");
        break;
    case OpenFailure::Other:
        why = QStringLiteral("cannot open");
        break;
    }
    // The component's own words, as the window shows them, on one line.
    QStringList lines = OpenFailureLines(f).split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.trimmed();
    return QStringLiteral("cannot open port %1: %2 (%3)")
        .arg(port, lines.join(QStringLiteral(": ")), why);
}

// Kinds that carry system text put it in parentheses. Error falls through to the bare system text,
// or to "device error" when that text is empty.
QString LossMessage(const LineLoss& loss) {
    switch (loss.kind) {
    case LineLoss::Kind::HungUp:
        return QStringLiteral("the device hung up");
    case LineLoss::Kind::Removed:
        return QStringLiteral("the device was removed (%1)").arg(loss.systemText);
    case LineLoss::Kind::ConnectionClosed:
        return QStringLiteral("the server closed the connection");
    case LineLoss::Kind::ConnectionReset:
        return QStringLiteral("the connection was reset (%1)").arg(loss.systemText);
    case LineLoss::Kind::NoAnswer:
        return QStringLiteral("no answer from the server (%1)").arg(loss.systemText);
    case LineLoss::Kind::Error:
        break;
    }
    return loss.systemText.isEmpty() ? QStringLiteral("device error") : loss.systemText;
}

// PortClosed falls through to the closed-port text shared after the switch.
QString RefusalMessage(CommandSender::Refusal reason) {
    switch (reason) {
    case CommandSender::Refusal::DataTooLong:
        return QStringLiteral("data over %1 bytes").arg(CommandSender::MaxDataBytes);
    case CommandSender::Refusal::FrameTooLong:
        return QStringLiteral("frame over %1 bytes").arg(CommandSender::CommandBytesSize);
    case CommandSender::Refusal::PortClosed:
        break;
    }
    return QStringLiteral("the port is not open");
}

// CannotOpen and None share the fall-through message, which carries o.text. SizeChanged reports
// how far the read got, for example "... cannot be read: 100 bytes read of its 200".
QString FileErrorMessage(const DownloadOutcome& o) {
    using Problem = DownloadOutcome::FileProblem;
    const QString file = QStringLiteral("FILE \"%1\"").arg(QDir::toNativeSeparators(o.file));
    switch (o.fileProblem) {
    case Problem::NotAFile:
        return file + QStringLiteral(" is not a regular file");
    case Problem::TooLarge:
        return file + QStringLiteral(" is 4 GiB or larger");
    case Problem::CannotRead:
        return file + QStringLiteral(" cannot be read: ") + o.text;
    case Problem::SizeChanged:
        return file + QStringLiteral(" cannot be read: %1 bytes read of its %2")
                          .arg(o.bytesRead)
                          .arg(o.fileSize);
    case Problem::CannotOpen:
    case Problem::None:
        break;
    }
    return file + QStringLiteral(" cannot be opened: ") + o.text;
}

// Frames are counted from 1 for the user. A reply of 0 or more is a refusal shown as two
// upper-case hex digits (reply 10 gives "0A"). A negative reply means nothing came back.
QString NoResponseMessage(const DownloadOutcome& o) {
    const QString where =
        QStringLiteral("at frame %1 of %2").arg(o.frame + 1).arg(QDir::toNativeSeparators(o.file));
    if (o.reply >= 0)
        return QStringLiteral("refused (reply %1) %2")
            .arg(QString::number(o.reply, 16).rightJustified(2, QLatin1Char('0')).toUpper(), where);
    // Integer division: a WaitMs of 2500 would read as "2 s".
    return QStringLiteral("no answer within %1 s %2").arg(ReplyWait::WaitMs / 1000).arg(where);
}

QString InPiecesMessage(const DownloadOutcome& o, int silenceMs) {
    return QStringLiteral("the reply to frame %1 of %2 came in pieces: more bytes followed the "
                          "%3 ms of silence it was taken at; download without --fast-download")
        .arg(o.frame + 1)
        .arg(QDir::toNativeSeparators(o.file))
        .arg(silenceMs);
}

namespace {

// A registered source takes precedence over the file on disk. A path with neither counts as 0
// bytes, since QFileInfo gives 0 for a missing file.
qint64 fileSize(const QString& path, const DownloadFileSources& files) {
    const auto source = files.value(path);
    return source ? qint64(source->size()) : QFileInfo(path).size();
}

// The bytes of every download of the run.
qint64 downloadBytes(const QList<Step>& steps, const DownloadFileSources& files) {
    // Adds every file of every Download step, so a file listed twice counts twice. The report is
    // given this as the run's whole download size.
    qint64 total = 0;
    for (const Step& s : steps) {
        for (const QString& path : s.files)
            total += fileSize(path, files);
    }
    return total;
}

// "volume, ad, light and 5 more"
QString someOf(const QStringList& names) {
    constexpr int Shown = 3;
    QString s = names.mid(0, Shown).join(QStringLiteral(", "));
    if (names.size() > Shown)
        s += QStringLiteral(" and %1 more").arg(names.size() - Shown);
    return s;
}

} // namespace

// The initializers build on one another: m_line on m_comm, m_sender on m_line, m_download on both,
// and m_report on m_download plus a total summed from the already moved m_steps and m_files. The
// members must therefore be declared in that order.
BoardRun::BoardRun(PortOptions options, QList<Step> steps, Output& out, DownloadFileSources files,
                   QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_steps(std::move(steps))
    , m_out(out)
    , m_tap(m_options.capture, m_options.port)
    , m_line(m_comm)
    , m_sender(m_line)
    , m_download(m_line, m_sender)
    , m_files(std::move(files))
    , m_report(m_download, out, downloadBytes(m_steps, m_files)) {
    // A precise timer keeps Wait steps and row pauses to their milliseconds.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_download.setFileSources(m_files);
    m_download.setReplySilence(m_options.replySilenceMs);
    m_comm.setTap(&m_tap);
    // The board answers every download frame: those answers are the download's own business.
    // What comes before the first file, an answer to an earlier command, is shown. The tap has
    // seen the chunk first: its flags say what the download took it for.
    connect(&m_line, &LineSession::received, this, [this](const QByteArray& chunk) {
        if (m_report.sendingFiles() && !m_options.verbose)
            return;
        // Only chunks that are shown reach the decoder. It can hold back text across chunks, and
        // listened() flushes what it still holds at the end.
        m_out.received(chunk, m_decoder.feed(chunk), m_tap.lastFlags());
    });
    connect(&m_line, &LineSession::stateChanged, this, &BoardRun::lineStateChanged);
    connect(&m_download, &FileDownload::finished, this, &BoardRun::downloadFinished);
    connect(&m_download, &FileDownload::runningChanged, this, &NoteDownloadRunning);
    // Tests exist only when given and active. Every raw arrival reaches them with its time,
    // together with whether it would be shown.
    if (m_options.tests && m_options.tests->active) {
        m_tests = std::make_unique<TestRun>(*m_options.tests, m_steps, out, m_options.asks,
                                            m_options.strict, m_options.port);
        // The checks judge each read of the line as it comes, not the chunks.
        m_line.setWatchArrivals(true);
        m_tests->setArrivalsPull([this] { m_line.deliverArrivals(); });
        connect(&m_line, &LineSession::arrived, this, [this](const QByteArray& bytes, qint64 ns) {
            m_tests->arrived(bytes, ns, !m_report.sendingFiles() || m_options.verbose);
        });
        // From the event loop: a decision taken while the line tells a loss lets the loss end
        // the run first.
        connect(m_tests.get(), &TestRun::checkDone, this, [this] { after(0, &BoardRun::next); });
    }
}

BoardRun::~BoardRun() = default;

// Idempotent. The clock starts and the baud is set before the open begins. A failure is kept as
// text, not thrown, and start() reports it.
void BoardRun::prepare() {
    if (m_prepared)
        return;
    m_prepared = true;
    m_clock.start();
    m_line.setBaudRate(m_options.baud);
    try {
        m_line.beginOpen(m_options.port);
    } catch (const CommError& e) {
        m_openError = OpenFailureMessage(m_options.port, e);
    }
}

// Runs its body once, through m_awaited, and skips finishing an open whose beginning already
// failed.
void BoardRun::awaitOpen() {
    prepare();
    if (std::exchange(m_awaited, true) || !m_openError.isEmpty())
        return;
    try {
        m_line.finishOpen();
    } catch (const CommError& e) {
        m_openError = OpenFailureMessage(m_options.port, e);
    }
}

// Open errors are reported first, then the speed-switch check runs over all steps. A run with a
// download on a bytes-only port therefore sends nothing at all, not even the frames before the
// download.
void BoardRun::start() {
    awaitOpen();
    if (m_finished)
        return; // stopped while the ports opened
    if (!m_openError.isEmpty()) {
        finish(ExitCode::PortFailed, m_openError);
        return;
    }
    // A download needs a speed switch, which a port that carries bytes only cannot make: say
    // so before anything is sent.
    if (!m_line.canSetLine()) {
        for (const Step& s : std::as_const(m_steps)) {
            if (s.kind == Step::Kind::Download) {
                m_line.close();
                finish(ExitCode::BadInput,
                       QStringLiteral("download: %1 carries bytes only and cannot switch the "
                                      "line speed; open the server's port as rfc2217://HOST:PORT")
                           .arg(m_options.port));
                return;
            }
        }
    }
    next();
}

// Only one pending step exists at a time: the timer is unhooked from its previous target before it
// is pointed at the new one, so a later after() replaces an earlier one. A negative wait runs at
// the next turn of the event loop.
void BoardRun::after(int ms, void (BoardRun::*step)()) {
    m_timer.disconnect();
    connect(&m_timer, &QTimer::timeout, this, step);
    m_timer.start(std::max(0, ms));
}

// Steps that end at once (Case, Frame, and Expect or Ask without tests) continue by recursion. A
// check in progress holds the run until checkDone schedules next() again.
void BoardRun::next() {
    if (m_finished || (m_tests && m_tests->checking()))
        return;
    // All steps are done: the tests are told the end index, then the run listens or ends.
    if (m_next >= m_steps.size()) {
        if (m_tests)
            m_tests->reach(m_steps.size());
        listen();
        return;
    }
    if (m_tests)
        m_tests->reach(m_next);
    const Step& s = m_steps[m_next];
    switch (s.kind) {
    // A Case step does nothing beyond the reach() call above.
    case Step::Kind::Case:
        ++m_next;
        next();
        return;
    case Step::Kind::Expect:
    case Step::Kind::Ask:
        // m_next is advanced first, so m_next - 1 is this step's index. With tests, the run waits
        // here until their check is done.
        ++m_next;
        if (!m_tests)
            next();
        else if (s.kind == Step::Kind::Expect)
            m_tests->startExpect(m_next - 1);
        else
            m_tests->startAsk(m_next - 1);
        return;
    case Step::Kind::Wait:
        ++m_next;
        after(s.waitMs, &BoardRun::next);
        return;
    case Step::Kind::Download:
        // The logger stays connected for the whole download and is cut in downloadFinished(). The
        // hex of each frame is the text after "->:" in the logged line.
        m_downloadStep = m_next++;
        // The mode commands go through the sender like every command: printed as the log has
        // them.
        m_logged =
            connect(&m_sender, &CommandSender::frameLogged, this, [this](const QString& line) {
                const QByteArray hex = line.section(QStringLiteral("->:"), 1).toLatin1();
                m_out.sent(QStringLiteral("download"), hex);
                if (m_tests)
                    m_tests->sent(QByteArray::fromHex(hex), TComm::SteadyNowNs(), false);
            });
        // The report gets each file's size up front, from the registered sources or the disk.
        m_report.begin(s.files, fileSizes(s.files));
        m_download.start(s.files);
        return;
    case Step::Kind::Frame:
        // A pause runs this step twice. The first pass sets m_paused and waits, the second finds
        // it set, clears it and sends. With pauseBeforeMs 500, the frame goes out 500 ms after the
        // previous step ended.
        if (s.pauseBeforeMs > 0 && !m_paused) {
            m_paused = true; // as the window: the row's own pause before it goes
            after(s.pauseBeforeMs, &BoardRun::next);
            return;
        }
        m_paused = false;
        ++m_next;
        sendFrame(s);
        // A frame that could not be sent ends the run inside sendFrame(), so next() is skipped
        // then.
        if (!m_finished)
            next();
        return;
    }
}

void BoardRun::sendFrame(const Step& s) {
    QString notice;
    // The refusal reason arrives as a signal during SendCommand(). The lambda captures notice by
    // reference, so it is connected only around that call and disconnected before notice goes out
    // of scope.
    const QMetaObject::Connection refused =
        connect(&m_sender, &CommandSender::refused, this,
                [&notice](CommandSender::Refusal reason) { notice = RefusalMessage(reason); });
    const qint64 writtenNs = TComm::SteadyNowNs(); // the board answers after this
    const bool sent = m_sender.SendCommand(s.code, s.data);
    disconnect(refused);
    if (sent) {
        // The frame is rebuilt as hex text for printing, which is why the tests get it decoded
        // with fromHex, stamped with the time taken before the write.
        const QByteArray frame = BuildCommandFrame(s.code, s.data);
        m_out.sent(s.command, frame);
        if (m_tests)
            m_tests->sent(QByteArray::fromHex(frame), writtenNs, true);
        return;
    }
    // Every frame was checked before the run: only a line that is no longer open refuses one,
    // and a lost one has ended the run already.
    if (m_line.state() == LineSession::State::Lost)
        lineStateChanged(LineSession::State::Lost);
    else
        finish(ExitCode::PortFailed, s.command + QStringLiteral(": not sent: ") + notice);
}

QList<qint64> BoardRun::fileSizes(const QStringList& paths) const {
    QList<qint64> sizes;
    for (const QString& path : paths)
        sizes << fileSize(path, m_files);
    return sizes;
}

void BoardRun::downloadFinished(const DownloadOutcome& o) {
    // The mode-command logger is cut first, so nothing sent after the download's end is printed as
    // part of it.
    disconnect(m_logged);
    using Kind = DownloadOutcome::Kind;
    // Stopped: what it left undone; a download that failed on its own says so instead.
    if (m_stop.status != 0 && (o.kind == Kind::Cancelled || o.kind == Kind::Done)) {
        const QString message = undone(&o);
        m_report.end(o.kind == Kind::Done);
        finish(m_stop.status, message);
        return;
    }
    m_report.end(o.kind == Kind::Done);
    // A line left off 9600 outranks a failed frame: the board is not reachable as it was.
    const int failed = o.lineNotBack ? ExitCode::PortFailed : ExitCode::Download;
    switch (o.kind) {
    case Kind::Done:
        if (o.lineNotBack) {
            // notBack() starts with "; " and mid(1) drops the ";", giving "download: the line did
            // not return to 9600 baud: WHY".
            finish(ExitCode::PortFailed, QStringLiteral("download:") + notBack(o).mid(1));
            return;
        }
        if (m_tests)
            m_tests->downloadEnded(m_downloadStep, true, {});
        next();
        return;
    case Kind::NoResponse:
        // With tests, an unanswered or refused frame fails its case rather than the run, but only
        // when the line came back to normal speed.
        if (!o.lineNotBack &&
            downloadFailedInTest(QStringLiteral("download: ") + NoResponseMessage(o)))
            return;
        finish(failed, QStringLiteral("download: ") + NoResponseMessage(o) + notBack(o));
        return;
    // Never handed to the tests: a reply in pieces always ends the run.
    case Kind::ReplyInPieces:
        finish(failed, QStringLiteral("download: ") +
                           InPiecesMessage(o, m_download.replySilence()) + notBack(o));
        return;
    case Kind::FileError: // it could be read when the run was checked
        if (!o.lineNotBack &&
            downloadFailedInTest(QStringLiteral("download: ") + FileErrorMessage(o)))
            return;
        finish(failed, QStringLiteral("download: ") + FileErrorMessage(o) + notBack(o));
        return;
    case Kind::PortFailed:
        finish(ExitCode::PortFailed, QStringLiteral("download: the line did not take %1 baud: %2")
                                             .arg(o.refusedBaud)
                                             .arg(o.text) +
                                         notBack(o));
        return;
    case Kind::DeviceLost:
        finish(ExitCode::Lost,
               namingPort(QStringLiteral("the device was lost during the download: ") +
                          LossMessage(o.loss)));
        return;
    // Every remaining kind falls through to the generic "not done" port failure below.
    case Kind::NoLineSwitch:
    case Kind::FastNotLocal: // both refused before the run
    case Kind::Nothing:
    case Kind::Busy:
    case Kind::PortClosed:
    case Kind::Cancelled:
        break;
    }
    finish(ExitCode::PortFailed, QStringLiteral("download: not done"));
}

// The board is out of download mode and the line back at 9600: the run goes on.
bool BoardRun::downloadFailedInTest(const QString& message) {
    // Returns whether the failure went to the tests. When it did, the run moves on to the next
    // step.
    if (!m_tests)
        return false;
    m_tests->downloadEnded(m_downloadStep, false, message);
    next();
    return true;
}

// "; the line did not return to 9600 baud: WHY", or nothing when it did.
QString BoardRun::notBack(const DownloadOutcome& o) {
    if (!o.lineNotBack)
        return {};
    return QStringLiteral("; the line did not return to %1 baud: %2")
        .arg(FileDownload::NormalBaud)
        .arg(o.backText);
}

// A loss ends the run at once; during a download the download's own end tells it.
void BoardRun::lineStateChanged(LineSession::State state) {
    // m_finishing matters because finish() closes the line itself, and a loss that this close
    // reveals is handled inside finish(), not here.
    if (m_finished || m_finishing || state != LineSession::State::Lost || m_download.isRunning())
        return;
    finish(ExitCode::Lost,
           namingPort(QStringLiteral("the device was lost: ") + LossMessage(m_line.loss())));
}

// An output marked with the port names it already.
QString BoardRun::namingPort(const QString& message) const {
    // With no port on the output, the message gets a "PORT: " prefix. finish() strips that prefix
    // again from the reason it gives the tests.
    return m_out.port().isEmpty() ? m_options.port + QStringLiteral(": ") + message : message;
}

void BoardRun::listen() {
    // A listen time of 0 or less ends at once. Otherwise the wait adds the line's read-interval
    // timeout and 20 ms, so a listenMs of 1000 waits 1000 + ReadIntervalTimeoutMs + 20 ms.
    if (m_options.listenMs <= 0) {
        finish(ExitCode::Done);
        return;
    }
    m_listening = true;
    after(m_options.listenMs + TComm::ReadIntervalTimeoutMs + 20, &BoardRun::listened);
}

// The last chunk ends 100 ms after its last byte.
void BoardRun::listened() {
    // Text the decoder still holds is printed with no raw bytes attached.
    const QStringList rest = m_decoder.flush();
    if (!rest.isEmpty())
        m_out.received({}, rest);
    finish(ExitCode::Done);
}

// Only the first stop stops the timer and cancels. Later stops just replace m_stop, so the message
// names the latest cause. With a download running, the run is finished from downloadFinished(),
// not here.
void BoardRun::stop(const Stop& stop) {
    if (m_finished)
        return;
    const bool first = m_stop.status == 0;
    m_stop = stop; // a signal after --timeout ran out names the signal
    if (!first)
        return;
    m_timer.stop();
    if (m_download.isRunning()) {
        m_download.cancel(true); // downloadFinished() follows
        return;
    }
    finish(stop.status, undone(nullptr));
}

// cut is the stopped download's outcome, or null. The result is "WORDS: PARTS", where the parts
// say where the download stopped and how the line was left (or that listening was cut), followed
// by the commands not sent.
QString BoardRun::undone(const DownloadOutcome* cut) const {
    using Kind = DownloadOutcome::Kind;
    QStringList parts;
    if (cut && cut->kind != Kind::Done) {
        QString d = QStringLiteral("the download stopped ") + m_report.whereNow();
        if (const int left = m_report.filesNotStarted(); left > 0)
            d += left == 1 ? QStringLiteral(", 1 file not sent")
                           : QStringLiteral(", %1 files not sent").arg(left);
        parts << d;
        if (cut->kind == Kind::PortFailed)
            parts << QStringLiteral("the line did not take %1 baud: %2")
                         .arg(cut->refusedBaud)
                         .arg(cut->text);
        else if (cut->lineNotBack)
            parts << QStringLiteral("the board was told to leave download mode, but the line "
                                    "did not return to %1 baud: %2")
                         .arg(FileDownload::NormalBaud)
                         .arg(cut->backText);
        else
            parts << QStringLiteral("the board was told to leave download mode and the line is "
                                    "back at 9600 baud");
    } else if (m_listening) {
        parts << QStringLiteral("listening cut short");
    }
    QStringList names;
    // Counts from m_next. A download step has already advanced it, so a cut download's own step is
    // not listed.
    for (qsizetype i = m_next; i < m_steps.size(); ++i) {
        if (m_steps[i].sends())
            names << m_steps[i].command;
    }
    parts << (names.isEmpty() ? QStringLiteral("no command was left unsent")
                              : QStringLiteral("not sent: ") + someOf(names));
    return namingPort(m_stop.words + QStringLiteral(": ") + parts.join(QStringLiteral("; ")));
}

void BoardRun::finish(int status, const QString& message) {
    if (m_finished || m_finishing)
        return;
    // m_finishing is set before the close and m_finished after it, so nothing the close triggers
    // can finish the run a second time.
    m_finishing = true;
    m_timer.stop();
    if (m_download.isRunning())
        m_download.cancel();
    // Closing lets what was written leave the line first. A line lost before the close was
    // through is a lost line, whatever the run had done: what was written may not have left.
    m_line.close();
    m_finished = true;
    m_status = status;
    m_failure = message;
    // A loss found after the close replaces any other result unless a stop was asked for. The
    // earlier message is still printed first, so it is not lost.
    if (m_line.state() == LineSession::State::Lost && status != ExitCode::Lost &&
        m_stop.status == 0) {
        if (!message.isEmpty())
            m_out.error(message);
        m_status = ExitCode::Lost;
        m_failure =
            namingPort(QStringLiteral("the device was lost: ") + LossMessage(m_line.loss()));
    }
    // Counts as a failure only when the run ended badly on its own, not when it was stopped.
    m_report.runFinished(m_status != ExitCode::Done && m_stop.status == 0);
    m_elapsedMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    // A run that ended well takes its final status from the tests. Any other run hands its failure
    // text to the tests, without the port prefix, as the reason for the cases left unfinished.
    if (m_tests) {
        // The cases not run to their end are errors, for the reason the run ended.
        QString reason = m_status == ExitCode::Done ? QString() : m_failure;
        if (const QString named = m_options.port + QStringLiteral(": "); reason.startsWith(named))
            reason.remove(0, named.size());
        m_tests->end(reason, m_elapsedMs);
        if (m_status == ExitCode::Done)
            m_status = m_tests->status();
    }
    if (!m_failure.isEmpty())
        m_out.error(m_failure);
    // Emitted once per run, since the guard at the top returns for any later call.
    Q_EMIT finished(m_status);
}

} // namespace cli
