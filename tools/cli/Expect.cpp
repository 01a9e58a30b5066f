/*
 * Turns the arguments of an expect step into an Expectation: a form, pattern bytes with a parallel
 * wildcard mask, a frame code and an optional --within limit. ExpectJudge then measures the bytes
 * a board sends against it, read by read. Its verdict stays Pending until a feed decides it, and
 * timeUp settles whatever is still open. Only the frame form keeps a FrameDecoder, created in the
 * constructor.
 */
#include "cli/Expect.h"

#include "cli/Commands.h"
#include "protocol/FrameDecoder.h"
#include "protocol/Hex.h"

#include <algorithm>

namespace cli {
namespace {

// Never returns. The message is prefixed with the command name, so the BadInput names its source.
[[noreturn]] void refuse(const QString& command, const QString& message) {
    throw BadInput{command + QStringLiteral(": ") + message};
}

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

const QString Usage = QStringLiteral("usage is expect [--within MS] hex PATTERN|any|none|frame "
                                     "CODE");

// Hex digits in pairs, ?? for any one byte; blanks anywhere are dropped.
void parsePattern(const QString& command, const QString& text, Expectation& e) {
    // Blanks go before pairing, so "0A 0B", "0a0b" and even "0 A0B" all give the same two bytes.
    QString digits;
    for (const QChar c : text) {
        if (c == u' ' || c == u'\t')
            continue;
        if (!isHexDigit(c) && c != u'?')
            refuse(command,
                   QStringLiteral("PATTERN has \"%1\", which is neither a hex digit nor ?").arg(c));
        digits += c;
    }
    if (digits.isEmpty())
        refuse(command, QStringLiteral("hex needs a PATTERN of hex digits: ") + Usage);
    if (digits.size() % 2 != 0)
        refuse(command, QStringLiteral("PATTERN has an odd number of digits (%1): two make a byte")
                            .arg(digits.size()));
    // The size limit is checked before any byte is built, on the digit count halved.
    if (digits.size() / 2 > MaxPatternBytes)
        refuse(command, QStringLiteral("PATTERN has %1 bytes; it takes at most %2")
                            .arg(digits.size() / 2)
                            .arg(MaxPatternBytes));
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const QStringView pair = QStringView(digits).sliced(i, 2);
        const bool wild = pair == u"??";
        if (!wild && (pair[0] == u'?' || pair[1] == u'?'))
            refuse(command, QStringLiteral("PATTERN has \"%1\" as byte %2: ?? stands for a whole "
                                           "byte")
                                .arg(pair)
                                .arg(i / 2 + 1));
        // bytes and wildcard grow together and always have the same length. A wildcard position
        // stores 0 in bytes, and judgeHex never compares it.
        e.bytes += wild ? char(0) : char(pair.toString().toUInt(nullptr, 16));
        e.wildcard += char(wild ? 1 : 0);
    }
}

} // namespace

QString Expectation::text() const {
    switch (form) {
    case Form::Hex: {
        QStringList parts;
        for (qsizetype i = 0; i < bytes.size(); ++i)
            parts << (wildcard[i] ? QStringLiteral("??") : protocol::HexByte(quint8(bytes[i])));
        return parts.join(QLatin1Char(' '));
    }
    case Form::Any:
        return QStringLiteral("any byte");
    case Form::None:
        return QStringLiteral("nothing");
    case Form::Frame:
        return QStringLiteral("command frame ") + protocol::HexByte(code);
    }
    return {};
}

QString Expectation::word() const {
    switch (form) {
    case Form::Hex:
        // Dropping the spaces gives one word that parsePattern would read back into the same
        // pattern.
        return text().remove(QLatin1Char(' '));
    case Form::Any:
        return QStringLiteral("any");
    case Form::None:
        return QStringLiteral("none");
    case Form::Frame:
        return QStringLiteral("frame ") + protocol::HexByte(code);
    }
    return {};
}

