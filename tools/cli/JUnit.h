#pragma once

#include "cli/TestPlan.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A test run's report as JUnit XML, the form CI systems read (Jenkins, GitLab): one
// <testsuite> per board, one <testcase> per case, with what crossed the line in <system-out>.
namespace cli {

// `PORT.SCRIPT`, with every character of the port other than a letter, digit, - or _ as _:
// Jenkins groups by what comes before the last dot, so each board stands apart.
QString JUnitClassName(const QString& port, const QString& script);

// The whole document, in UTF-8. Characters XML 1.0 does not allow (control characters, lone
// surrogates) are written as U+FFFD.
QByteArray JUnitXml(const TestPlan& plan, const QList<BoardTests>& boards, const QString& hostname);

// Writes the file whole or not at all (a temporary file renamed over it); false with *why.
bool WriteJUnit(const QString& path, const QByteArray& xml, QString* why);

} // namespace cli
