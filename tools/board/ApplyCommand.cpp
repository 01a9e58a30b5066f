#include "Apply.h"

#include "Names.h"

#include "link/Codepage936.h"

#include <QDate>
#include <QTime>

namespace vboard {
namespace {

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Text of a free command's data, when it is printable code page 936 text.
QString asText(QByteArrayView data) {
    if (data.isEmpty())
        return {};
    const QString text = FromCp936(data);
    for (QChar c : text)
        if (!c.isPrint() || c == QChar::ReplacementCharacter)
            return {};
    return ToCp936(text) == data ? text : QString();
}

class Command {
public:
    Command(BoardState& s, quint8 code, QByteArrayView data)
        : s(s)
        , code(code)
        , d(data) {}

    Outcome run();

private:
    quint8 b(qsizetype i) const { return quint8(d[i]); }
    int n() const { return int(d.size()); }

    // A data length the command cannot have: the outcome shows the data and the problem.
    bool exactly(int count) {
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
        if (n() > 0)
            o.text += QStringLiteral(" with data ") + dataHex();
        o.problem = problem;
    }
    bool lineOk(int line) {
        if (line >= 1 && line <= BoardState::Lines)
            return true;
        o.problem = QStringLiteral("line %1 does not exist").arg(line);
        return false;
    }
    QString dataHex() const { return SpacedHex(d, 32); }

    void setClock();
    void voice();
    void advertisement();
    void temporary();
    void transition(bool advertisement);
    void freeCommand();

