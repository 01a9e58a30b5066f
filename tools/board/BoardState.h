#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

// What the virtual board holds after the frames it received: plain values a test can compare
// and a window can draw. Colour codes are kept as sent: 01 red, 02 green, 03 yellow.
namespace vboard {

struct LineState {
    // Advertisement (0x25): the line's standing content. An empty text cancels it.
    bool adSet = false;
    QString adText;
    QByteArray adBytes; // code page 936, as received
    quint8 adColour = 0;

    // Temporary message: 0x26 plain, 0x27 time-limited, 0x20 without colour; 0 for none.
    quint8 tempCode = 0;
    QString tempText;
    QByteArray tempBytes;
    quint8 tempColour = 0; // 0 for 0x20, which carries no colour
    int tempSeconds = 0;

    // Page transition modes (0x51, 0x52), 0x00 to 0x13; -1 until one is set.
    int adTransition = -1;
    int tempTransition = -1;

    bool hasTemp() const { return tempCode != 0; }
};

struct ClockState {
    bool set = false;  // a set-clock command (0x10) was applied
    QDateTime value;   // the value it set, local time, no zone
    QByteArray raw;    // its six bytes
    int line = -1;     // display line from 0xF6 (0 to 4), -1 until set
    quint8 colour = 0; // display colour from 0xF6
};

enum class Light { None, Green, Red };
enum class Drive { Unset, ConstantCurrent, ConstantVoltage };

struct VoiceState {
    enum class Way { None, Phrase, Codes };
    Way way = Way::None; // of the last play
    QString plate;       // way Phrase: the plate text and the phrase code after it
    QByteArray plateBytes;
    quint8 phrase = 0;
    QByteArray codes; // way Codes: the voice codes in order (one for a single code)
    int plays = 0;
};

struct FileRecord {
    enum class Status { Receiving, Complete, Failed, Abandoned };
    Status status = Status::Receiving;
    QString name;         // code page 936 name from the header, up to its first 00
    QByteArray nameBytes; // the header's 12 name bytes as sent
    quint32 size = 0;     // from the header
    quint32 sum = 0;      // from the header
    QByteArray data;      // reassembled from the blocks
    quint32 blocks = 0;   // blocks accepted so far
    QString problem;      // why it failed or was abandoned

    bool complete() const { return status == Status::Complete; }
};

struct Counters {
    qint64 bytes = 0;           // all bytes received
    qint64 framesGood = 0;      // well-formed frames, command and download
    qint64 framesMalformed = 0; // malformed frames (their reasons in BoardState::malformed)
    qint64 noiseBytes = 0;      // stray bytes outside any frame
    qint64 lostBytes = 0;       // bytes the line garbled (line speed mismatch)
    qint64 ignored = 0;         // well-formed frames the board did not apply
    qint64 downloadFrames = 0;  // download frames, good or malformed
    int versionQueries = 0;
    int clockQueries = 0;
    std::array<int, 256> byCode{}; // well-formed command frames per code
};

struct BoardState {
    static constexpr int Lines = 4;
    static constexpr int FilesKept = 64;
    static constexpr int ReasonsKept = 100;

    std::array<LineState, Lines> lines; // lines[0] is line 1
    ClockState clock;
    Light light = Light::None;
    Drive drive = Drive::Unset;
    int volume = -1; // 0 to 10, -1 until set
    VoiceState voice;
    bool downloadMode = false;
    int lineSpeed = 9600;    // 115200 after 59 01, 9600 after 59 00
    QList<FileRecord> files; // the last FilesKept, oldest first
    Counters counters;
    QStringList malformed; // the last ReasonsKept reasons, oldest first

    const LineState& line(int number) const { return lines.at(number - 1); }
};

} // namespace vboard
