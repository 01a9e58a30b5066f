/*
 * Turns the words of ledbench-cli commands into Steps that a run carries out. A static table maps
 * each command name to its help info, the fewest and most arguments it takes, and a builder
 * lambda. ParseCommand finds the entry, checks the argument count, and calls the builder with the
 * current time; the builder checks every argument and returns a Frame, Download, Wait, Expect, Ask
 * or Case step. Any bad word throws BadInput, prefixed with the command's name once an entry is
 * found. SplitCommands cuts command-line words at "--", and SplitScript and SplitScriptWords cut a
 * script into numbered lines of shell-like words.
 */
#include "cli/Commands.h"

#include "control/ControlData.h"
#include "display/LineData.h"
#include "display/PageStyleData.h"
#include "link/CommandSender.h"
#include "link/HexText.h"
#include "protocol/Codepage936.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {
namespace {

// Paired by index with LineColorItems() in pickItem, so this list must hold at least as many names
// as that one, in the same order.
const QStringList EnglishColours{QStringLiteral("red"), QStringLiteral("green"),
                                 QStringLiteral("yellow")};
// Paired by index with PromptVoiceItems() in pickItem and promptList, so it needs at least as many
// entries, in the same order as those items.
const QStringList EnglishPrompts{QStringLiteral("welcome"),        QStringLiteral("safe-journey"),
                                 QStringLiteral("wait-for-staff"), QStringLiteral("low-balance"),
                                 QStringLiteral("already-in"),     QStringLiteral("already-out"),
                                 QStringLiteral("no-permission"),  QStringLiteral("expired"),
                                 QStringLiteral("blacklisted"),    QStringLiteral("full")};

// Used in error messages so that an empty or blank argument still shows up, as "".
QString quoted(const QString& word) {
    return QLatin1Char('"') + word + QLatin1Char('"');
}

// Every argument error goes through here, so messages read like "volume: N must be …". Being
// noreturn lets builders call it where a value would otherwise be returned.
[[noreturn]] void refuse(const QString& command, const QString& message) {
    throw BadInput{command + QStringLiteral(": ") + message};
}

// Decimal digits only: the window's spin edits take nothing else either.
int number(const QString& command, const QString& arg, const QString& word, int lo, int hi) {
    // toInt alone would take a sign such as "+5". The digit test below refuses such words, and it
    // also refuses digits from other scripts, which isDigit accepts.
    bool ok = false;
    const int v = word.toInt(&ok, 10);
    const bool digits = !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) {
        return c.isDigit() && c.unicode() < 128;
    });
    // ok is false when the value overflows int, so a long run of digits is refused too. Both
    // bounds are inclusive: with 0 to 10, "10" passes and "11" is refused.
    if (!digits || !ok || v < lo || v > hi)
        refuse(command, QStringLiteral("%1 must be a whole number from %2 to %3, not %4")
                            .arg(arg)
                            .arg(lo)
                            .arg(hi)
                            .arg(quoted(word)));
    return v;
}

// The Chinese item, as the window's box holds it, for a Chinese or English name.
QString pickItem(const QString& command, const QString& arg, const QString& word,
                 const QStringList& items, const QStringList& english) {
    // The Chinese name or the English one matches, ignoring case. The Chinese item is always
    // returned because the data builders take the window's item.
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].compare(word, Qt::CaseInsensitive) == 0 ||
            english[i].compare(word, Qt::CaseInsensitive) == 0)
            return items[i];
    }
    // When nothing matches, the message lists every choice as Chinese/English pairs, joined by
    // commas.
    QStringList names;
    for (int i = 0; i < items.size(); ++i)
        names << items[i] + QLatin1Char('/') + english[i];
    refuse(command, QStringLiteral("%1 must be one of %2, not %3")
                        .arg(arg, names.join(QStringLiteral(", ")), quoted(word)));
}

// Resolves a colour to one of LineColorItems(), for example "RED" or its Chinese name, for the
// line and clock commands.
QString colour(const QString& command, const QString& word) {
    return pickItem(command, QStringLiteral("COLOUR"), word, LineColorItems(), EnglishColours);
}

// Strips the five-character code prefix from a mode item, then its blanks, so that help and
// pageMode show and accept the bare name.
QString modeName(int mode) {
    QString name = PageStyleItems()[mode].mid(5); // after "0x00:"
    return name.trimmed();
}

