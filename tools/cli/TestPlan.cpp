/*
 * Splits a script's steps into test cases and folds check results into case results. PlanTests
 * walks the steps once, tracking the open `step` case and the last frame or download. It gives
 * each expect, ask and download (the latter only in a test run) a case in caseOf, and each expect
 * the sending step it checks in anchor. Without a `step`, a lone check makes a case that spans its
 * command to itself. CaseOutcome::result judges one case, and BoardTests::counts tallies those
 * results per board.
 */
#include "cli/TestPlan.h"

#include <QSet>

#include <algorithm>

namespace cli {
namespace {

// The message reads "where: command: message", and drops the "where" part when the step has no
// location.
[[noreturn]] void refuse(const Step& s, const QString& message) {
    const QString text = s.command + QStringLiteral(": ") + message;
    throw BadInput{s.where.isEmpty() ? text : s.where + QStringLiteral(": ") + text};
}

} // namespace

QString ResultWord(TestResult result) {
    switch (result) {
    case TestResult::Pass:
        return QStringLiteral("pass");
    case TestResult::Fail:
        return QStringLiteral("fail");
    case TestResult::Skip:
        return QStringLiteral("skip");
    case TestResult::Error:
        break;
    }
    return QStringLiteral("error");
}

TestPlan PlanTests(const QList<Step>& steps, bool report) {
    TestPlan plan;
    plan.active = report || std::any_of(steps.begin(), steps.end(), [](const Step& s) {
                      return s.kind == Step::Kind::Expect || s.kind == Step::Kind::Ask ||
                             s.kind == Step::Kind::Case;
                  });
    // -1 marks a step that belongs to no case or checks no frame.
    plan.caseOf.fill(-1, steps.size());
    plan.anchor.fill(-1, steps.size());

    QSet<QString> names;
    // A repeated name gets a suffix: a second "on" becomes "on (2)", a third "on (3)". Returns the
    // new case's index.
    const auto add = [&](const QString& name, const QString& script, qsizetype first,
                         qsizetype last) {
        QString unique = name;
        for (int n = 2; names.contains(unique); ++n)
            unique = QStringLiteral("%1 (%2)").arg(name).arg(n);
        names.insert(unique);
        plan.cases.append({unique, script, first, last});
        return int(plan.cases.size()) - 1;
    };

    int stepped = -1;           // the case of the `step` under way
    qsizetype lastSending = -1; // the last frame or download
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        switch (s.kind) {
        case Step::Kind::Case:
            // A new `step` closes the one before it at the step just before.
            if (stepped >= 0)
                plan.cases[stepped].last = i - 1;
            stepped = add(s.text, s.script, i, i);
            break;
        case Step::Kind::Frame:
            lastSending = i;
            break;
        case Step::Kind::Download:
            lastSending = i;
            // Without a `step`, each download is a case of its own, named by its command.
            if (plan.active)
                plan.caseOf[i] = stepped >= 0 ? stepped : add(s.command, s.script, i, i);
            break;
        case Step::Kind::Expect:
            if (lastSending < 0)
                refuse(s, QStringLiteral("no command before it to check: an expect judges what "
                                         "the board sent after the command before it"));
            if (steps[lastSending].kind == Step::Kind::Download)
                refuse(s, QStringLiteral("the command before it is a download, which judges its "
                                         "own answers; an expect checks the answer to a command"));
            plan.anchor[i] = lastSending;
            // Without a `step`, each expect makes a new case named by the command it checks. So
            // two expects after one command give "cmd" and "cmd (2)".
            plan.caseOf[i] =
                stepped >= 0 ? stepped : add(steps[lastSending].command, s.script, lastSending, i);
            break;
        case Step::Kind::Ask:
            // An ask with no command before it becomes a one-step case named by its own command.
            plan.caseOf[i] = stepped >= 0 ? stepped
                             : lastSending >= 0
                                 ? add(steps[lastSending].command, s.script, lastSending, i)
                                 : add(s.command, s.script, i, i);
            break;
        case Step::Kind::Wait:
            break;
        }
    }
    // The last `step` runs to the end of the script.
    if (stepped >= 0)
        plan.cases[stepped].last = steps.size() - 1;
    return plan;
}

// The first Fail or Error in check order decides. Checks Skip, Fail, Error give Fail. A case with
// no checks passes.
TestResult CaseOutcome::result(bool strict) const {
    if (!error.isEmpty())
        return TestResult::Error;
    bool skipped = false;
    for (const CheckOutcome& c : checks) {
        if (c.result == TestResult::Fail || c.result == TestResult::Error)
            return c.result;
        skipped = skipped || c.result == TestResult::Skip;
    }
    if (skipped)
        return strict ? TestResult::Fail : TestResult::Skip;
    return TestResult::Pass;
}

TestCounts BoardTests::counts() const {
    TestCounts n;
    for (const CaseOutcome& c : cases) {
        // Each case is counted exactly once, under the result its checks give with the board's
        // `strict`.
        switch (c.result(strict)) {
        case TestResult::Pass:
            ++n.passed;
            break;
        case TestResult::Fail:
            ++n.failed;
            break;
        case TestResult::Skip:
            ++n.skipped;
            break;
        case TestResult::Error:
            ++n.errors;
            break;
        }
    }
    return n;
}

} // namespace cli
