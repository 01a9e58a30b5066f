/*
 * Writes the run's record as plain text lines or compact JSON objects, one per line, to standard
 * output, and errors to standard error. Every line goes through line(), which clears any status
 * display before the write and restores it after. It also goes through write(), which stops
 * writing to standard output once it is known closed and reports an EPIPE as a SIGPIPE would be.
 * Text lines take the current port as a prefix and JSON objects as a "port" field when one is set.
 * Most records flush as soon as they are written, so a reader downstream keeps pace with the
 * boards.
 */
#include "cli/Output.h"

#include "cli/ExitCode.h"
#include "cli/Interrupt.h"
#include "link/CommandSender.h"
#include "monitor/RecordText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace cli {

Output::Output(std::FILE* out, std::FILE* err, bool json, TerminalCodec codec)
    : m_out(out)
    , m_err(err)
    , m_json(json)
    , m_codec(std::move(codec))
    , m_terminal(::isatty(::fileno(out)) != 0) {}

QString Output::now() {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

// A write that finds standard output closed stops the run as SIGPIPE would.
void Output::write(std::FILE* f, const QByteArray& bytes) {
    // Once standard output is found closed, lines for it are dropped, while standard error still
    // gets its messages.
    if (f == m_out && OutputClosed())
        return;
    const size_t n = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    // A short write with EPIPE means the reader is gone; other failures leave the run going.
    if (f == m_out && n < size_t(bytes.size()) && errno == EPIPE)
        NoteOutputClosed();
}

void Output::flush() {
    if (OutputClosed())
        return;
    if (std::fflush(m_out) != 0 && errno == EPIPE)
        NoteOutputClosed();
}

void Output::line(const QByteArray& utf8) {
    // m_status is cleared before the line and restored after it, so the two do not mix.
    if (m_status)
        m_status->clear();
    write(m_out, utf8 + '\n');
    if (m_status)
        m_status->restore();
}

// The port prefix is added before encoding, so it passes through the same terminal codec as the
// text.
void Output::textLine(const QString& text) {
    line(m_codec.encode(m_port.isEmpty() ? text : m_port + QLatin1Char(' ') + text));
}

void Output::jsonLine(QJsonObject object) {
    if (!m_port.isEmpty())
        object.insert(QStringLiteral("port"), m_port);
    line(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void Output::sent(const QString& command, const QByteArray& frameHex) {
    const QString time = now();
    if (m_json) {
        // The meaning is worked out from the frame's bytes, decoded back from the hex given.
        jsonLine({{QStringLiteral("time"), time},
                  {QStringLiteral("command"), command},
                  {QStringLiteral("sent"), QString::fromLatin1(frameHex)},
                  {QStringLiteral("meaning"),
                   monitor::Meaning(LineTap::Kind::Sent, 0, QByteArray::fromHex(frameHex))}});
    } else {
        textLine(CommandSender::LogLine(time, frameHex));
    }
    // A sent frame flushes only on a terminal; a received chunk flushes every time, below.
    if (m_terminal)
        flush();
}

void Output::received(const QByteArray& bytes, const QStringList& decoded, quint8 flags) {
    const QString time = now();
    const QString hex = QString::fromLatin1(bytes.toHex().toUpper());
    if (m_json) {
        QJsonObject o{{QStringLiteral("time"), time},
                      {QStringLiteral("received"), hex},
                      {QStringLiteral("decoded"), QJsonArray::fromStringList(decoded)}};
        // The monitor's words for the chunk, as the Wireshark dissector has them too.
        if (!bytes.isEmpty())
            o.insert(QStringLiteral("meaning"),
                     monitor::Meaning(LineTap::Kind::Received, flags, bytes));
        jsonLine(o);
    } else {
        QString text = time + QStringLiteral(" 接收数据<-:") + hex;
        // Decoded words, when there are any, follow the hex in parentheses, joined by semicolons.
        if (!decoded.isEmpty())
            text += QStringLiteral("  (") + decoded.join(QStringLiteral("; ")) + QLatin1Char(')');
        textLine(text);
    }
    flush();
}

void Output::fileProgress(const FileProgress& f) {
    // Per-file progress lines are left out when isTerminal() holds; boardProgress() shows progress
    // in that case.
    if (isTerminal())
        return;
    const qint64 left = f.leftMs();
    if (m_json) {
        QJsonObject o{{QStringLiteral("time"), now()},
                      {QStringLiteral("file"), f.file},
                      {QStringLiteral("done"), f.bytes},
                      {QStringLiteral("total"), f.total},
                      {QStringLiteral("percent"), f.percent()},
                      {QStringLiteral("bytes_per_second"), qint64(f.rate())}};
        // Truncated to tenths of a second: 12345 ms left gives 123, then 12.3.
        if (left >= 0)
            o.insert(QStringLiteral("seconds_left"), double(left / 100) / 10.0);
        jsonLine(o);
    } else {
        QString text = QStringLiteral("%1 %2 %3 %, %4 of %5 bytes")
                           .arg(now(), f.file)
                           .arg(f.percent())
                           .arg(f.bytes)
                           .arg(f.total);
        if (f.rate() > 0)
            text += QStringLiteral(", ") + RateText(f.rate());
        if (left >= 0)
            text += QStringLiteral(", %1 left").arg(DurationText(left));
        textLine(text);
    }
    flush();
}

void Output::fileDone(const FileProgress& f) {
    const double seconds = double(f.elapsedMs) / 1000.0;
    if (m_json) {
        // The seconds are truncated to hundredths, so 12345 ms gives 1234, then 12.34; the text
        // form rounds to one decimal instead.
        QJsonObject o{{QStringLiteral("time"), now()},
                      {QStringLiteral("file"), f.file},
                      {QStringLiteral("done"), f.total},
                      {QStringLiteral("total"), f.total},
                      {QStringLiteral("percent"), 100},
                      {QStringLiteral("seconds"), double(f.elapsedMs / 10) / 100.0},
                      {QStringLiteral("finished"), true}};
        jsonLine(o);
    } else {
        QString text = QStringLiteral("%1 %2 %3 bytes, done in %4 s")
                           .arg(now(), f.file)
                           .arg(f.total)
                           .arg(seconds, 0, 'f', 1);
        if (f.rate() > 0)
            text += QStringLiteral(", ") + RateText(f.rate());
        textLine(text);
    }
    flush();
}

void Output::boardProgress(const BoardProgress& board) {
    // Board progress shows only where there is a status display and isTerminal() holds.
    if (m_status && isTerminal())
        m_status->update(m_board, board);
}

void Output::estimate(const QString& command, int files, qint64 bytes, qint64 ms) {
    const QString what =
        files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(files);
    if (m_json) {
        // The estimate goes out in whole seconds, truncated: 2500 ms gives 2.
        jsonLine({{QStringLiteral("time"), now()},
                  {QStringLiteral("command"), command},
                  {QStringLiteral("files"), files},
                  {QStringLiteral("bytes"), bytes},
                  {QStringLiteral("estimated_seconds"), double(ms / 1000)}});
    } else {
        textLine(QStringLiteral("%1: %2, %3 bytes, will take at least %4 (each block of 128 bytes "
                                "waits for the board's answer)")
                     .arg(command, what)
                     .arg(bytes)
                     .arg(DurationText(ms)));
    }
    flush();
}

void Output::error(const QString& message) {
    if (m_status)
        m_status->clear();
    // Standard output is flushed before the message, so on a shared terminal the error follows
    // what was already printed.
    flush();
    const QString named = m_port.isEmpty() ? message : m_port + QStringLiteral(": ") + message;
    write(m_err, m_codec.encode(QStringLiteral("ledbench-cli: ") + named + QLatin1Char('\n')));
    std::fflush(m_err);
    if (m_status)
        m_status->restore();
}

// Written as given, with no line end and no port, and without clearing the status display.
void Output::text(const QString& text) {
    write(m_out, m_codec.encode(text));
    flush();
}

QString OutcomeText(int status) {
    switch (status) {
    case ExitCode::Done:
        return QStringLiteral("done");
    case ExitCode::BadInput:
        return QStringLiteral("refused");
    case ExitCode::PortFailed:
        return QStringLiteral("port failed");
    case ExitCode::Download:
        return QStringLiteral("download failed");
    case ExitCode::Lost:
        return QStringLiteral("device lost");
    case ExitCode::CheckFailed:
        return QStringLiteral("check failed");
    case ExitCode::Timeout:
        return QStringLiteral("timed out");
    default:
        // A status above 128 is read as 128 plus a signal's number, the way dieBy() ends the
        // program.
        return status > 128 ? QStringLiteral("interrupted") : QStringLiteral("failed");
    }
}

void Output::summary(const QList<BoardOutcome>& boards) {
    const auto outcome = [](const BoardOutcome& b) {
        const QString words = OutcomeText(b.status);
        // Done stands alone, and any other status adds its number in parentheses after the words.
        return b.status == ExitCode::Done ? words
                                          : QStringLiteral("%1 (exit %2)").arg(words).arg(b.status);
    };
    // Widths are taken over all boards first so the columns line up; a negative width to arg()
    // pads on the right, so ports "a" and "bcd" give width 3 and "a" becomes "a  ".
    qsizetype portWidth = 0;
    qsizetype outcomeWidth = 0;
    for (const BoardOutcome& b : boards) {
        portWidth = std::max(portWidth, b.port.size());
        outcomeWidth = std::max(outcomeWidth, outcome(b).size());
    }
    for (const BoardOutcome& b : boards) {
        if (m_json) {
            QJsonObject o{{QStringLiteral("port"), b.port},
                          {QStringLiteral("status"), b.status},
                          {QStringLiteral("outcome"), OutcomeText(b.status)},
                          {QStringLiteral("seconds"), double(b.elapsedMs) / 1000.0},
                          {QStringLiteral("summary"), true}};
            // message appears only when there is one.
            if (!b.message.isEmpty())
                o.insert(QStringLiteral("message"), b.message);
            line(QJsonDocument(o).toJson(QJsonDocument::Compact));
        } else {
            line(m_codec.encode(QStringLiteral("%1  %2  %3 s")
                                    .arg(b.port, -int(portWidth))
                                    .arg(outcome(b), -int(outcomeWidth))
                                    .arg(double(b.elapsedMs) / 1000.0, 0, 'f', 2)));
        }
    }
    flush();
}

namespace {

QString resultTag(TestResult r) {
    switch (r) {
    case TestResult::Pass:
        return QStringLiteral("PASS");
    case TestResult::Fail:
        return QStringLiteral("FAIL");
    case TestResult::Skip:
        return QStringLiteral("SKIP");
    case TestResult::Error:
        break;
    }
    // Error, and any value outside the four, comes out as ERROR.
    return QStringLiteral("ERROR");
}

} // namespace

void Output::check(const QString& port, const QString& testCase, const CheckOutcome& c) {
    if (m_json) {
        jsonLine({{QStringLiteral("time"), now()},
                  {QStringLiteral("port"), port},
                  {QStringLiteral("step"), testCase},
                  {QStringLiteral("check"), c.kind},
                  {QStringLiteral("result"), ResultWord(c.result)},
                  {QStringLiteral("expected"), c.expected},
                  {QStringLiteral("received"), c.received},
                  {QStringLiteral("detail"), c.detail}});
    } else {
        textLine(QStringLiteral("%1 %2: %3").arg(resultTag(c.result), testCase, c.detail));
    }
    flush();
}

void Output::caseError(const QString& port, const QString& testCase, const QString& reason) {
    // A case that could not run becomes one Error check of kind "case", so it prints like any
    // other check.
    CheckOutcome c;
    c.kind = QStringLiteral("case");
    c.result = TestResult::Error;
    c.detail = reason;
    check(port, testCase, c);
}

void Output::testCounts(const QString& port, const TestCounts& n, qint64 elapsedMs) {
    // The text form rounds seconds to two decimals, while JSON carries them as they are.
    const double seconds = double(elapsedMs) / 1000.0;
    if (m_json) {
        jsonLine({{QStringLiteral("port"), port},
                  {QStringLiteral("passed"), n.passed},
                  {QStringLiteral("failed"), n.failed},
                  {QStringLiteral("skipped"), n.skipped},
                  {QStringLiteral("errors"), n.errors},
                  {QStringLiteral("seconds"), seconds},
                  {QStringLiteral("tests"), true}});
    } else {
        textLine(QStringLiteral("tests: %1 passed, %2 failed, %3 skipped, %4 errors, %5 s")
                     .arg(n.passed)
                     .arg(n.failed)
                     .arg(n.skipped)
                     .arg(n.errors)
                     .arg(seconds, 0, 'f', 2));
    }
    flush();
}

} // namespace cli