// Takes a decimal index, a 0x-prefixed hex index, the bare name, or the whole item. For example,
// "0x0A" fails as decimal, then "0A" parses as hex 10, which is accepted if there are more than 10
// modes.
int pageMode(const QString& command, const QString& word) {
    const int count = int(PageStyleItems().size());
    bool ok = false;
    int v = word.toInt(&ok, 10);
    if (!ok && word.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        v = word.mid(2).toInt(&ok, 16);
    if (ok && v >= 0 && v < count)
        return v;
    // Names are compared exactly and case-sensitively, unlike the colour and prompt names that
    // pickItem matches.
    for (int i = 0; i < count; ++i) {
        if (word.trimmed() == modeName(i) || word == PageStyleItems()[i])
            return i;
    }
    refuse(command, QStringLiteral("MODE must be a number from 0 to %1 or a mode's name (see "
                                   "--help %2), not %3")
                        .arg(count - 1)
                        .arg(command, quoted(word)));
}

// Only ASCII digits and letters count. QChar's own tests would accept digits and letters from
// other scripts.
bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Hex digits in either case, blanks between them allowed and dropped; the frame is upper-case
// hex text, so they go out upper-case.
QByteArray hexText(const QString& command, const QString& arg, const QString& word) {
    // Collects upper-case hex characters, two per byte. Blanks are skipped and never reach the
    // frame.
    QByteArray digits;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word[i];
        if (c.isSpace())
            continue;
        // The position is counted from 1 in the word as typed, blanks included. For "12 G4", G is
        // reported at position 4.
        if (!isHexDigit(c))
            refuse(command, QStringLiteral("%1 has %2 at position %3, which is no hex digit")
                                .arg(arg, quoted(QString(c)))
                                .arg(i + 1));
        digits += char(c.toUpper().unicode());
    }
    // Checked after the blanks are dropped, so "1 2 3" is refused as three digits.
    if (digits.size() % 2 != 0)
        refuse(command, QStringLiteral("%1 has an odd number of hex digits (%2): two make a byte")
                            .arg(arg)
                            .arg(digits.size()));
    return digits;
}

// The data of every frame fits the length field, or the frame is refused, as the window does.
// A text argument is counted in code page 936, the bytes it goes out in.
void checkDataLength(const QString& command, const QString& arg, const QByteArray& data,
                     qsizetype fixedBytes, bool text = true) {
    // data is hex text, so half its length is its byte count. fixedBytes is only used in the
    // message, to split the limit into the frame's own bytes and the argument's share.
    const qsizetype bytes = data.size() / 2;
    if (bytes <= CommandSender::MaxDataBytes)
        return;
    refuse(command, QStringLiteral("%1 takes %2 bytes%3 but the frame holds %4 data bytes, "
                                   "%5 of them for %1")
                        .arg(arg)
                        .arg(bytes - fixedBytes)
                        .arg(text ? QStringLiteral(" in code page 936") : QString())
                        .arg(CommandSender::MaxDataBytes)
                        .arg(CommandSender::MaxDataBytes - fixedBytes));
}