    BoardState& s;
    quint8 code;
    QByteArrayView d;
    Outcome o;
};

Outcome Command::run() {
    switch (code) {
    case 0x01:
        o.text = QStringLiteral("query version");
        if (exactly(0))
            ++s.counters.versionQueries;
        break;
    case 0x07:
        o.text = QStringLiteral("query clock");
        if (exactly(0))
            ++s.counters.clockQueries;
        break;
    case 0x10:
        setClock();
        break;
    case 0x12:
        o.text = QStringLiteral("light");
        if (!exactly(1))
            break;
        if (b(0) == 0x01) {
            o.text = QStringLiteral("light green");
            s.light = Light::Green;
        } else if (b(0) == 0x00) {
            o.text = QStringLiteral("light red");
            s.light = Light::Red;
        } else {
            o.text += QLatin1Char(' ') + HexByte(b(0));
            o.problem = QStringLiteral("neither 01 (green) nor 00 (red)");
        }
        break;
    case 0x20:
    case 0x26:
    case 0x27:
        temporary();
        break;
    case 0x21:
        o.text = QStringLiteral("cancel temporary messages");
        if (exactly(0))
            for (LineState& line : s.lines) {
                line.tempCode = 0;
                line.tempText.clear();
                line.tempBytes.clear();
            }
        break;
    case 0x22:
        voice();
        break;
    case 0x25:
        advertisement();
        break;
    case 0x51:
    case 0x52:
        transition(code == 0x51);
        break;
    case 0x59:
        o.text = QStringLiteral("download mode");
        if (!exactly(1))
            break;
        if (b(0) == 0x01 || b(0) == 0x00) {
            s.downloadMode = b(0) == 0x01;
            s.lineSpeed = s.downloadMode ? 115200 : 9600;
            o.text = QStringLiteral("download mode %1 (line %2 baud)")
                         .arg(s.downloadMode ? QStringLiteral("on") : QStringLiteral("off"))
                         .arg(s.lineSpeed);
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
        if (b(0) <= 10)
            s.volume = b(0);
        else
            o.problem = QStringLiteral("above 10");
        break;
    case 0xF5:
        o.text = QStringLiteral("drive mode");
        if (!exactly(1))
            break;
        if (b(0) == 0x00) {
            o.text += QStringLiteral(" constant current");
            s.drive = Drive::ConstantCurrent;
        } else if (b(0) == 0x01) {
            o.text += QStringLiteral(" constant voltage");
            s.drive = Drive::ConstantVoltage;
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
        if (b(0) <= BoardState::Lines) {
            s.clock.line = b(0);
            s.clock.colour = b(1);
        } else {
            o.problem = QStringLiteral("line %1 does not exist").arg(b(0));
        }
        break;
    default:
        freeCommand();
        break;
    }
    return o;
}

void Command::setClock() {
    o.text = QStringLiteral("set clock");
    if (!exactly(6))
        return;
    o.text = QStringLiteral("set clock 20%1-%2-%3 %4:%5:%6")
                 .arg(b(0), 2, 10, QLatin1Char('0'))
                 .arg(b(1), 2, 10, QLatin1Char('0'))
                 .arg(b(2), 2, 10, QLatin1Char('0'))
                 .arg(b(3), 2, 10, QLatin1Char('0'))
                 .arg(b(4), 2, 10, QLatin1Char('0'))
                 .arg(b(5), 2, 10, QLatin1Char('0'));
    const QDate date(2000 + b(0), b(1), b(2));
    const QTime time(b(3), b(4), b(5));
    if (b(0) > 99 || !date.isValid() || !time.isValid()) {
        o.problem = QStringLiteral("not a valid date and time");
        return;
    }
    s.clock.set = true;
    s.clock.value = QDateTime(date, time);
    s.clock.raw = d.toByteArray();
}

// The three ways of playing voice share one code; the data tells them apart: one byte is a single
// code, an ascending run of consecutive codes is way 3, else a plate text and a phrase code.
// A plate is printable text (bytes >= 0x20) and a phrase code at most 0x0A, so a plate and
// its phrase never form a run.
void Command::voice() {
    VoiceState& v = s.voice;
    bool run = n() >= 1;
    for (int i = 1; i < n() && run; ++i)
        run = b(i) == b(i - 1) + 1;
    if (n() == 0) {
        o.text = QStringLiteral("voice: no codes");
        v.way = VoiceState::Way::Codes;
        v.codes.clear();
    } else if (run) {
        o.text = n() == 1 ? QStringLiteral("voice: code %1").arg(b(0))
                          : QStringLiteral("voice: codes %1 to %2").arg(b(0)).arg(b(n() - 1));
        v.way = VoiceState::Way::Codes;
        v.codes = d.toByteArray();
    } else {
        const quint8 phrase = b(n() - 1);
        const QByteArrayView plate = d.first(n() - 1);
        const QString name = PhraseName(phrase);
        o.text = QStringLiteral("voice: plate %1, phrase %2 %3")
                     .arg(quoted(FromCp936(plate)))
                     .arg(phrase)
                     .arg(name.isEmpty() ? QStringLiteral("(unknown)") : name);
        v.way = VoiceState::Way::Phrase;
        v.plate = FromCp936(plate);
        v.plateBytes = plate.toByteArray();
        v.phrase = phrase;
        v.codes.clear();
    }
    ++v.plays;
}

void Command::advertisement() {
    o.text = QStringLiteral("advertisement");
    if (!atLeast(3))
        return;
    const int line = b(0);
    const quint8 colour = b(1);
    const QByteArrayView bytes = d.sliced(3);
    const QString text = FromCp936(bytes);
    if (bytes.isEmpty())
        o.text =
            QStringLiteral("cancel advertisement: line %1 (%2)").arg(line).arg(ColourName(colour));
    else
        o.text = QStringLiteral("advertisement: line %1, %2, %3")
                     .arg(line)
                     .arg(ColourName(colour), quoted(text));
    if (!lineOk(line))
        return;
    if (b(2) != 0) {
        o.problem = QStringLiteral("byte 3 is %1, expected 00").arg(HexByte(b(2)));
        return;
    }
    LineState& l = s.lines[line - 1];
    l.adSet = !bytes.isEmpty();
    l.adText = text;
    l.adBytes = bytes.toByteArray();
    l.adColour = colour;
}

void Command::temporary() {
    const bool coloured = code != 0x20;
    const QString name = code == 0x26   ? QStringLiteral("temporary")
                         : code == 0x27 ? QStringLiteral("temporary, time-limited")
                                        : QStringLiteral("temporary, no colour");
    o.text = name;
    if (!atLeast(coloured ? 4 : 2))
        return;
    const int line = b(0);
    const int seconds = b(1);
    const quint8 colour = coloured ? b(2) : 0;
    const QByteArrayView bytes = d.sliced(coloured ? 4 : 2);
    const QString text = FromCp936(bytes);
    o.text = coloured ? QStringLiteral("%1: line %2, %3 s, %4, %5")
                            .arg(name)
                            .arg(line)
                            .arg(seconds)
                            .arg(ColourName(colour), quoted(text))
                      : QStringLiteral("%1: line %2, %3 s, %4")
                            .arg(name)
                            .arg(line)
                            .arg(seconds)
                            .arg(quoted(text));
    if (!lineOk(line))
        return;
    if (coloured && b(3) != 0) {
        o.problem = QStringLiteral("byte 4 is %1, expected 00").arg(HexByte(b(3)));
        return;
    }
    LineState& l = s.lines[line - 1];
    l.tempCode = code;
    l.tempText = text;
    l.tempBytes = bytes.toByteArray();
    l.tempColour = colour;
    l.tempSeconds = seconds;
}

void Command::transition(bool advertisement) {
    o.text = advertisement ? QStringLiteral("advertisement transition")
                           : QStringLiteral("temporary transition");
    if (!exactly(2))
        return;
    const int line = b(0);
    const quint8 mode = b(1);
    const QString name = TransitionName(mode);
    o.text += QStringLiteral(": line %1, 0x%2 %3")
                  .arg(line)
                  .arg(HexByte(mode), name.isEmpty() ? QStringLiteral("(unknown)") : name);
    if (!lineOk(line))
        return;
    if (name.isEmpty()) {
        o.problem = QStringLiteral("mode 0x%1 is above 0x13").arg(HexByte(mode));
        return;
    }
    LineState& l = s.lines[line - 1];
    (advertisement ? l.adTransition : l.tempTransition) = mode;
}

void Command::freeCommand() {
    o.text = QStringLiteral("command %1").arg(HexByte(code));
    if (n() == 0) {
        o.text += QStringLiteral(", no data");
        return;
    }
    o.text += QStringLiteral(": ") + dataHex();
    const QString text = asText(d);
    if (!text.isEmpty())
        o.text += QLatin1Char(' ') + quoted(text);
}

} // namespace

Outcome ApplyCommand(BoardState& state, quint8 code, QByteArrayView data) {
    return Command(state, code, data).run();
}

} // namespace vboard
