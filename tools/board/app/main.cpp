// ledbench-board: a virtual LED display board on a serial line, for trying ledbench and for
// end-to-end tests without the real board.
#include "BoardWindow.h"
#include "board/Replay.h"
#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"
#include "board/io/SerialDevicePort.h"
#include "capture/Capture.h"
#include "common/StartUp.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// Self-pipe: the signal handler only writes a byte, and the read end wakes the event loop, which
// then quits outside the handler.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    // write is safe to call inside a signal handler. Its result is dropped because there is
    // nothing the handler could do with it.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// SIGINT and SIGTERM end the event loop, so the port and its symlink are cleaned up.
void quitOnSignals() {
    // If the pipe cannot be made, no handler is installed and SIGINT and SIGTERM keep their
    // default action.
    if (::pipe(signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(qintptr(signalPipe[0]), QSocketNotifier::Read,
                                         QCoreApplication::instance());
    // quit only leaves exec(), so the code after exec() in main still runs: the window is
    // destroyed, the tap records the close and the capture file is closed.
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

void printLine(const QString& line) {
    // Flushed after every line, so a process reading the headless output through a pipe sees each
    // frame as it happens.
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void fail(const QString& message) {
    std::fprintf(stderr, "ledbench-board: %s\n", message.toUtf8().constData());
    // Exit code 2 marks bad usage or a setup failure before the event loop has started.
    std::exit(2);
}

const char* Description =
    "A virtual LED display board for ledbench. It opens a pseudo-terminal (or attaches to a\n"
    "serial device), decodes every command and download frame the tool writes, answers the\n"
    "download frames, and shows what the board would display. Type the printed port path\n"
    "into the tool's port box (选择串口) and press 打开串口.\n"
    "\n"
    "Output lines: '# ...' notes (the port first), then one line per frame: two hex digits\n"
    "(the command code) and the decoded values; '!! ...' a malformed frame and what is wrong\n"
    "with it; '-- ...' stray bytes. Download frames end with '-> XX', the reply byte (so do\n"
    "command frames with --answer-commands or --answer).\n"
    "\n"
    "Download frames are numbered from 1 over all download frames received; <frames> is a\n"
    "list like 3 or 2,5 or 4-6.\n"
    "\n"
    "On a pty a download frame is answered no sooner than its wire time at the line speed\n"
    "after it arrived (12 ms for a block at 115200), as on a real line; --no-pace answers at\n"
    "once. --reply-bytes and --reply-gap shape the answer, e.g. --reply-bytes 00AA55\n"
    "--reply-gap 25 for a board whose replies come in pieces.\n"
    "\n"
    "--capture writes the board's side of the line as a pcapng capture while it runs;\n"
    "--replay answers as the board of a capture did (one of the tool's side, from ledbench\n"
    "or ledbench-cli against a real board, or of a board's side).";

} // namespace

int main(int argc, char** argv) {
    // Only the window needs a display: help, version and --headless run on a bare terminal.
    const bool headless = startup::hasArgument(argc, argv, {"--headless"});
    const bool noWindow =
        headless ||
        startup::hasArgument(argc, argv, {"-h", "--help", "--help-all", "-v", "--version"});
    if (!noWindow && !startup::hasDisplay(argc, argv)) {
        startup::printError("ledbench-board",
                            QStringLiteral("no display (neither DISPLAY nor WAYLAND_DISPLAY is "
                                           "set); use --headless to run without a window"));
        return 1;
    }
    // QApplication needs a display, and QCoreApplication is enough for help, version and headless
    // runs.
    std::unique_ptr<QCoreApplication> app(noWindow ? new QCoreApplication(argc, argv)
                                                   : new QApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("ledbench-board"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LEDBENCH_VERSION));

    QCommandLineParser cli;
    cli.setApplicationDescription(QString::fromUtf8(Description));
    cli.addHelpOption();
    cli.addVersionOption();
    const QCommandLineOption headlessOpt(QStringLiteral("headless"),
                                         QStringLiteral("No window: print one line per frame."));
    const QCommandLineOption deviceOpt(
        QStringLiteral("device"),
        QStringLiteral("Attach to a serial device (9600 8N1, 115200 in download mode) instead "
                       "of opening a pseudo-terminal."),
        QStringLiteral("path"));
    const QCommandLineOption linkOpt(
        QStringLiteral("link"),
        QStringLiteral("Also make a symlink to the pty at path (e.g. /tmp/ledbench-board), so "
                       "the same name works after a restart."),
        QStringLiteral("path"));
    const QCommandLineOption refuseOpt(QStringLiteral("refuse"),
                                       QStringLiteral("Refuse these download frames."),
                                       QStringLiteral("frames"));
    const QCommandLineOption silentOpt(QStringLiteral("silent"),
                                       QStringLiteral("Do not answer these download frames."),
                                       QStringLiteral("frames"));
    const QCommandLineOption delayOpt(QStringLiteral("delay"),
                                      QStringLiteral("Answer download frames after ms (0)."),
                                      QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption refuseCodeOpt(
        QStringLiteral("refuse-code"),
        QStringLiteral("The reply byte of a refusal, two hex digits (01)."), QStringLiteral("hex"),
        QStringLiteral("01"));
    const QCommandLineOption replyBytesOpt(
        QStringLiteral("reply-bytes"),
        QStringLiteral("The accepting reply to a download frame, hex digits starting with 00 "
                       "(00, or e.g. 00AA55 for a three-byte reply); a refusal is the same "
                       "with --refuse-code first."),
        QStringLiteral("hex"), QStringLiteral("00"));
    const QCommandLineOption replyGapOpt(
        QStringLiteral("reply-gap"),
        QStringLiteral("Pause ms between the bytes of every download reply (0: one burst)."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption noPaceOpt(
        QStringLiteral("no-pace"),
        QStringLiteral("On a pty, answer a download frame as soon as it arrives; by default the "
                       "board first waits the frame's wire time at the line speed, as a real "
                       "line delivers its last byte no sooner."));
    const QCommandLineOption strictSpeedOpt(
        QStringLiteral("strict-speed"),
        QStringLiteral("On a pty, drop bytes the tool sends at another speed than the board's, "
                       "as a real line would garble them (default: only report it)."));
    const QCommandLineOption quietOpt(
        QStringLiteral("quiet-ms"),
        QStringLiteral("Silence after which an unfinished frame counts as cut short (100)."),
        QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption answerCommandsOpt(
        QStringLiteral("answer-commands"),
        QStringLiteral("Answer every well-formed command frame with these bytes, hex digits "
                       "(e.g. 00 or 4F4B), so the tool has something to receive. A test aid: "
                       "it is not what a real board answers."),
        QStringLiteral("hex"));
    const QCommandLineOption answerOpt(
        QStringLiteral("answer"),
        QStringLiteral("Answer well-formed command frames of command code CODE (two hex "
                       "digits) with the bytes HEX, e.g. 01=FF00FF; again for more codes. It "
                       "takes the place of --answer-commands for that code. A test aid, to try "
                       "a test plan without the board."),
        QStringLiteral("CODE=HEX"));
    const QCommandLineOption captureOpt(
        QStringLiteral("capture"),
        QStringLiteral("Write what the board receives and answers to a pcapng capture as it "
                       "goes, each block flushed (the board's side of the line)."),
        QStringLiteral("file"));
    const QCommandLineOption replayOpt(
        QStringLiteral("replay"),
        QStringLiteral("Answer each frame with the bytes the board in this capture sent after "
                       "the same frame, after the same delay. A frame the capture does not "
                       "have gets no answer (a command frame gets the bytes of --answer or "
                       "--answer-commands, if given)."),
        QStringLiteral("file"));
    cli.addOptions({headlessOpt, deviceOpt, linkOpt, refuseOpt, silentOpt, delayOpt, refuseCodeOpt,
                    replyBytesOpt, replyGapOpt, noPaceOpt, answerCommandsOpt, answerOpt,
                    strictSpeedOpt, quietOpt, captureOpt, replayOpt});
    // A bad option is bad usage (exit 2, as ledbench-cli); process() would exit 1.
    if (!cli.parse(QCoreApplication::arguments()))
        fail(cli.errorText() + QStringLiteral(" (see --help)"));
    // process() only does work here for help and version options, since parse() above has already
    // turned away bad options with exit 2.
    cli.process(QCoreApplication::arguments()); // --help, --help-all and --version end here

    vboard::ReplyPolicy policy;
    // The option can be repeated, and each value adds to the same set, so --refuse 2 --refuse 5-6
    // refuses frames 2, 5 and 6.
    for (const QString& v : cli.values(refuseOpt))
        if (!vboard::ReplyPolicy::parseNumbers(v, &policy.refuseAt))
            fail(
                QStringLiteral("--refuse wants frame numbers like 3 or 2,5 or 4-6, not %1").arg(v));
    for (const QString& v : cli.values(silentOpt))
        if (!vboard::ReplyPolicy::parseNumbers(v, &policy.silentAt))
            fail(
                QStringLiteral("--silent wants frame numbers like 3 or 2,5 or 4-6, not %1").arg(v));
    bool ok = false;
    policy.delayMs = cli.value(delayOpt).toInt(&ok);
    // A delay that is not a number or is negative is rejected, while 0 answers with no added
    // delay.
    if (!ok || policy.delayMs < 0)
        fail(QStringLiteral("--delay wants milliseconds, not %1").arg(cli.value(delayOpt)));
    // Read as base 16 and capped at 0xFF. "1FF" is rejected, but the pattern does not force two
    // digits, so "1" is taken as 0x01.
    const uint refuseCode = cli.value(refuseCodeOpt).toUInt(&ok, 16);
    if (!ok || refuseCode > 0xFF)
        fail(QStringLiteral("--refuse-code wants two hex digits, not %1")
                 .arg(cli.value(refuseCodeOpt)));
    policy.refuseCode = quint8(refuseCode);
    // Requires one or more whole pairs of hex digits, so an empty value or an odd count of digits
    // fails.
    static const QRegularExpression pairs(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
    {
        // Spaces are removed first, so "00 AA 55" is read as 00AA55.
        const QString hex = cli.value(replyBytesOpt).remove(QLatin1Char(' '));
        // The first byte must be 00 because that byte is what marks the reply as accepting.
        if (!pairs.match(hex).hasMatch() || !hex.startsWith(QStringLiteral("00")))
            fail(QStringLiteral("--reply-bytes wants pairs of hex digits starting with 00 (the "
                                "accepting reply), like 00 or 00AA55, not %1")
                     .arg(cli.value(replyBytesOpt)));
        policy.acceptBytes = QByteArray::fromHex(hex.toLatin1());
    }
    policy.replyGapMs = cli.value(replyGapOpt).toInt(&ok);
    if (!ok || policy.replyGapMs < 0)
        fail(QStringLiteral("--reply-gap wants milliseconds, not %1").arg(cli.value(replyGapOpt)));
    // Pacing is on unless --no-pace is given.
    policy.pace = !cli.isSet(noPaceOpt);
    if (cli.isSet(answerCommandsOpt)) {
        const QString hex = cli.value(answerCommandsOpt).remove(QLatin1Char(' '));
        if (!pairs.match(hex).hasMatch())
            fail(QStringLiteral("--answer-commands wants pairs of hex digits like 00 or 4F4B, "
                                "not %1")
                     .arg(cli.value(answerCommandsOpt)));
        policy.answerCommands = QByteArray::fromHex(hex.toLatin1());
    }
    for (const QString& v : cli.values(answerOpt)) {
        QString why;
        // parseAnswer fills in why, so the message names the reason after "--answer".
        if (!policy.parseAnswer(v, &why))
            fail(QStringLiteral("--answer ") + why);
    }
    const int quietMs = cli.value(quietOpt).toInt(&ok);
    // Zero is rejected as well as negative values, because the quiet timer needs a positive
    // interval.
    if (!ok || quietMs < 1)
        fail(QStringLiteral("--quiet-ms wants milliseconds, not %1").arg(cli.value(quietOpt)));

    std::optional<vboard::Replay> replay;
    if (cli.isSet(replayOpt)) {
        // Options that shape replies are turned away when --replay is given, because the captured
        // board's replies take their place. The error names the first spelling of the clashing
        // option.
        for (const QCommandLineOption* o :
             {&refuseOpt, &silentOpt, &delayOpt, &refuseCodeOpt, &replyBytesOpt, &replyGapOpt})
            if (cli.isSet(*o))
                fail(QStringLiteral("--replay answers as the captured board did; --%1 does not "
                                    "go with it")
                         .arg(o->names().first()));
        QString why;
        if (!vboard::Replay::Load(cli.value(replayOpt), &replay, &why))
            fail(QStringLiteral("--replay: cannot read %1: %2").arg(cli.value(replayOpt), why));
    }
    // Opened before the port, so that a capture that cannot be written changes nothing.
    capture::Writer captureFile;
    if (cli.isSet(captureOpt)) {
        QString why;
        // The file is opened before any port exists, so a failure here exits without a pty or
        // symlink left behind.
        if (!captureFile.open(cli.value(captureOpt),
                              QStringLiteral("ledbench-board " LEDBENCH_VERSION), true, true, &why))
            fail(QStringLiteral("--capture: cannot write %1: %2").arg(cli.value(captureOpt), why));
    }

    std::unique_ptr<vboard::BoardPort> port;
    QString error;
    QString portText;
    if (cli.isSet(deviceOpt)) {
        auto serial = std::make_unique<vboard::SerialDevicePort>(cli.value(deviceOpt));
        if (!serial->open(&error))
            fail(error);
        port = std::move(serial);
        // A device starts at 9600 baud. Download mode may switch it to 115200 later, through the
        // session's speed handling.
        printLine(QStringLiteral("# device %1 at 9600 baud").arg(port->portName()));
        portText = QStringLiteral("Serial device %1; wire it to the tool's adapter.")
                       .arg(port->portName());
    } else {
        // With no --device, a pseudo-terminal is opened, and its path is what the operator types
        // into the tool.
        auto pty = vboard::PtyPort::open(&error);
        if (!pty)
            fail(error);
        printLine(QStringLiteral("# port %1").arg(pty->portName()));
        portText = QStringLiteral("Port: <b>%1</b>").arg(pty->portName());
        if (cli.isSet(linkOpt)) {
            // A failed symlink ends the run, even though the pty itself opened.
            if (!pty->makeLink(cli.value(linkOpt), &error))
                fail(error);
            printLine(QStringLiteral("# link %1 -> %2").arg(cli.value(linkOpt), pty->portName()));
            portText += QStringLiteral(" (also <b>%1</b>)").arg(cli.value(linkOpt));
        }
        // The port text is shown by the window only, while the '#' lines already printed cover
        // headless runs.
        portText += QStringLiteral(" — type it into 选择串口 in ledbench and press 打开串口.");
        port = std::move(pty);
    }

    // The session keeps the raw port pointer, and port outlives it because both live until main
    // returns.
    vboard::BoardSession session(port.get(), policy);
    // The quiet value overrides the session's built-in 100 ms interval.
    session.setQuietMs(quietMs);
    session.setStrictSpeed(cli.isSet(strictSpeedOpt));
    if (replay) {
        // The board keeps a pointer into the optional, which stays valid because replay lives
        // until main returns.
        session.board().setReplay(&*replay);
        printLine(QStringLiteral("# replaying %1: %2 frames, %3 of them answered")
                      .arg(cli.value(replayOpt))
                      .arg(replay->exchanges().size())
                      .arg(replay->answered()));
    }
    std::unique_ptr<capture::Tap> tap;
    if (captureFile.isOpen()) {
        // The tap is made only once the file is open, and the session is given it before any byte
        // can arrive.
        tap = std::make_unique<capture::Tap>(&captureFile, port->portName());
        session.setTap(tap.get());
        // The first capture record describes the port at 9600 baud, the session's starting speed.
        tap->record(LineTap::Kind::Opened, QStringLiteral("%1, 9600 baud, 8 data bits, parity none")
                                               .arg(port->portName())
                                               .toUtf8());
        printLine(QStringLiteral("# capture %1").arg(cli.value(captureOpt)));
    }
    QObject::connect(&session, &vboard::BoardSession::status,
                     [](const QString& line) { printLine(QStringLiteral("# ") + line); });
    if (headless)
        QObject::connect(&session, &vboard::BoardSession::frameReceived,
                         [](const vboard::BoardEvent& e) { printLine(e.text); });
    // This has to come after the application exists, since the notifier is parented to it.
    quitOnSignals();

    std::unique_ptr<vboard::BoardWindow> window;
    if (!headless) {
        window = std::make_unique<vboard::BoardWindow>(&session, portText);
        window->show();
    }
    const int rc = app->exec();
    // The window is destroyed before the tap's closing record and before the file is closed.
    window.reset();
    if (tap)
        tap->record(LineTap::Kind::Closed, port->portName().toUtf8());
    // close() can fail when data did not reach the disk. That turns a clean exit into 1, because
    // the capture would be incomplete.
    if (captureFile.isOpen() && !captureFile.close()) {
        std::fprintf(stderr, "ledbench-board: --capture: %s could not be written whole: %s\n",
                     cli.value(captureOpt).toUtf8().constData(),
                     captureFile.errorString().toUtf8().constData());
        return 1;
    }
    return rc;
}