// Why a download file cannot be read, in the system's words; empty when it can. The type is
// looked at before opening: opening a FIFO would wait for a writer.
QString unreadableReason(const QString& path) {
    // encodeName gives the path in the file system's byte form, which stat and open need.
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes, and a dangling link fails
    // with the system's error.
    if (::stat(name.constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("is a directory");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("is not a regular file");
    // A trial open checks read permission for this process. The descriptor is closed at once,
    // because the file is read only when the download runs.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return {};
}

// A view of one command's words with its name at words[0]. Indexing and size skip the name, so
// a[0] is the first argument. It holds references, so it must not outlive ParseCommand's words.
struct Args {
    const QString& command;
    const QStringList& words;
    const QString& operator[](int i) const { return words[i + 1]; }
    int size() const { return int(words.size()) - 1; }
};

using Builder = std::function<Step(const Args&, const QDateTime&)>;

// ParseCommand checks minArgs and maxArgs before build runs, so a builder may index a[0] up to
// a[minArgs - 1] freely. Optional arguments are guarded with a.size().
struct Entry {
    CommandInfo info;
    int minArgs;
    int maxArgs; // -1: no limit
    Builder build;
};

// code and data are hex text. pauseMs is how long to wait before this frame goes out.
Step frame(const Args& a, QByteArray code, QByteArray data, int pauseMs = 0) {
    Step s;
    s.kind = Step::Kind::Frame;
    s.command = a.command;
    s.code = std::move(code);
    s.data = std::move(data);
    s.pauseBeforeMs = pauseMs;
    return s;
}

// One line row: the window pauses before rows 2 to 4.
Step lineRow(const Args& a, LineCommand command, const LineRow& row) {
    // fixed is the number of bytes LineCommandData adds around the text. For example, 12 data
    // bytes for a text of 8 bytes in code page 936 gives 4 fixed bytes, so the message can report
    // the text's share.
    const QByteArray data = LineCommandData(command, row);
    const qsizetype fixed = data.size() / 2 - ToCp936(row.text).size();
    checkDataLength(a.command, QStringLiteral("TEXT"), data, fixed);
    // Row 1 goes out at once; rows 2 to 4 carry LinePauseMs.
    return frame(a, LineCommandCode(command), data, row.line > 1 ? LinePauseMs : 0);
}

int lineArg(const Args& a, int i, int lo = 1) {
    return number(a.command, QStringLiteral("LINE"), a[i], lo, 4);
}

// Cp936Hex is called only for its check; its hex result is discarded because LineCommandData
// encodes row.text itself.
QString textArg(const Args& a, int i) {
    Cp936Hex(a.command, QStringLiteral("TEXT"), a[i]);
    return a[i];
}

// Help fragments shared by several entries, so their wording stays the same across commands.
const QString LineHelp = QStringLiteral("  LINE     1 to 4\n");
const QString ColourHelp = QStringLiteral("  COLOUR   红/red, 绿/green, 黄/yellow\n");
const QString TextHelp =
    QStringLiteral("  TEXT     in the terminal's encoding; sent in code page 936 (GBK)\n");
const QString SecondsHelp = QStringLiteral("  SECONDS  0 to 100, how long each showing lasts\n");

// One help line per mode: its index, right-aligned in two columns, then its bare name as pageMode
// accepts it.
QString modeList() {
    QString s;
    for (int i = 0; i < int(PageStyleItems().size()); ++i)
        s += QStringLiteral("           %1  %2\n").arg(i, 2).arg(modeName(i));
    return s;
}

// Prompts are numbered from 1 here, the same numbers voice-prompt accepts for PROMPT.
QString promptList() {
    QString s;
    const QStringList items = PromptVoiceItems();
    for (int i = 0; i < items.size(); ++i)
        s += QStringLiteral("           %1  %2  %3\n")
                 .arg(i + 1, 2)
                 .arg(items[i], EnglishPrompts[i]);
    return s;
}

// Built once on first use and never changed, so the addresses of its entries stay valid for
// findEntry and FindCommand. The order here is the order Commands() lists.
const QList<Entry>& table() {
    static const QList<Entry> entries{
        {{QStringLiteral("ad"), QStringLiteral("ad LINE COLOUR TEXT"),
          QStringLiteral("set a line's advertisement (code 25)"), LineHelp + ColourHelp + TextHelp},
         3,
         3,
         [](const Args& a, const QDateTime&) {
             // The row's fields go line, colour, seconds, text. An advertisement has no duration,
             // so seconds is 0.
             return lineRow(a, LineCommand::SetAd,
                            {lineArg(a, 0), colour(a.command, a[1]), 0, textArg(a, 2)});
         }},
        {{QStringLiteral("cancel-ad"), QStringLiteral("cancel-ad LINE [COLOUR]"),
          QStringLiteral("cancel a line's advertisement (code 25, no text)"),
          LineHelp + ColourHelp +
              QStringLiteral("           红 when omitted, as the window starts\n")},
         1,
         2,
         [](const Args& a, const QDateTime&) {
             // Without COLOUR, the first item of LineColorItems() is used, as the help's note on
             // the first colour says.
             const QString c = a.size() > 1 ? colour(a.command, a[1]) : LineColorItems()[0];
             return lineRow(a, LineCommand::CancelAd, {lineArg(a, 0), c, 0, {}});
         }},
        {{QStringLiteral("temp"), QStringLiteral("temp LINE SECONDS COLOUR TEXT"),
          QStringLiteral("show a temporary message on a line (code 26)"),
          LineHelp + SecondsHelp + ColourHelp + TextHelp},
         4,
         4,
         [](const Args& a, const QDateTime&) {
             // On the command line SECONDS comes before COLOUR, hence a[2] then a[1]. A braced
             // list is evaluated left to right, so when several arguments are bad, LINE is
             // reported first, then COLOUR, then SECONDS.
             return lineRow(a, LineCommand::LinShiMesg,
                            {lineArg(a, 0), colour(a.command, a[2]),
                             number(a.command, QStringLiteral("SECONDS"), a[1], 0, 100),
                             textArg(a, 3)});
         }},
        {{QStringLiteral("temp-timed"), QStringLiteral("temp-timed LINE SECONDS COLOUR TEXT"),
          QStringLiteral("show a time-limited temporary message on a line (code 27)"),
          LineHelp + SecondsHelp + ColourHelp + TextHelp},
         4,
         4,
         [](const Args& a, const QDateTime&) {
             // Same checks and order as temp; only the line command differs.
             return lineRow(a, LineCommand::LinShiMesg2,
                            {lineArg(a, 0), colour(a.command, a[2]),
                             number(a.command, QStringLiteral("SECONDS"), a[1], 0, 100),
                             textArg(a, 3)});
         }},
        {{QStringLiteral("temp-plain"), QStringLiteral("temp-plain LINE SECONDS TEXT"),
          QStringLiteral("show a temporary message without colour (code 20)"),
          LineHelp + SecondsHelp + TextHelp},
         3,
         3,
         [](const Args& a, const QDateTime&) {
             // This frame carries no colour, but the row still needs one, so the first item of
             // LineColorItems() fills the field.
             return lineRow(a, LineCommand::LinShiMsgNoColor,
                            {lineArg(a, 0), LineColorItems()[0],
                             number(a.command, QStringLiteral("SECONDS"), a[1], 0, 100),
                             textArg(a, 2)});
         }},
        {{QStringLiteral("cancel-temp"),
          QStringLiteral("cancel-temp"),
          QStringLiteral("cancel the temporary messages (code 21)"),
          {}},
         0,
         0,
         [](const Args& a, const QDateTime&) { return frame(a, CancelLinShiTextCode, {}); }},
        {{QStringLiteral("page-ad"), QStringLiteral("page-ad LINE MODE"),
          QStringLiteral("transition mode of a line's advertisement (code 51)"),
          QStringLiteral("  LINE     0 to 4\n  MODE     a number or a name:\n") + modeList()},
         2,
         2,
         [](const Args& a, const QDateTime&) {
             // LINE here runs from 0 to 4, unlike the text commands.
             const int line = lineArg(a, 0, 0);
             const int mode = pageMode(a.command, a[1]);
             // Line 0 is what the window sends for a line text none of its items.
             const QString lineText = line == 0 ? QString() : LineNoItems()[line - 1];
             // pageMode has already checked mode against PageStyleItems().size(), so indexing the
             // list stays in range.
             return frame(a, AdvPageStyleCode, *PageStyleData(lineText, PageStyleItems()[mode]));
         }},
        {{QStringLiteral("page-temp"), QStringLiteral("page-temp LINE MODE"),
          QStringLiteral("transition mode of a line's temporary message (code 52)"),
          QStringLiteral("  LINE     0 to 4\n  MODE     a number or a name, as for page-ad\n")},
         2,
         2,
         [](const Args& a, const QDateTime&) {
             // Same as page-ad, but for the temporary message's transition code.
             const int line = lineArg(a, 0, 0);
             const int mode = pageMode(a.command, a[1]);
             const QString lineText = line == 0 ? QString() : LineNoItems()[line - 1];
             return frame(a, LinShiPageStyleCode, *PageStyleData(lineText, PageStyleItems()[mode]));
         }},
        {{QStringLiteral("clock-set"), QStringLiteral("clock-set [YYYY-MM-DD HH:MM:SS]"),
          QStringLiteral("set the board's clock (code 10)"),
          QStringLiteral("  the local time now when omitted; date and time as one or two "
                         "arguments\n"
                         "  the year from 2000 to 2099: the board keeps two digits; a computer\n"
                         "  clock outside them is refused too\n")},
         0,
         2,
         [](const Args& a, const QDateTime& now) {
             // Without arguments the time passed in by the caller is used, so the builder itself
             // reads no clock.
             QDateTime moment = now;
             if (a.size() > 0) {
                 // Date and time may come as two words or as one quoted word with a space inside;
                 // joining them with one space makes both forms parse the same.
                 const QString text = a.words.mid(1).join(QLatin1Char(' '));
                 // With this format the date and time must be complete and valid; anything else
                 // gives an invalid moment and is refused.
                 moment = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                 if (!moment.isValid())
                     refuse(a.command, QStringLiteral("TIME must be YYYY-MM-DD HH:MM:SS, not %1")
                                           .arg(quoted(text)));
             }
             // The year goes out as two digits: any other century would set a wrong clock.
             const int year = moment.date().year();
             // The checked range comes from ClockFirstYear and ClockLastYear; the help describes
             // it as 2000 to 2099.
             if (year < ClockFirstYear || year > ClockLastYear) {
                 const QString range =
                     QStringLiteral("%1 to %2").arg(ClockFirstYear).arg(ClockLastYear);
                 // A typed time gets a plain range error. When the time came from the computer's
                 // clock, the message below instead asks for an explicit time.
                 if (a.size() > 0)
                     refuse(a.command,
                            QStringLiteral("TIME's year must be from %1 (the board keeps "
                                           "two digits), not %2")
                                .arg(range)
                                .arg(year));
                 refuse(a.command,
                        QStringLiteral("the computer's clock says %1, but the board's year runs "
                                       "from %2; give the time as YYYY-MM-DD HH:MM:SS")
                            .arg(moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), range));
             }
             return frame(a, ControlCode::SetClock, SetClockData(moment));
         }},
        {{QStringLiteral("clock-query"),
          QStringLiteral("clock-query"),
          QStringLiteral("ask the board for its time (code 07)"),
          {}},
         0,
         0,
         [](const Args& a, const QDateTime&) { return frame(a, ControlCode::QueryClock, {}); }},
        {{QStringLiteral("clock-mode"), QStringLiteral("clock-mode LINE COLOUR"),
          QStringLiteral("line and colour the clock shows in (code F6)"),
          QStringLiteral("  LINE     0 to 4\n") + ColourHelp},
         2,
         2,
         [](const Args& a, const QDateTime&) {
             // The clock's line runs from 0 to 4. ClockLineData receives the Chinese colour item.
             return frame(a, ControlCode::ClockLine,
                          ClockLineData(lineArg(a, 0, 0), colour(a.command, a[1])));
         }},
        {{QStringLiteral("light"), QStringLiteral("light green|red"),
          QStringLiteral("light the green or the red signal light (code 12)"),
          QStringLiteral("  green or 绿, red or 红\n")},
         1,
         1,
         [](const Args& a, const QDateTime&) {
             // The two-item lists accept 绿/green and 红/red. The Chinese result then picks one of
             // two fixed data values.
             const QString which = pickItem(a.command, QStringLiteral("LIGHT"), a[0],
                                            {QStringLiteral("绿"), QStringLiteral("红")},
                                            {QStringLiteral("green"), QStringLiteral("red")});
             return frame(a, ControlCode::SignalLight,
                          which == QStringLiteral("绿") ? ControlData::GreenLight
                                                        : ControlData::RedLight);
         }},
        {{QStringLiteral("drive"), QStringLiteral("drive current|voltage"),
          QStringLiteral("the display's drive mode (code F5)"),
          QStringLiteral("  current or 恒流, voltage or 恒压\n")},
         1,
         1,
         [](const Args& a, const QDateTime&) {
             // Same pattern as light: the Chinese item picks the constant-current or the
             // constant-voltage data.
             const QString which = pickItem(a.command, QStringLiteral("MODE"), a[0],
                                            {QStringLiteral("恒流"), QStringLiteral("恒压")},
                                            {QStringLiteral("current"), QStringLiteral("voltage")});
             return frame(a, ControlCode::DriveMode,
                          which == QStringLiteral("恒流") ? ControlData::ConstantCurrent
                                                          : ControlData::ConstantVoltage);
         }},
        {{QStringLiteral("volume"), QStringLiteral("volume N"),
          QStringLiteral("the voice volume (code F0)"), QStringLiteral("  N        0 to 10\n")},
         1,
         1,
         [](const Args& a, const QDateTime&) {
             // The volume is checked to lie from 0 to 10 before VolumeData builds the data.
             return frame(a, ControlCode::Volume,
                          VolumeData(number(a.command, QStringLiteral("N"), a[0], 0, 10)));
         }},
        {{QStringLiteral("version"),
          QStringLiteral("version"),
          QStringLiteral("ask the board for its version (code 01)"),
          {}},
         0,
         0,
         [](const Args& a, const QDateTime&) { return frame(a, ControlCode::QueryVersion, {}); }},
        {{QStringLiteral("voice-prompt"), QStringLiteral("voice-prompt PLATE PROMPT"),
          QStringLiteral("say a plate number and a prompt phrase (code 22)"),
          QStringLiteral("  PLATE    the plate number, e.g. 粤B12345 (code page 936)\n"
                         "  PROMPT   a number, a phrase or its English word:\n") +
              promptList()},
         2,
         2,
         [](const Args& a, const QDateTime&) {
             // Refused here before any encoding, because an empty plate would send nothing.
             if (a[0].isEmpty())
                 refuse(a.command, QStringLiteral("PLATE is empty: the window sends nothing then"));
             // Only the check matters here; PlateVoiceData encodes the plate itself.
             Cp936Hex(a.command, QStringLiteral("PLATE"), a[0]);
             const QStringList items = PromptVoiceItems();
             QString prompt;
             bool ok = false;
             // A number from 1 to the number of prompts picks by position, so "3" gives items[2].
             // Any other word, 0 or too large a number included, goes to pickItem, which matches
             // names or refuses.
             const int n = a[1].toInt(&ok, 10);
             if (ok && n >= 1 && n <= int(items.size()))
                 prompt = items[n - 1];
             else
                 prompt =
                     pickItem(a.command, QStringLiteral("PROMPT"), a[1], items, EnglishPrompts);
             const VoiceData v = PlateVoiceData(a[0], prompt);
             // One data byte is counted as not the plate's, so the message reports the plate's
             // share of the limit.
             checkDataLength(a.command, QStringLiteral("PLATE"), v.data, 1);
             return frame(a, ControlCode::PlayVoice, v.data);
         }},
        {{QStringLiteral("voice"), QStringLiteral("voice CODE"),
          QStringLiteral("play one voice by its code (code 22)"),
          QStringLiteral("  CODE     0 to 255, decimal\n")},
         1,
         1,
         [](const Args& a, const QDateTime&) {
             // Only the range check is used; CodeVoiceData receives the text as typed. For
             // example, "007" passes as 7 and goes on as "007".
             number(a.command, QStringLiteral("CODE"), a[0], 0, 255);
             return frame(a, ControlCode::PlayVoice, CodeVoiceData(a[0]).data);
         }},
        {{QStringLiteral("voice-run"), QStringLiteral("voice-run FIRST LAST"),
          QStringLiteral("play the voices FIRST to LAST in turn (code 22)"),
          QStringLiteral("  FIRST, LAST  0 to 255; LAST below FIRST plays nothing, as in the "
                         "window\n")},
         2,
         2,
         [](const Args& a, const QDateTime&) {
             const int first = number(a.command, QStringLiteral("FIRST"), a[0], 0, 255);
             const int last = number(a.command, QStringLiteral("LAST"), a[1], 0, 255);
             // Each voice takes one data byte, so 0 to 255 needs 256 bytes; anything over
             // MaxDataBytes is refused.
             const QByteArray data = RunVoiceData(first, last);
             if (data.size() / 2 > CommandSender::MaxDataBytes)
                 refuse(a.command, QStringLiteral("FIRST..LAST plays %1 voices, one data byte "
                                                  "each, but the frame holds %2 data bytes")
                                       .arg(data.size() / 2)
                                       .arg(CommandSender::MaxDataBytes));
             return frame(a, ControlCode::PlayVoice, data);
         }},
        {{QStringLiteral("raw"), QStringLiteral("raw CODE HEX"),
          QStringLiteral("any command code with data in hex (the custom command)"),
          QStringLiteral("  CODE     one byte in two hex digits, e.g. 12\n"
                         "  HEX      the data in hex digits, blanks between bytes allowed;\n"
                         "           unlike the window's free field, anything that is not a hex\n"
                         "           digit is refused here, and so is an odd number of digits\n")},
         2,
         2,
         [](const Args& a, const QDateTime&) {
             // Blanks are dropped first, so "1 2" is accepted as the byte 12. The size test then
             // demands exactly two hex characters.
             const QByteArray code = hexText(a.command, QStringLiteral("CODE"), a[0]);
             if (code.size() != 2)
                 refuse(a.command, QStringLiteral("CODE must be one byte in two hex digits, not %1")
                                       .arg(quoted(a[0])));
             const QByteArray data = hexText(a.command, QStringLiteral("HEX"), a[1]);
             // text is false, so the message leaves out "in code page 936": these bytes are given
             // directly.
             checkDataLength(a.command, QStringLiteral("HEX"), data, 0, false);
             return frame(a, code, data);
         }},
        {{QStringLiteral("raw-text"), QStringLiteral("raw-text CODE TEXT"),
          QStringLiteral("any command code with a text as its data (the custom command)"),
          QStringLiteral("  CODE     one byte in two hex digits\n") + TextHelp},
         2,
         2,
         [](const Args& a, const QDateTime&) {
             const QByteArray code = hexText(a.command, QStringLiteral("CODE"), a[0]);
             if (code.size() != 2)
                 refuse(a.command, QStringLiteral("CODE must be one byte in two hex digits, not %1")
                                       .arg(quoted(a[0])));
             // Here the encoded text is itself the frame's data.
             const QByteArray data = Cp936Hex(a.command, QStringLiteral("TEXT"), a[1]);
             checkDataLength(a.command, QStringLiteral("TEXT"), data, 0);
             return frame(a, code, data);
         }},
        {{QStringLiteral("download"), QStringLiteral("download FILE..."),
          QStringLiteral("download files to the board (download mode, 115200 baud, back to 9600)"),
          QStringLiteral(
              "  FILE     readable, below 4 GiB each; the board keeps the first 12 bytes of a\n"
              "           name in code page 936: a name cut is warned of, two files reaching\n"
              "           the board under one name are refused\n")},
         1,
         -1,
         [](const Args& a, const QDateTime&) {
             // Each file is checked in turn, and the first one that fails refuses the whole
             // command, so no partial list is ever returned.
             Step s;
             s.kind = Step::Kind::Download;
             s.command = a.command;
             for (int i = 0; i < a.size(); ++i) {
                 if (const QString why = unreadableReason(a[i]); !why.isEmpty())
                     refuse(a.command,
                            QStringLiteral("FILE %1 cannot be read: %2").arg(quoted(a[i]), why));
                 const QFileInfo info(a[i]);
                 // MaxDownloadFileSize is the limit the help gives as 4 GiB.
                 if (info.size() > MaxDownloadFileSize)
                     refuse(a.command,
                            QStringLiteral("FILE %1 is 4 GiB or larger").arg(quoted(a[i])));
                 // The board gets only the base name, so only that name, not the directory, has to
                 // fit code page 936.
                 Cp936Hex(a.command, QStringLiteral("FILE"), info.fileName());
                 s.files << a[i];
             }
             return s;
         }},
        {{QStringLiteral("wait"), QStringLiteral("wait MS"),
          QStringLiteral("pause MS milliseconds before the next command (sends nothing)"),
          QStringLiteral("  MS       0 to 3600000\n")},
         1,
         1,
         [](const Args& a, const QDateTime&) {
             Step s;
             s.kind = Step::Kind::Wait;
             s.command = a.command;
             // Up to one hour, in milliseconds.
             s.waitMs = number(a.command, QStringLiteral("MS"), a[0], 0, 3600000);
             return s;
         }},
        {{QStringLiteral("expect"),
          QStringLiteral("expect [--within MS] hex PATTERN|any|none|frame CODE"),
          QStringLiteral("check what the board sent after the command before it (a test run)"),
          QStringLiteral(
              "  Judges the bytes the board sent after the last frame of the command before it\n"
              "  (wait, step and ask between them do not count) as they arrive, within MS ms\n"
              "  (default 500) of that frame's write; several expects after one command judge\n"
              "  the same bytes. Not after a download, which judges its own answers.\n"
              "  hex PATTERN  exactly these bytes: hex digits, blanks ignored, ?? any one\n"
              "               byte; fails at the first byte that differs, or one too many\n"
              "  any          at least one byte\n"
              "  none         nothing at all within MS\n"
              "  frame CODE   a well-formed command frame with code CODE (two hex digits)\n")},
         1,
         -1,
         [](const Args& a, const QDateTime&) {
             Step s;
             s.kind = Step::Kind::Expect;
             s.command = a.command;
             // All words after expect go to ParseExpectation, --within MS included.
             s.expectation = ParseExpectation(a.command, a.words.mid(1));
             return s;
         }},
        {{QStringLiteral("ask"), QStringLiteral("ask QUESTION"),
          QStringLiteral("ask the operator QUESTION [y/n]: y passes, n fails (a test run)"),
          QStringLiteral(
              "  QUESTION  the words after ask, asked on the controlling terminal (/dev/tty),\n"
              "            so the commands may come from standard input. With several boards\n"
              "            each question names its port, and they are asked one at a time.\n"
              "            Without a terminal the check is skipped (\"no operator\").\n")},
         1,
         -1,
         [](const Args& a, const QDateTime&) {
             Step s;
             s.kind = Step::Kind::Ask;
             s.command = a.command;
             // The words are joined with single spaces and trimmed, so a question made only of
             // blank quoted words is empty and refused.
             s.text = a.words.mid(1).join(QLatin1Char(' ')).trimmed();
             if (s.text.isEmpty())
                 refuse(a.command, QStringLiteral("QUESTION is empty"));
             return s;
         }},
        {{QStringLiteral("step"), QStringLiteral("step NAME"),
          QStringLiteral("name the checks that follow as one test case (a test run)"),
          QStringLiteral(
              "  NAME  the words after step: the test case of the commands, checks and\n"
              "        downloads up to the next step. Without any step, each expect or ask is\n"
              "        a test case of its own, named after the command it checks.\n")},
         1,
         -1,
         [](const Args& a, const QDateTime&) {
             Step s;
             s.kind = Step::Kind::Case;
             s.command = a.command;
             // Same joining as ask; a step with only blank words has no name and is refused.
             s.text = a.words.mid(1).join(QLatin1Char(' ')).trimmed();
             if (s.text.isEmpty())
                 refuse(a.command, QStringLiteral("NAME is empty"));
             return s;
         }},
    };
    return entries;
}

// A linear search with an exact, case-sensitive name match, so "Volume" is an unknown command.
const Entry* findEntry(const QString& name) {
    for (const Entry& e : table()) {
        if (e.info.name == name)
            return &e;
    }
    return nullptr;
}

} // namespace

