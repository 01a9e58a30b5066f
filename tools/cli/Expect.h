#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>

// What an `expect` asks of the bytes the board sent after a command, and the judgement of
// those bytes as they arrive: decided as soon as it can be, or once the time is up.
namespace cli {

inline constexpr int DefaultWithinMs = 500;
// A board answers in a frame of at most 512 bytes; a pattern has room for several.
inline constexpr int MaxPatternBytes = 4096;

struct Expectation {
    enum class Form { Hex, Any, None, Frame };
    Form form = Form::Any;
    int withinMs = DefaultWithinMs;
    QByteArray bytes;    // Hex: the pattern, 00 where any byte goes
    QByteArray wildcard; // Hex: 1 where any byte goes (??), 0 elsewhere
    quint8 code = 0;     // Frame: the command code

    // As the output words it: "FF ?? FF", "any byte", "nothing", "command frame 07".
    QString text() const;
    // As JSON and the report carry it: "FF??FF", "any", "none", "frame 07".
    QString word() const;
};

// The words after "expect": [--within MS] hex PATTERN | any | none | frame CODE. Throws
// BadInput naming the word at fault.
Expectation ParseExpectation(const QString& command, const QStringList& args);

class ExpectJudge {
public:
    enum class Verdict { Pending, Pass, Fail };

    explicit ExpectJudge(Expectation expectation);
    ~ExpectJudge();

    // Bytes that arrived within the time; the verdict so far, final once not Pending.
    Verdict feed(QByteArrayView bytes);
    // The time is up: what is still pending is decided now.
    Verdict timeUp();

    Verdict verdict() const { return m_verdict; }
    const Expectation& expectation() const { return m_expectation; }
    // The bytes judged, in order (at most ReceivedKept of them).
    const QByteArray& received() const { return m_received; }
    // Of those, how many came; more than received() when some were not kept.
    qint64 count() const { return m_count; }

    static constexpr qsizetype ReceivedKept = 64 * 1024;

private:
    Verdict judgeHex();

    Expectation m_expectation;
    Verdict m_verdict = Verdict::Pending;
    QByteArray m_received;
    qint64 m_count = 0;
    struct Frames;
    std::unique_ptr<Frames> m_frames; // Frame: the decoder, fed as the bytes come
};

} // namespace cli
