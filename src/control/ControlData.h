#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <utility>

// The data of the board-control commands as hex text, built from plain values so that the
// group boxes only read their controls and send.

namespace ControlCode {
inline constexpr char SetClock[] = "10";
inline constexpr char QueryClock[] = "07";
inline constexpr char ClockLine[] = "F6";
inline constexpr char SignalLight[] = "12";
inline constexpr char QueryVersion[] = "01";
inline constexpr char Volume[] = "F0";
inline constexpr char DriveMode[] = "F5";
inline constexpr char PlayVoice[] = "22";
} // namespace ControlCode

namespace ControlData {
inline constexpr char GreenLight[] = "01";
inline constexpr char RedLight[] = "00";
inline constexpr char ConstantCurrent[] = "00";
inline constexpr char ConstantVoltage[] = "01";
} // namespace ControlData

// "红", "绿", "黄": a colour's code is its position + 1, 0 for any other text.
QStringList ClockColorItems();
// The ten prompt phrases; a phrase's code is its position + 1.
QStringList PromptVoiceItems();

// Year within the century, month, day, hour, minute, second, all from this one moment.
QByteArray SetClockData(const QDateTime& moment);
QByteArray ClockLineData(int line, const QString& colorText);
QByteArray VolumeData(int volume);

// What a press of the play button comes to: data to send, or a refusal, which is silent when
// it has no text.
struct VoiceData {
    bool send = false;
    QByteArray data;
    QString refusal;

    static VoiceData Send(QByteArray data) { return {true, std::move(data), {}}; }
    static VoiceData Refuse(QString text) { return {false, {}, std::move(text)}; }
    static VoiceData Ignore() { return {}; }
};

namespace VoiceRefusal {
inline const QString NoPrompt = QStringLiteral("请选择提示音！");
inline const QString CodeOutOfRange = QStringLiteral("语音编号应为0到255！");
inline const QString Caption = QStringLiteral("提示");
} // namespace VoiceRefusal

// Way 1: the plate's code page 936 bytes as they stand, then the prompt's code.
VoiceData PlateVoiceData(const QString& plate, const QString& promptText);
// Way 2: one voice code typed in decimal; a text that is no number throws ConvertError.
VoiceData CodeVoiceData(const QString& typed);
// Way 3: every code from first to last, ascending; none when last is below first.
QByteArray RunVoiceData(int first, int last);
