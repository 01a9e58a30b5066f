/*
 * Follows one board's test run and keeps its results. reach() opens and closes the plan's cases as
 * the run moves through its steps. sent() and arrived() write each open case's record and collect
 * the bytes that come after a checked frame. startExpect() judges those bytes against a deadline,
 * and startAsk() passes the question to the operator. Every outcome goes through record() to the
 * output and to its case, and checkDone() follows an expect or an ask. Only one check is pending
 * at a time (m_pending), and end() closes whatever is still open.
 */
#include "cli/TestRun.h"

#include "cli/ExitCode.h"
#include "cli/Output.h"
#include "link/Comm.h"
#include "monitor/RecordText.h"
#include "protocol/Hex.h"

#include <QTime>

#include <algorithm>
#include <cmath>

namespace cli {
namespace {

// What a line or a record shows of many bytes; JSON and the report's "received" keep them all.
constexpr qsizetype BytesShown = 64;
// The record shows at most this many bytes of a run of received bytes in hex, and then adds the
// full count.
constexpr qsizetype RecordBytesShown = 256;
// A case's record ends after this many lines, with a last one that says how many were left.
constexpr qsizetype RecordLines = 1000;

// The time of day with milliseconds, such as "14:03:07.250", used to stamp record lines.
QString clockNow() {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString hexWord(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// "FF 00 FF (FF 00 FF  "...")": the bytes, and in brackets the traffic monitor's words for
// them; "nothing" for none.
QString bytesAndMeaning(const QByteArray& bytes, qsizetype shown = BytesShown) {
    if (bytes.isEmpty())
        return QStringLiteral("nothing");
    return protocol::SpacedHex(bytes, shown) + QStringLiteral(" (") +
           monitor::Meaning(LineTap::Kind::Received, 0, bytes) + QLatin1Char(')');
}

// Negative spans are clamped to zero, so 1,234,567 ns gives "1.2 ms" and -5 gives "0.0 ms".
QString msText(qint64 ns) {
    return QStringLiteral("%1 ms").arg(double(std::max<qint64>(0, ns)) / 1e6, 0, 'f', 1);
}

} // namespace

TestRun::TestRun(const TestPlan& plan, const QList<Step>& steps, Output& out, Operator* op,
                 bool strict, const QString& port, QObject* parent)
    : QObject(parent)
    , m_plan(plan)
    , m_steps(steps)
    , m_out(out)
    , m_operator(op)
    , m_port(port) {
    // The results and m_caseStartNs hold one slot per plan case, indexed like plan.cases.
    m_results.port = port;
    m_results.started = QDateTime::currentDateTime();
    m_results.strict = strict;
    m_results.cases.resize(plan.cases.size());
    m_caseStartNs.fill(0, plan.cases.size());
    // This is a single-shot timer, and deadlineReached re-arms it for whatever time is left.
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &TestRun::deadlineReached);
}

TestRun::~TestRun() = default;

// Steps only move forward, so a repeated or earlier step does nothing.
void TestRun::reach(qsizetype step) {
    if (step <= m_reached)
        return;
    m_reached = step;
    // This flush comes before any case ends, so the bytes still pending land in the records of the
    // cases that saw them.
    flushReceived();
    // The loop runs over a copy because finishCase removes the case from m_active.
    for (const int k : QList<int>(m_active)) {
        if (m_plan.cases[k].last < step)
            finishCase(k);
    }
    // The plan's cases begin in the order of their first steps.
    for (; m_nextCase < m_plan.cases.size() && m_plan.cases[m_nextCase].first <= step;
         ++m_nextCase) {
        m_results.cases[m_nextCase].started = true;
        m_caseStartNs[m_nextCase] = TComm::SteadyNowNs();
        m_active << m_nextCase;
    }
}

// A case with no checks and no error still prints one "step" line, but that outcome goes only to
// the output and is never added to its checks.
void TestRun::finishCase(int k) {
    CaseOutcome& o = m_results.cases[k];
    m_active.removeAll(k);
    o.finished = true;
    o.elapsedMs = (TComm::SteadyNowNs() - m_caseStartNs[k]) / 1'000'000;
    if (o.checks.isEmpty() && o.error.isEmpty()) {
        CheckOutcome sent;
        sent.kind = QStringLiteral("step");
        sent.detail = QStringLiteral("its commands were sent; it checks nothing");
        m_out.check(m_port, m_plan.cases[k].name, sent);
    }
}

// Each line goes to every case under way, so cases that overlap share the lines of the steps they
// have in common.
void TestRun::addLine(const QString& line) {
    for (const int k : std::as_const(m_active)) {
        QStringList& lines = m_results.cases[k].lines;
        if (lines.size() < RecordLines)
            lines << line;
        else if (lines.size() == RecordLines)
            lines << QStringLiteral("... (the rest left out)");
    }
}

// This turns the bytes that came since the last record line into one line, stamped with the time
// the first of them arrived. It is called before each sent line, on reach and on end, so the
// record keeps the order of sending and receiving.
void TestRun::flushReceived() {
    if (m_receivedRun.isEmpty())
        return;
    QString hex = hexWord(m_receivedRun.first(std::min(m_receivedRun.size(), RecordBytesShown)));
    if (m_receivedRun.size() > RecordBytesShown)
        hex += QStringLiteral(" ... (%1 bytes)").arg(m_receivedRun.size());
    addLine(
        QStringLiteral("%1 接收数据<-:%2  (%3)")
            .arg(m_receivedAt, hex, monitor::Meaning(LineTap::Kind::Received, 0, m_receivedRun)));
    m_receivedRun.clear();
}

// A checked frame sets a new anchor, so bytes gathered for an earlier frame are dropped and the
// byte count starts again.
void TestRun::sent(const QByteArray& frame, qint64 ns, bool checked) {
    flushReceived();
    addLine(QStringLiteral("%1 发送数据->:%2  (%3)")
                .arg(clockNow(), hexWord(frame), monitor::Meaning(LineTap::Kind::Sent, 0, frame)));
    if (!checked)
        return;
    m_anchorNs = ns;
    m_sinceAnchor.clear();
    m_keptBytes = 0;
}

void TestRun::arrived(const QByteArray& bytes, qint64 ns, bool recorded) {
    if (recorded && !m_active.isEmpty()) {
        if (m_receivedRun.isEmpty())
            m_receivedAt = clockNow();
        // The size is tested before appending, so the run can pass ReceivedKept by at most one
        // read.
        if (m_receivedRun.size() < ExpectJudge::ReceivedKept)
            m_receivedRun += bytes;
    }
    // What an expect may judge: the bytes after the frame it checks, not those before it that
    // the line happens to tell late.
    if (m_anchorNs < 0 || ns < m_anchorNs || m_keptBytes >= ExpectJudge::ReceivedKept)
        return;
    m_sinceAnchor.append({bytes, ns});
    m_keptBytes += bytes.size();
    // While an expect is pending, each new read is judged as soon as it comes.
    if (m_pending == Pending::Expect)
        judge(false);
}

// This needs m_judge to be set. For example, an anchor of 5,000,000,000 ns with withinMs 200 gives
// 5,200,000,000.
qint64 TestRun::deadlineNs() const {
    return m_anchorNs + qint64(m_judge->expectation().withinMs) * 1'000'000;
}

// The expect is judged first against the bytes already gathered since the anchor, so it may decide
// before any timer is armed.
void TestRun::startExpect(qsizetype step) {
    m_pending = Pending::Expect;
    m_checkStep = step;
    m_judge = std::make_unique<ExpectJudge>(m_steps[step].expectation);
    m_fed = 0;
    // If no byte is fed, the pass detail reads "after 0.0 ms".
    m_lastByteNs = m_anchorNs;
    judge(false);
    if (m_pending == Pending::Expect)
        deadlineReached(); // arms the timer, or judges at once when the time is up already
}

// The bytes in order of arrival, each within the time or not: one that came after the
// deadline means the time is up, whatever the timer says.
void TestRun::judge(bool timeUp) {
    const qint64 deadline = deadlineNs();
    // Feeding stops once the judge decides, and reads after that stay unfed.
    while (m_fed < m_sinceAnchor.size() && m_judge->verdict() == ExpectJudge::Verdict::Pending) {
        const Read& r = m_sinceAnchor[m_fed];
        if (r.ns > deadline) {
            timeUp = true;
            break;
        }
        m_judge->feed(r.bytes);
        m_lastByteNs = r.ns;
        ++m_fed;
    }
    if (timeUp)
        m_judge->timeUp();
    if (m_judge->verdict() != ExpectJudge::Verdict::Pending)
        expectDecided();
}

void TestRun::deadlineReached() {
    if (m_pending != Pending::Expect)
        return;
    // QTimer counts whole milliseconds, so the time left is rounded up and this runs again if the
    // timer fires early. For example, 1.2 ms left arms a 2 ms timer.
    const qint64 left = deadlineNs() - TComm::SteadyNowNs();
    if (left > 0) {
        m_deadline.start(int(std::ceil(double(left) / 1e6)));
        return;
    }
    // Bytes read before the deadline may not have been told yet.
    if (m_pull)
        m_pull();
    // The pull may deliver reads through arrived(), which can already decide the expect, so the
    // pending state is tested again.
    if (m_pending == Pending::Expect)
        judge(true);
}

// The outcome carries three forms of the result: detail with the monitor's meaning, message with
// at most BytesShown bytes, and text as multi-line output with every byte and the delay.
void TestRun::expectDecided() {
    m_deadline.stop();
    m_pending = Pending::None;
    const ExpectJudge& j = *m_judge;
    const Expectation& e = j.expectation();
    const QByteArray& got = j.received();
    const QString within = QStringLiteral("within %1 ms").arg(e.withinMs);
    const QString after = QStringLiteral("after ") + msText(m_lastByteNs - m_anchorNs);
    CheckOutcome c;
    c.kind = QStringLiteral("expect");
    c.expected = e.word();
    c.received = hexWord(got);
    if (j.verdict() == ExpectJudge::Verdict::Pass) {
        c.result = TestResult::Pass;
        if (e.form == Expectation::Form::None)
            c.detail = QStringLiteral("nothing ") + within;
        else
            c.detail = QStringLiteral("got %1 %2").arg(protocol::SpacedHex(got, BytesShown), after);
    } else {
        c.result = TestResult::Fail;
        c.detail =
            QStringLiteral("expected %1 %2, got %3").arg(e.text(), within, bytesAndMeaning(got));
        c.message = QStringLiteral("expected %1 %2, got %3")
                        .arg(e.text(), within,
                             got.isEmpty() ? QStringLiteral("nothing")
                                           : protocol::SpacedHex(got, BytesShown));
        c.text = QStringLiteral("expected: %1 %2\nreceived: %3\n")
                     .arg(e.text(), within,
                          got.isEmpty() ? QStringLiteral("nothing")
                                        : protocol::SpacedHex(got) + QLatin1Char(' ') + after);
        if (!got.isEmpty())
            c.text += QStringLiteral("meaning: ") +
                      monitor::Meaning(LineTap::Kind::Received, 0, got) + QLatin1Char('\n');
    }
    record(m_checkStep, c);
    Q_EMIT checkDone();
}

void TestRun::startAsk(qsizetype step) {
    m_pending = Pending::Ask;
    m_checkStep = step;
    const QString question = m_steps[step].text;
    // With no operator the ask is answered at once, so checkDone() is emitted before startAsk
    // returns.
    if (!m_operator) {
        askAnswered(Operator::Answer::NoOperator, {});
        return;
    }
    // Only with several boards does the output name the port, and so the question.
    m_question =
        m_operator->ask(m_out.port(), question,
                        [this](Operator::Answer a, const QString& said) { askAnswered(a, said); });
}

void TestRun::askAnswered(Operator::Answer answer, const QString& said) {
    // An answer that comes after end() or after the check has moved on is ignored.
    if (m_pending != Pending::Ask)
        return;
    m_pending = Pending::None;
    const QString question = QStringLiteral("\"%1\"").arg(m_steps[m_checkStep].text);
    CheckOutcome c;
    c.kind = QStringLiteral("ask");
    c.expected = QStringLiteral("y");
    c.received = said;
    switch (answer) {
    case Operator::Answer::Yes:
        c.result = TestResult::Pass;
        c.detail = question + QStringLiteral(" answered ") + said;
        break;
    case Operator::Answer::No:
        c.result = TestResult::Fail;
        c.detail = question + QStringLiteral(" answered ") + said;
        c.message = c.detail;
        c.text = QStringLiteral("asked: %1\nexpected: y\nanswered: %2\n").arg(question, said);
        break;
    case Operator::Answer::NoOperator:
        c.message = QStringLiteral("no operator");
        c.detail = question + QStringLiteral(" not asked: no operator");
        // Under --strict a skipped question counts as a failure, which status() then turns into a
        // nonzero exit.
        if (m_results.strict) {
            c.result = TestResult::Fail;
            c.detail += QStringLiteral(" (--strict)");
            c.message += QStringLiteral(" (--strict)");
            c.text = QStringLiteral("asked: %1\nexpected: y\nnot asked: no operator at a "
                                    "terminal, and --strict makes a skip a failure\n")
                         .arg(question);
        } else {
            c.result = TestResult::Skip;
        }
        break;
    }
    record(m_checkStep, c);
    Q_EMIT checkDone();
}

// Unlike an expect or an ask, this emits no checkDone().
void TestRun::downloadEnded(qsizetype step, bool ok, const QString& message) {
    CheckOutcome c;
    c.kind = QStringLiteral("download");
    c.result = ok ? TestResult::Pass : TestResult::Fail;
    c.detail = ok ? QStringLiteral("the board took every file") : message;
    if (!ok) {
        c.message = message;
        c.text = message + QLatin1Char('\n');
    }
    record(step, c);
}

void TestRun::record(qsizetype step, CheckOutcome outcome) {
    // A step that belongs to no case is dropped, so it is neither printed nor kept.
    const int k = m_plan.caseOf.value(step, -1);
    if (k < 0)
        return;
    m_out.check(m_port, m_plan.cases[k].name, outcome);
    m_results.cases[k].checks << std::move(outcome);
}

void TestRun::end(const QString& reason, qint64 elapsedMs) {
    m_results.elapsedMs = elapsedMs;
    m_deadline.stop();
    if (m_pending == Pending::Ask && m_operator)
        m_operator->cancel(m_question);
    m_pending = Pending::None;
    flushReceived();
    // Cases already finished keep their outcome. Any other case gets the reason, or "not run" when
    // none is given, and its elapsed time is set only if it had started.
    for (int k = 0; k < m_plan.cases.size(); ++k) {
        CaseOutcome& o = m_results.cases[k];
        if (o.finished)
            continue;
        m_active.removeAll(k);
        o.finished = true;
        if (o.started)
            o.elapsedMs = (TComm::SteadyNowNs() - m_caseStartNs[k]) / 1'000'000;
        o.error = reason.isEmpty() ? QStringLiteral("not run") : reason;
        m_out.caseError(m_port, m_plan.cases[k].name, o.error);
    }
}

// This returns CheckFailed when the counts show any failure and Done otherwise.
int TestRun::status() const {
    return m_results.counts().failed > 0 ? ExitCode::CheckFailed : ExitCode::Done;
}

} // namespace cli