// Copied once from the table in its order. FindCommand's pointers point into the table, not into
// this list.
const QList<CommandInfo>& Commands() {
    static const QList<CommandInfo> infos = [] {
        QList<CommandInfo> list;
        for (const Entry& e : table())
            list << e.info;
        return list;
    }();
    return infos;
}

const CommandInfo* FindCommand(const QString& name) {
    // The pointer points into the static table and stays valid for the rest of the program.
    const Entry* e = findEntry(name);
    return e ? &e->info : nullptr;
}

QByteArray Cp936Hex(const QString& command, const QString& argument, const QString& text) {
    // Steps one character at a time, taking a surrogate pair as one character so that a character
    // beyond the BMP is tested whole; a lone surrogate is tested alone.
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n =
            (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2
                                                                                               : 1;
        const QStringView one = QStringView(text).sliced(i, n);
        // The converter writes '?' for what it cannot hold; the window would send that '?'.
        if (one != QStringLiteral("?") && ToCp936(one) == "?") {
            const char32_t cp = n == 2 ? QChar::surrogateToUcs4(one[0], one[1]) : one[0].unicode();
            // The code point is printed in upper-case hex with at least four digits: 0x20AC gives
            // "20AC", while a character beyond the BMP has five or more.
            const QString code = QString::number(uint(cp), 16).toUpper().rightJustified(4, u'0');
            refuse(command, QStringLiteral("%1 has %2 (U+%3), which code page 936 cannot hold")
                                .arg(argument, quoted(one.toString()), code));
        }
        i += n;
    }
    // Each character is checked, then the whole text is encoded in one call.
    return TextToHex(text);
}

