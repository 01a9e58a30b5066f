/*
 * Turns a decoded frame into a one-line reading, plus a problem text when a board would not apply
 * it. DescribeCommand builds a Command over the code and a view of the data. Its run() switches on
 * the code to a reader that first checks the data length, then writes the text, then may set the
 * problem. A length failure stops the reader early, leaving the bare name and the data hex.
 * Download frames, download replies, malformed frames and stray bytes each have their own
 * describer, and all of them share the quoting, hex and code page 936 helpers.
 */
#include "protocol/Meaning.h"

#include "protocol/Codepage936.h"
#include "protocol/DownloadLayout.h"
#include "protocol/FrameDecoder.h"
#include "protocol/Names.h"

#include <QDate>
#include <QTime>

#include <algorithm>

namespace protocol {
namespace {

constexpr int Lines = 4;

// A text from the line in quotes, a control character in it as '.' (as DescribeBytes has
// it): the words of a frame stay on one line whatever its bytes.
QString quoted(const QString& text) {
    // Only characters below 0x20 and 0x7F are replaced; every other character passes through
    // unchanged.
    QString shown = text;
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('.');
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

// Text of a free command's data, when it is printable code page 936 text.
QString asText(QByteArrayView data) {
    // Empty data gives no text, so freeCommand adds nothing after the hex.
    if (data.isEmpty())
        return {};
    const QString text = FromCp936(data);
    // A single non-printable or undecodable character rejects the whole data.
    for (QChar c : text)
        if (!c.isPrint() || c == QChar::ReplacementCharacter)
            return {};
    // The bytes must encode back exactly as they came, so data that decodes but would encode
    // differently is not shown as text.
    return ToCp936(text) == data ? text : QString();
}

// Reads one command frame: run() fills the Meaning o and returns a copy. d is a view of the
// caller's bytes, so a Command must not outlive them.
class Command {
public:
    Command(quint8 code, QByteArrayView data)
        : code(code)
        , d(data) {}

    Meaning run();

private:
    // i must be below n(); each caller makes sure of that through exactly, atLeast or its own test
    // of n().
    quint8 b(qsizetype i) const { return quint8(d[i]); }
    int n() const { return int(d.size()); }

    // A data length the command cannot have: the meaning shows the data and the problem.
    bool exactly(int count) {
        // On a mismatch the text keeps the name set before the call and gains the data hex. For
        // example, set clock with four bytes gives "set clock with data 01 02 03 04", with "4 data
        // bytes, expected 6" as the problem.
        if (n() == count)
            return true;
        wrongLength(QStringLiteral("%1 data bytes, expected %2").arg(n()).arg(count));
        return false;
    }
    bool atLeast(int count) {
        if (n() >= count)
            return true;
        wrongLength(QStringLiteral("%1 data bytes, expected at least %2").arg(n()).arg(count));
        return false;
    }
    void wrongLength(const QString& problem) {
        // With no data there is nothing to show, so the bare name stays.
        if (n() > 0)
            o.text += QStringLiteral(" with data ") + dataHex();
        o.problem = problem;
    }
    bool lineOk(int line) {
        if (line >= 1 && line <= Lines)
            return true;
        o.problem = QStringLiteral("line %1 does not exist").arg(line);
        return false;
    }
    // At most 32 bytes are shown, followed by " ..." when the data is longer.
    QString dataHex() const { return SpacedHex(d, 32); }

    void setClock();
    void voice();
    void advertisement();
    void temporary();
    void transition(bool advertisement);
    void freeCommand();

    quint8 code;
    QByteArrayView d;
    Meaning o;
};

Meaning Command::run() {
    switch (code) {
    case 0x01:
        o.text = QStringLiteral("query version");
        exactly(0);
        break;
    case 0x07:
        o.text = QStringLiteral("query clock");
        exactly(0);
        break;
    case 0x10:
        setClock();
        break;
    case 0x12:
        o.text = QStringLiteral("light");
        if (!exactly(1))
            break;
        // Only 01 and 00 are named; any other byte is shown in hex and becomes the problem.
        if (b(0) == 0x01) {
            o.text = QStringLiteral("light green");
        } else if (b(0) == 0x00) {
            o.text = QStringLiteral("light red");
        } else {
            o.text += QLatin1Char(' ') + HexByte(b(0));
            o.problem = QStringLiteral("neither 01 (green) nor 00 (red)");
        }
        break;
    // Three codes share one reader; the code decides whether there is a colour and how the message
    // is named.
    case 0x20:
    case 0x26:
    case 0x27:
        temporary();
        break;
    case 0x21:
        o.text = QStringLiteral("cancel temporary messages");
        exactly(0);
        break;
    case 0x22:
        voice();
        break;
    case 0x25:
        advertisement();
        break;
    case 0x51:
    case 0x52:
        // 0x51 reads as the advertisement transition and 0x52 as the temporary one.
        transition(code == 0x51);
        break;
    case 0x59:
        o.text = QStringLiteral("download mode");
        if (!exactly(1))
            break;
        if (b(0) == 0x01 || b(0) == 0x00) {
            const bool on = b(0) == 0x01;
            // The text names the line speed each mode uses: 115200 when on, 9600 when off.
            o.text = QStringLiteral("download mode %1 (line %2 baud)")
                         .arg(on ? QStringLiteral("on") : QStringLiteral("off"))
                         .arg(on ? 115200 : 9600);
        } else {
            o.text += QLatin1Char(' ') + HexByte(b(0));
            o.problem = QStringLiteral("neither 01 (enter) nor 00 (leave)");
        }
        break;
    case 0xF0:
        o.text = QStringLiteral("volume");
        if (!exactly(1))
            break;
        o.text += QStringLiteral(" %1").arg(b(0));
        // 0 to 10 pass; 11 gives "volume 11" with the problem.
        if (b(0) > 10)
            o.problem = QStringLiteral("above 10");
        break;
    case 0xF5:
        o.text = QStringLiteral("drive mode");
        if (!exactly(1))
            break;
        if (b(0) == 0x00) {
            o.text += QStringLiteral(" constant current");
        } else if (b(0) == 0x01) {
            o.text += QStringLiteral(" constant voltage");
        } else {
            o.text += QLatin1Char(' ') + HexByte(b(0));
            o.problem = QStringLiteral("neither 00 (constant current) nor 01 (constant voltage)");
        }
        break;
    case 0xF6:
        o.text = QStringLiteral("clock display");
        if (!exactly(2))
            break;
        o.text += QStringLiteral(": line %1, %2").arg(b(0)).arg(ColourName(b(1)));
        if (b(0) > Lines) // line 0 hides the clock
            o.problem = QStringLiteral("line %1 does not exist").arg(b(0));
        break;
    default:
        // Any code not listed above is shown as a free command.
        freeCommand();
        break;
    }
    return o;
}

void Command::setClock() {
    o.text = QStringLiteral("set clock");
    if (!exactly(6))
        return;
    // Each byte is printed in decimal and padded to two digits, so a byte 0x07 shows as "07".
    o.text = QStringLiteral("set clock 20%1-%2-%3 %4:%5:%6")
                 .arg(b(0), 2, 10, QLatin1Char('0'))
                 .arg(b(1), 2, 10, QLatin1Char('0'))
                 .arg(b(2), 2, 10, QLatin1Char('0'))
                 .arg(b(3), 2, 10, QLatin1Char('0'))
                 .arg(b(4), 2, 10, QLatin1Char('0'))
                 .arg(b(5), 2, 10, QLatin1Char('0'));
    // QDate checks month lengths and leap years, so day 30 of month 2 is flagged. A year byte
    // above 99 is rejected on its own, because 2000 plus it would still form a valid date.
    const QDate date(2000 + b(0), b(1), b(2));
    const QTime time(b(3), b(4), b(5));
    if (b(0) > 99 || !date.isValid() || !time.isValid())
        o.problem = QStringLiteral("not a valid date and time");
}

// The three ways of playing voice share one code; the data tells them apart: one byte is a single
// code, an ascending run of consecutive codes is way 3, else a plate text and a phrase code.
// A plate is printable text (bytes >= 0x20) and a phrase code at most 0x0A, so a plate and
// its phrase never form a run.
void Command::voice() {
    // A run needs each byte to be one above the one before, and a single byte counts as a run. So
    // 03 04 05 reads as codes 3 to 5, while 41 42 01 breaks at 01 and becomes plate 41 42 with
    // phrase 01.
    bool run = n() >= 1;
    for (int i = 1; i < n() && run; ++i)
        run = b(i) == b(i - 1) + 1;
    if (n() == 0) {
        o.text = QStringLiteral("voice: no codes");
    } else if (run) {
        o.text = n() == 1 ? QStringLiteral("voice: code %1").arg(b(0))
                          : QStringLiteral("voice: codes %1 to %2").arg(b(0)).arg(b(n() - 1));
    } else {
        // The last byte is the phrase and every byte before it is the plate; PhraseName is empty
        // outside 1 to 10.
        const quint8 phrase = b(n() - 1);
        const QString name = PhraseName(phrase);
        // One pass over the placeholders: a plate holding "%1" stays as it is.
        o.text = QStringLiteral("voice: plate %1, phrase %2 %3")
                     .arg(quoted(FromCp936(d.first(n() - 1))), QString::number(phrase),
                          name.isEmpty() ? QStringLiteral("(unknown)") : name);
    }
}

void Command::advertisement() {
    o.text = QStringLiteral("advertisement");
    if (!atLeast(3))
        return;
    // Byte 3 (index 2) is expected to be 00, and the text starts after it.
    const int line = b(0);
    const quint8 colour = b(1);
    const QByteArrayView bytes = d.sliced(3);
    // No text after the three leading bytes means the advertisement on that line is cancelled.
    if (bytes.isEmpty())
        o.text =
            QStringLiteral("cancel advertisement: line %1 (%2)").arg(line).arg(ColourName(colour));
    else
        o.text = QStringLiteral("advertisement: line %1, %2, %3")
                     .arg(line)
                     .arg(ColourName(colour), quoted(FromCp936(bytes)));
    // problem holds a single reason. Because lineOk runs first and short-circuits, an unknown line
    // is reported instead of a nonzero byte 3.
    if (lineOk(line) && b(2) != 0)
        o.problem = QStringLiteral("byte 3 is %1, expected 00").arg(HexByte(b(2)));
}

void Command::temporary() {
    // 0x20 has no colour byte and no 00 byte, so its text starts at index 2. 0x26 and 0x27 carry
    // the colour at index 2 and a 00 at index 3, with text from index 4.
    const bool coloured = code != 0x20;
    const QString name = code == 0x26   ? QStringLiteral("temporary")
                         : code == 0x27 ? QStringLiteral("temporary, time-limited")
                                        : QStringLiteral("temporary, no colour");
    o.text = name;
    if (!atLeast(coloured ? 4 : 2))
        return;
    const int line = b(0);
    const int seconds = b(1);
    const QString text = FromCp936(d.sliced(coloured ? 4 : 2));
    o.text = coloured ? QStringLiteral("%1: line %2, %3 s, %4, %5")
                            .arg(name)
                            .arg(line)
                            .arg(seconds)
                            .arg(ColourName(b(2)), quoted(text))
                      : QStringLiteral("%1: line %2, %3 s, %4")
                            .arg(name)
                            .arg(line)
                            .arg(seconds)
                            .arg(quoted(text));
    // Only the coloured forms have a byte 4 to check, and a bad line takes precedence over it.
    if (lineOk(line) && coloured && b(3) != 0)
        o.problem = QStringLiteral("byte 4 is %1, expected 00").arg(HexByte(b(3)));
}

void Command::transition(bool advertisement) {
    o.text = advertisement ? QStringLiteral("advertisement transition")
                           : QStringLiteral("temporary transition");
    if (!exactly(2))
        return;
    const int line = b(0);
    const quint8 mode = b(1);
    // Modes 0x00 to 0x13 have names; a higher mode gives an empty name, which is shown as
    // "(unknown)" and reported once the line is valid.
    const QString name = TransitionName(mode);
    o.text += QStringLiteral(": line %1, 0x%2 %3")
                  .arg(line)
                  .arg(HexByte(mode), name.isEmpty() ? QStringLiteral("(unknown)") : name);
    if (lineOk(line) && name.isEmpty())
        o.problem = QStringLiteral("mode 0x%1 is above 0x13").arg(HexByte(mode));
}

void Command::freeCommand() {
    o.text = QStringLiteral("command %1").arg(HexByte(code));
    if (n() == 0) {
        o.text += QStringLiteral(", no data");
        return;
    }
    o.text += QStringLiteral(": ") + dataHex();
    // The hex stops at 32 bytes, but the text, when it is added, covers all the data.
    const QString text = asText(d);
    if (!text.isEmpty())
        o.text += QLatin1Char(' ') + quoted(text);
}

// Reads little-endian: the loop starts at the highest byte and shifts it up, so bytes 78 56 34 12
// give 0x12345678. Four bytes from offset must exist.
quint32 le32(QByteArrayView b, int offset) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | quint8(b[offset + i]);
    return v;
}

} // namespace

Meaning DescribeCommand(quint8 code, QByteArrayView data) {
    return Command(code, data).run();
}

// Body offsets (frame offset - 8): header size 0, sum 4, name 8..19; block index 0, n 1, data 2.
QString DescribeDownload(quint8 cmd, QByteArrayView body) {
    // Only a header body of exactly 20 bytes is read field by field; any other size falls through
    // to the generic text.
    if (cmd == download::CmdHeader && body.size() == 20) {
        const QByteArrayView name = body.sliced(8, download::NameBytes);
        // The name ends at its first zero byte; if there is none, all its bytes are shown.
        const qsizetype end = name.indexOf('\0');
        return QStringLiteral("file header: %1, %2 bytes, sum %3")
            .arg(quoted(FromCp936(end < 0 ? name : name.first(end))),
                 QString::number(le32(body, 0)), HexValue(le32(body, 4), 8));
    }
    // A block needs its index byte and length byte, and both are shown as decimal.
    if (cmd == download::CmdBlock && body.size() >= 2)
        return QStringLiteral("block %1: %2 bytes").arg(quint8(body[0])).arg(quint8(body[1]));
    // Other commands, and a header of the wrong size, show only their CMD byte.
    return QStringLiteral("download command %1").arg(HexByte(cmd));
}

QString DescribeDownloadReply(quint8 code) {
    // Any code other than Accepted reads as refused and is shown with its hex.
    return code == download::Accepted ? QStringLiteral("reply 00: accepted")
                                      : QStringLiteral("reply %1: refused").arg(HexByte(code));
}

QString DescribeMalformed(const DecodedFrame& frame) {
    return QStringLiteral("malformed %1: %2").arg(frame.kindName(), frame.error);
}

QString DescribeBytes(QByteArrayView bytes) {
    // The text column covers the same first 64 bytes that the hex shows.
    constexpr qsizetype Shown = 64;
    const QByteArrayView shown = bytes.first(std::min(bytes.size(), Shown));
    QString text = FromCp936(shown);
    // Unlike quoted, this replaces every non-printable character and every replacement character.
    for (QChar& c : text)
        if (!c.isPrint() || c == QChar::ReplacementCharacter)
            c = QLatin1Char('.');
    return SpacedHex(bytes, Shown) + QStringLiteral("  \"") + text + QLatin1Char('"');
}

} // namespace protocol