Expectation ParseExpectation(const QString& command, const QStringList& args) {
    Expectation e;
    qsizetype i = 0;
    // --within is only recognized as the very first argument.
    if (i < args.size() && args[i] == QStringLiteral("--within")) {
        if (i + 1 >= args.size())
            refuse(command, QStringLiteral("--within needs MS: ") + Usage);
        const QString& ms = args[i + 1];
        bool ok = false;
        const int v = ms.toInt(&ok, 10);
        // The all-digits test refuses forms toInt may still accept, such as a leading sign.
        const bool digits = !ms.isEmpty() && std::all_of(ms.begin(), ms.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        if (!digits || !ok || v < 0 || v > 3600000)
            refuse(command,
                   QStringLiteral("--within MS must be a whole number from 0 to 3600000, not "
                                  "\"%1\"")
                       .arg(ms));
        e.withinMs = v;
        i += 2;
    }
    if (i >= args.size())
        refuse(command, QStringLiteral("missing what to expect: ") + Usage);
    // The form is matched case-insensitively, but the error echoes it as typed.
    const QString form = args[i].toLower();
    const QStringList rest = args.mid(i + 1);
    const auto nothingMore = [&] {
        if (!rest.isEmpty())
            refuse(command,
                   QStringLiteral("extra argument \"%1\" after %2: ").arg(rest.first(), form) +
                       Usage);
    };
    if (form == QStringLiteral("hex")) {
        e.form = Expectation::Form::Hex;
        // The remaining words are joined, so "hex 0A 0B" equals "hex 0A0B".
        parsePattern(command, rest.join(QLatin1Char(' ')), e);
    } else if (form == QStringLiteral("any")) {
        e.form = Expectation::Form::Any;
        nothingMore();
    } else if (form == QStringLiteral("none")) {
        e.form = Expectation::Form::None;
        nothingMore();
    } else if (form == QStringLiteral("frame")) {
        e.form = Expectation::Form::Frame;
        if (rest.isEmpty())
            refuse(command, QStringLiteral("frame needs a CODE, two hex digits: ") + Usage);
        const QString& code = rest.first();
        if (code.size() != 2 || !isHexDigit(code[0]) || !isHexDigit(code[1]))
            refuse(command,
                   QStringLiteral("CODE must be a command code in two hex digits, not \"%1\"")
                       .arg(code));
        // Only the command code is kept; a frame matches on its code alone.
        e.code = quint8(code.toUInt(nullptr, 16));
        if (rest.size() > 1)
            refuse(command,
                   QStringLiteral("extra argument \"%1\" after frame CODE: ").arg(rest[1]) + Usage);
    } else {
        refuse(command, QStringLiteral("unknown form \"%1\": ").arg(args[i]) + Usage);
    }
    return e;
}

struct ExpectJudge::Frames {
    protocol::FrameDecoder decoder;
};

ExpectJudge::ExpectJudge(Expectation expectation)
    : m_expectation(std::move(expectation)) {
    // feed dereferences m_frames only for this form, so other forms need no decoder.
    if (m_expectation.form == Expectation::Form::Frame)
        m_frames = std::make_unique<Frames>();
}

ExpectJudge::~ExpectJudge() = default;

ExpectJudge::Verdict ExpectJudge::feed(QByteArrayView bytes) {
    // Once a verdict is reached it is final, and later bytes change nothing. Empty reads are
    // ignored.
    if (m_verdict != Verdict::Pending || bytes.isEmpty())
        return m_verdict;
    // m_count counts every byte received, while m_received keeps at most ReceivedKept of the first
    // ones. judgeHex needs both.
    m_count += bytes.size();
    m_received += bytes.first(std::min(bytes.size(), ReceivedKept - m_received.size()));
    switch (m_expectation.form) {
    case Expectation::Form::Hex:
        m_verdict = judgeHex();
        break;
    // Any byte at all decides at once: pass for any, fail for none.
    case Expectation::Form::Any:
        m_verdict = Verdict::Pass;
        break;
    case Expectation::Form::None:
        m_verdict = Verdict::Fail;
        break;
    case Expectation::Form::Frame:
        // The decoder is a member, so it carries over between feeds. Only a frame that decodes ok,
        // is a command and has the expected code passes.
        for (const protocol::DecodedFrame& f : m_frames->decoder.feed(bytes)) {
            if (f.ok() && f.isCommand() && f.code == m_expectation.code)
                m_verdict = Verdict::Pass;
        }
        break;
    }
    return m_verdict;
}

// A byte that differs, or one more than the pattern has, fails at once; all of them there
// and equal passes.
ExpectJudge::Verdict ExpectJudge::judgeHex() {
    const Expectation& e = m_expectation;
    const qsizetype n = std::min(m_received.size(), e.bytes.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (!e.wildcard[i] && m_received[i] != e.bytes[i])
            return Verdict::Fail;
    }
    if (m_count > e.bytes.size())
        return Verdict::Fail;
    return m_count == e.bytes.size() ? Verdict::Pass : Verdict::Pending;
}

// At the deadline only none passes, and only if no byte came. Every other form still pending
// fails.
ExpectJudge::Verdict ExpectJudge::timeUp() {
    if (m_verdict == Verdict::Pending)
        m_verdict = m_expectation.form == Expectation::Form::None ? Verdict::Pass : Verdict::Fail;
    return m_verdict;
}

} // namespace cli
