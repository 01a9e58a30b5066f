/*
 * Builds a JUnit report as one string, with every text and attribute value escaped by one routine,
 * then encodes it as UTF-8 and writes it whole. The top totals are summed from each board's
 * counts, while the overall time is the longest board's. Each board becomes a testsuite and each
 * case a testcase. The case's result under the board's strict setting picks an error, failure,
 * skipped or no child element, and the case's captured lines follow.
 */
#include "cli/JUnit.h"

#include <QSaveFile>

namespace cli {
namespace {

// The character ranges XML 1.0 permits; most C0 controls, the surrogate block, U+FFFE and U+FFFF
// fall outside them.
bool allowedInXml(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Escaped for text (attribute false) or a double-quoted attribute, where line ends and tabs
// are written as references so that a reader keeps them.
void append(QString& out, QStringView text, bool attribute) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        char32_t cp = c.unicode();
        // A high surrogate followed by a low one is a valid pair and is copied as it stands;
        // either half alone becomes U+FFFD below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c.isSurrogate() || !allowedInXml(cp)) {
            out += QChar::ReplacementCharacter;
            continue;
        }
        switch (cp) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'"':
            out += attribute ? QStringLiteral("&quot;") : QStringLiteral("\"");
            break;
        // In an attribute a parser turns a literal newline or tab into a space, so they are
        // written as references; in text they survive as written.
        case u'\n':
            out += attribute ? QStringLiteral("&#10;") : QStringLiteral("\n");
            break;
        // A carriage return is a reference in text too, since a parser would otherwise turn CR LF
        // or a lone CR into LF.
        case u'\r':
            out += QStringLiteral("&#13;");
            break;
        case u'\t':
            out += attribute ? QStringLiteral("&#9;") : QStringLiteral("\t");
            break;
        default:
            out += c;
        }
    }
}

QString attr(const char* name, QStringView value) {
    QString s = QLatin1Char(' ') + QLatin1String(name) + QStringLiteral("=\"");
    append(s, value, true);
    return s + QLatin1Char('"');
}

QString attr(const char* name, qint64 value) {
    return attr(name, QString::number(value));
}

// Milliseconds as seconds with three decimals: 1234 gives "1.234".
QString seconds(qint64 ms) {
    return QString::number(double(ms) / 1000.0, 'f', 3);
}

void testCase(QString& out, const QString& name, const QString& classname, const CaseOutcome& c,
              bool strict) {
    out += QStringLiteral("    <testcase") + attr("name", name) + attr("classname", classname) +
           attr("time", seconds(c.elapsedMs)) + QLatin1Char('>') + QLatin1Char('\n');
    switch (c.result(strict)) {
    case TestResult::Error:
        out += QStringLiteral("      <error") + attr("message", c.error) +
               attr("type", QStringLiteral("error")) + QStringLiteral("/>\n");
        break;
    case TestResult::Fail: {
        // One failure element, as readers expect: the first failed check names it, the text
        // gives every one.
        const CheckOutcome* first = nullptr;
        QString text;
        for (const CheckOutcome& k : c.checks) {
            if (k.result != TestResult::Fail)
                continue;
            if (!first)
                first = &k;
            text += k.text;
        }
        // When result() says Fail but no check carries Fail, the testcase gets no failure element.
        if (!first)
            break;
        out += QStringLiteral("      <failure") + attr("message", first->message) +
               attr("type", first->kind) + QLatin1Char('>');
        append(out, text, false);
        out += QStringLiteral("</failure>\n");
        break;
    }
    case TestResult::Skip:
        // Only the first skipped check's message is written, as a single skipped element.
        for (const CheckOutcome& k : c.checks) {
            if (k.result == TestResult::Skip) {
                out += QStringLiteral("      <skipped") + attr("message", k.message) +
                       QStringLiteral("/>\n");
                break;
            }
        }
        break;
    case TestResult::Pass:
        break;
    }
    // Each captured line is escaped as text and ended with a newline, so the element holds the
    // lines as they came.
    if (!c.lines.isEmpty()) {
        out += QStringLiteral("      <system-out>");
        for (const QString& line : c.lines) {
            append(out, line, false);
            out += QLatin1Char('\n');
        }
        out += QStringLiteral("</system-out>\n");
    }
    out += QStringLiteral("    </testcase>\n");
}

} // namespace

// Port "/dev/ttyUSB0" and script "smoke" give "_dev_ttyUSB0.smoke"; the port brings no dot of its
// own, since its dots become underscores.
QString JUnitClassName(const QString& port, const QString& script) {
    QString p = port;
    for (QChar& c : p) {
        const char16_t u = c.unicode();
        const bool kept = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                          (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
        if (!kept)
            c = QLatin1Char('_');
    }
    return p + QLatin1Char('.') + script;
}

QByteArray JUnitXml(const TestPlan& plan, const QList<BoardTests>& boards,
                    const QString& hostname) {
    TestCounts all;
    qint64 allMs = 0;
    for (const BoardTests& b : boards) {
        const TestCounts n = b.counts();
        all.passed += n.passed;
        all.failed += n.failed;
        all.skipped += n.skipped;
        all.errors += n.errors;
        allMs = std::max(allMs, b.elapsedMs); // the boards run at the same time
    }
    const auto total = [](const TestCounts& n) {
        return qint64(n.passed) + n.failed + n.skipped + n.errors;
    };
    QString out;
    // Room is reserved up front, about 400 characters for each case of each board plus the header,
    // so the appends seldom reallocate.
    out.reserve(4096 + 400 * plan.cases.size() * boards.size());
    out += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites") +
           attr("name", CommandLineScript) + attr("tests", total(all)) +
           attr("failures", all.failed) + attr("errors", all.errors) +
           attr("skipped", all.skipped) + attr("time", seconds(allMs)) + QStringLiteral(">\n");
    for (const BoardTests& b : boards) {
        const TestCounts n = b.counts();
        // The timestamp is the board's start as date and time with no zone offset, in
        // yyyy-MM-ddTHH:mm:ss form.
        out += QStringLiteral("  <testsuite") + attr("name", b.port) + attr("tests", total(n)) +
               attr("failures", n.failed) + attr("errors", n.errors) + attr("skipped", n.skipped) +
               attr("time", seconds(b.elapsedMs)) +
               attr("timestamp", b.started.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))) +
               attr("hostname", hostname) + QStringLiteral(">\n");
        // Only cases that both the plan and the board have are written, so a board with fewer case
        // outcomes than the plan lists fewer testcases, while its counts still come from counts().
        for (qsizetype k = 0; k < plan.cases.size() && k < b.cases.size(); ++k)
            testCase(out, plan.cases[k].name, JUnitClassName(b.port, plan.cases[k].script),
                     b.cases[k], b.strict);
        out += QStringLiteral("  </testsuite>\n");
    }
    out += QStringLiteral("</testsuites>\n");
    return out.toUtf8();
}

bool WriteJUnit(const QString& path, const QByteArray& xml, QString* why) {
    QSaveFile f(path);
    // QSaveFile writes to a temporary file, and only commit() renames it over path; on any failure
    // the temporary is dropped and the file already there stays. why must not be null.
    if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size() || !f.commit()) {
        *why = f.errorString();
        return false;
    }
    return true;
}

} // namespace cli
