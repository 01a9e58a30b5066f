/*
 * Applies one command frame to the board's state. ApplyCommand first gets the frame's meaning from
 * protocol::DescribeCommand, and only when that meaning names no problem does apply() change the
 * state, chosen by command code. Because of that order, apply() reads its fields without bounds or
 * range checks. Codes it does not list leave the state unchanged.
 */
#include "Apply.h"

#include "protocol/Codepage936.h"

#include <QDate>
#include <QTime>

namespace vboard {
namespace {

// Reads byte i as unsigned; the caller must have checked that i is in range.
quint8 at(QByteArrayView d, qsizetype i) {
    return quint8(d[i]);
}

// The effect of a command frame the board found nothing wrong with (its meaning has no
// problem), so every field is known to be there and in range.
void apply(BoardState& s, quint8 code, QByteArrayView d) {
    switch (code) {
    case 0x01:
        ++s.counters.versionQueries;
        break;
    case 0x07:
        ++s.counters.clockQueries;
        break;
    case 0x10:
        s.clock.set = true;
        // The first byte is added to 2000 to give the year; the next five bytes are month, day,
        // hour, minute and second. The raw bytes are kept as well.
        s.clock.value = QDateTime(QDate(2000 + at(d, 0), at(d, 1), at(d, 2)),
                                  QTime(at(d, 3), at(d, 4), at(d, 5)));
        s.clock.raw = d.toByteArray();
        break;
    case 0x12:
        // 01 lights green; any other value lights red.
        s.light = at(d, 0) == 0x01 ? Light::Green : Light::Red;
        break;
    case 0x20:
    case 0x26:
    case 0x27: {
        const bool coloured = code != 0x20;
        LineState& l = s.lines[at(d, 0) - 1];
        l.tempCode = code;
        l.tempBytes = d.sliced(coloured ? 4 : 2).toByteArray();
        l.tempText = FromCp936(l.tempBytes);
        l.tempColour = coloured ? at(d, 2) : 0;
        l.tempSeconds = at(d, 1);
        break;
    }
    // Clears the temporary text and code on every line; the colour, seconds and transitions stay
    // as they were.
    case 0x21:
        for (LineState& line : s.lines) {
            line.tempCode = 0;
            line.tempText.clear();
            line.tempBytes.clear();
        }
        break;
    // Bytes that each exceed the previous one by one, such as 03 04 05, are kept as codes. Empty
    // data is kept as codes too. Any other data splits into a CP936 plate (all bytes but the last)
    // and a phrase number (the last byte). The comparison is done in int, so FF followed by 00 is
    // not a run.
    case 0x22: {
        VoiceState& v = s.voice;
        bool run = !d.isEmpty();
        for (qsizetype i = 1; i < d.size() && run; ++i)
            run = at(d, i) == at(d, i - 1) + 1;
        if (d.isEmpty() || run) {
            v.way = VoiceState::Way::Codes;
            v.codes = d.toByteArray();
        } else {
            const QByteArrayView plate = d.first(d.size() - 1);
            v.way = VoiceState::Way::Phrase;
            v.plate = FromCp936(plate);
            v.plateBytes = plate.toByteArray();
            v.phrase = at(d, d.size() - 1);
            v.codes.clear();
        }
        ++v.plays;
        break;
    }
    // Byte 0 is the line and byte 1 the colour; the text starts at byte 3. An empty text sets
    // adSet to false.
    case 0x25: {
        LineState& l = s.lines[at(d, 0) - 1];
        l.adBytes = d.sliced(3).toByteArray();
        l.adSet = !l.adBytes.isEmpty();
        l.adText = FromCp936(l.adBytes);
        l.adColour = at(d, 1);
        break;
    }
    case 0x51:
    case 0x52: {
        LineState& l = s.lines[at(d, 0) - 1];
        (code == 0x51 ? l.adTransition : l.tempTransition) = at(d, 1);
        break;
    }
    case 0x59:
        // 01 enters download mode at 115200 baud; any other value returns to 9600.
        s.downloadMode = at(d, 0) == 0x01;
        s.lineSpeed = s.downloadMode ? 115200 : 9600;
        break;
    case 0xF0:
        s.volume = at(d, 0);
        break;
    case 0xF5:
        s.drive = at(d, 0) == 0x00 ? Drive::ConstantCurrent : Drive::ConstantVoltage;
        break;
    case 0xF6:
        s.clock.line = at(d, 0);
        s.clock.colour = at(d, 1);
        break;
    default: // a free command changes nothing the board shows
        break;
    }
}

} // namespace

// The meaning is returned whether or not the frame was applied.
Outcome ApplyCommand(BoardState& state, quint8 code, QByteArrayView data) {
    Outcome o = protocol::DescribeCommand(code, data);
    if (o.problem.isEmpty())
        apply(state, code, data);
    return o;
}

} // namespace vboard
