#pragma once

#include "cli/Expect.h"
#include "cli/Operator.h"
#include "cli/TestPlan.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

// One board's test run as it goes: which cases are under way, the bytes that came after the
// last frame (each with its arrival time), the check under way, and each case's outcome and
// record. BoardRun tells it what the line does; it tells BoardRun when a check has decided.
namespace cli {

class Output;

class TestRun : public QObject {
    Q_OBJECT

public:
    TestRun(const TestPlan& plan, const QList<Step>& steps, Output& out, Operator* op, bool strict,
            const QString& port, QObject* parent = nullptr);
    ~TestRun() override;

    // Called when a check's time is up, before it is judged: the reads the line has made and
    // not yet told are to be told now.
    void setArrivalsPull(std::function<void()> pull) { m_pull = std::move(pull); }

    // The run is about to take step `step` (steps.size(): it has taken them all): the cases
    // that end before it end, those that begin with it begin.
    void reach(qsizetype step);
    // A frame went to the line at `ns` (steady clock); `checked`: the frame of a command that
    // an expect may check, so that the bytes after it are judged from then on.
    void sent(const QByteArray& frame, qint64 ns, bool checked);
    // Bytes read from the line; `recorded`: kept in the case's record (a download's answers
    // to its own frames are not).
    void arrived(const QByteArray& bytes, qint64 ns, bool recorded);

    // The check at `step` starts; checkDone() follows once it has decided.
    void startExpect(qsizetype step);
    void startAsk(qsizetype step);
    // A download's outcome is its case's check.
    void downloadEnded(qsizetype step, bool ok, const QString& message);
    // Nothing more runs; the board's run took `elapsedMs`. With a reason (the device lost,
    // the port not opened, interrupted), a check under way and every case not finished are
    // errors for it.
    void end(const QString& reason, qint64 elapsedMs);

    bool checking() const { return m_pending != Pending::None; }
    // 6 when a case failed (or, strict, was skipped); 0 otherwise.
    int status() const;
    const BoardTests& results() const { return m_results; }

Q_SIGNALS:
    void checkDone();

private:
    enum class Pending { None, Expect, Ask };

    void judge(bool timeUp);
    void deadlineReached();
    void expectDecided();
    void askAnswered(Operator::Answer answer, const QString& said);
    void record(qsizetype step, CheckOutcome outcome);
    void flushReceived();
    void addLine(const QString& line);
    void finishCase(int index);
    qint64 deadlineNs() const;

    const TestPlan& m_plan;
    const QList<Step>& m_steps;
    Output& m_out;
    Operator* m_operator;
    QString m_port;
    BoardTests m_results;
    std::function<void()> m_pull;
    qsizetype m_reached = -1;
    QList<int> m_active; // cases under way
    int m_nextCase = 0;  // the first case not yet begun
    QList<qint64> m_caseStartNs;

    // The bytes after the last checked frame, each read with its arrival time.
    struct Read {
        QByteArray bytes;
        qint64 ns = 0;
    };
    qint64 m_anchorNs = -1;
    QList<Read> m_sinceAnchor;
    qint64 m_keptBytes = 0;

    // What came since the last line of the record, for the cases under way.
    QByteArray m_receivedRun;
    QString m_receivedAt;

    Pending m_pending = Pending::None;
    qsizetype m_checkStep = -1;
    std::unique_ptr<ExpectJudge> m_judge;
    qsizetype m_fed = 0; // reads of m_sinceAnchor the judge has had
    qint64 m_lastByteNs = 0;
    QTimer m_deadline;
    quint64 m_question = 0;
};

} // namespace cli