// words[0] is the command name. An empty list and an unknown name get messages without a command
// prefix, since there is no command yet to name.
Step ParseCommand(const QStringList& words, const QDateTime& now) {
    if (words.isEmpty())
        throw BadInput{QStringLiteral("no command given (see --help)")};
    const QString& name = words.first();
    const Entry* e = findEntry(name);
    if (!e)
        throw BadInput{QStringLiteral("unknown command %1 (see --help)").arg(quoted(name))};
    // n counts only the arguments, not the command's name.
    const int n = int(words.size()) - 1;
    if (n < e->minArgs)
        refuse(name, QStringLiteral("missing argument: usage is %1").arg(e->info.synopsis));
    // maxArgs -1 means no limit. The message names the first word too many, so "volume 3 4" names
    // "4".
    if (e->maxArgs >= 0 && n > e->maxArgs)
        refuse(name, QStringLiteral("extra argument %1: usage is %2")
                         .arg(quoted(words[e->maxArgs + 1]), e->info.synopsis));
    // Args holds references to name and words; both outlive the call, because build returns before
    // this function does.
    return e->build(Args{name, words}, now);
}

// Empty groups are dropped, so "a -- -- b" gives two commands, and a leading or trailing "--" adds
// nothing. A bare "--" can therefore never be an argument.
QList<QStringList> SplitCommands(const QStringList& words) {
    QList<QStringList> commands;
    QStringList current;
    for (const QString& w : words) {
        if (w == QStringLiteral("--")) {
            if (!current.isEmpty())
                commands << current;
            current.clear();
        } else {
            current << w;
        }
    }
    if (!current.isEmpty())
        commands << current;
    return commands;
}

