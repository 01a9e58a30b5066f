#pragma once

#include "cli/Commands.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// A test run: the test cases the steps make (the same for every board), and what each board's
// run made of them.
namespace cli {

// What the report names a script for the commands on the command line.
inline const QString CommandLineScript = QStringLiteral("ledbench-cli");

struct TestCase {
    QString name;   // unique among the run's cases: a name met again gets " (2)", " (3)"...
    QString script; // of its first step: a script's name without its extension, "ledbench-cli"
    // The steps it spans: a `step` to the step before the next one, or the command a lone
    // check checks to that check. The frames sent and bytes received meanwhile are its own.
    qsizetype first = 0;
    qsizetype last = 0;
};

struct TestPlan {
    bool active = false;     // a test run: there are checks or steps, or a report was asked for
    QList<TestCase> cases;   // in the order of their first steps
    QList<int> caseOf;       // per step: the case whose result an expect, ask or download is
    QList<qsizetype> anchor; // per step: for an expect, the frame step it checks; else -1
};

// The cases of `steps`, and refusals of what cannot be checked: an expect with no command
// before it, or one whose command is a download (which judges its own answers). Throws
// BadInput naming the script's line. A run with none of expect, ask and step is a test run
// only when `report` (--junit) asks for one; each download is then a case of its own.
TestPlan PlanTests(const QList<Step>& steps, bool report);

// How a check or a case came out, as JSON words it: "pass", "fail", "skip", "error".
enum class TestResult { Pass, Fail, Skip, Error };
QString ResultWord(TestResult result);

struct CheckOutcome {
    QString kind; // "expect", "ask", "download"
    TestResult result = TestResult::Pass;
    QString expected; // expect: the pattern's word ("FF??FF", "any"); ask: "y"
    QString received; // expect: the bytes in hex; ask: the answer
    QString detail;   // one line, as printed after "PASS NAME: "
    QString message;  // a failure's or a skip's few words, for the report's attribute
    QString text;     // a failure's whole account: expected and received, hex and meaning
};

struct CaseOutcome {
    bool started = false;
    bool finished = false;
    qint64 elapsedMs = 0;
    QList<CheckOutcome> checks;
    QString error;     // why it did not run to its end: a lost device, a port not opened...
    QStringList lines; // frames sent and bytes received meanwhile, hex and meaning

    // An error outranks a failure, which outranks a skip (a failure with `strict`).
    TestResult result(bool strict) const;
};

struct TestCounts {
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    int errors = 0;
};

// One board's test run.
struct BoardTests {
    QString port;      // as given
    QDateTime started; // local time
    qint64 elapsedMs = 0;
    bool strict = false;
    QList<CaseOutcome> cases; // in the plan's order

    TestCounts counts() const;
};

} // namespace cli