// Shell-like word splitting for one script line: blanks separate words, # at a word's start begins
// a comment, a backslash outside quotes keeps the next character, single quotes keep everything,
// and double quotes allow a few escapes. There is no expansion of $ or `.
QStringList SplitScriptWords(const QString& line) {
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // Inside double quotes a backslash escapes only these, as in sh; before others it stays.
    const auto escapable = [](QChar c) {
        return c == u'"' || c == u'\\' || c == u'$' || c == u'`';
    };
    const auto unclosed = [](QChar quote, qsizetype at) {
        return BadInput{QStringLiteral("the %1 at column %2 is not closed on its line")
                            .arg(quote == u'"' ? QStringLiteral("double quote")
                                               : QStringLiteral("single quote"))
                            .arg(at + 1)};
    };
    QStringList words;
    QString word;
    bool inWord = false; // a quoted empty text is a word too
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line[i];
        // Blanks inside quotes never reach this point, because the quote branches below consume
        // quoted text whole.
        if (blank(c)) {
            if (inWord)
                words << std::exchange(word, {});
            inWord = false;
            continue;
        }
        // # begins a comment only where no word has started, so "x#y" stays one word.
        if (c == u'#' && !inWord)
            break;
        inWord = true;
        if (c == u'\\') {
            // A backslash as the line's last character is refused: a line never continues on the
            // next one.
            if (i + 1 == n)
                throw BadInput{QStringLiteral("a backslash ends the line: a command does not go "
                                              "on to the next line")};
            word += line[++i];
        } else if (c == u'\'') {
            // Nothing is escaped inside single quotes; the text up to the next ' is taken as it
            // stands.
            const qsizetype close = line.indexOf(u'\'', i + 1);
            if (close < 0)
                throw unclosed(c, i);
            // Quoted and unquoted parts that touch make one word, so 'a'"b"c gives abc.
            word += QStringView(line).sliced(i + 1, close - i - 1);
            i = close;
        } else if (c == u'"') {
            qsizetype j = i + 1;
            for (; j < n && line[j] != u'"'; ++j) {
                if (line[j] == u'\\' && j + 1 < n && escapable(line[j + 1]))
                    ++j;
                word += line[j];
            }
            // Reaching the line's end means the quote was never closed. The column reported is
            // that of the opening quote, counted from 1.
            if (j == n)
                throw unclosed(c, i);
            i = j;
        } else {
            word += c;
        }
    }
    // Adds the word at the line's end when no blank follows it; inWord also makes '' or "" give an
    // empty word.
    if (inWord)
        words << word;
    return words;
}

// Lines are numbered from 1, counting blank and comment lines, so the numbers match the file. A
// trailing CR is dropped so that CRLF files split the same.
QList<ScriptLine> SplitScript(const QString& text) {
    QList<ScriptLine> lines;
    const QStringList raw = text.split(QLatin1Char('\n'));
    for (int i = 0; i < raw.size(); ++i) {
        QString line = raw[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        ScriptLine entry{i + 1, {}, {}};
        // A bad line keeps its error in its entry instead of throwing, so one bad line does not
        // stop the rest of the script from being split.
        try {
            entry.words = SplitScriptWords(line);
        } catch (const BadInput& e) {
            entry.error = e.message;
        }
        // Lines with no words and no error, whether blank or comment-only, are dropped, but the
        // next lines keep their numbers.
        if (!entry.words.isEmpty() || !entry.error.isEmpty())
            lines << entry;
    }
    return lines;
}

} // namespace cli
