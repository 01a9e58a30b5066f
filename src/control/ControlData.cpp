#include "control/ControlData.h"

#include "common/Convert.h"
#include "common/ItemLookup.h"
#include "link/HexText.h"

QStringList ClockColorItems() {
    return BoardColorItems();
}

QStringList PromptVoiceItems() {
    return {QStringLiteral("欢迎光临"),       QStringLiteral("一路平安"),
            QStringLiteral("请等待人工确认"), QStringLiteral("余额不足"),
            QStringLiteral("此车已进场"),     QStringLiteral("此车已出场"),
            QStringLiteral("此车无权限"),     QStringLiteral("此车已过期"),
            QStringLiteral("此车黑名单"),     QStringLiteral("车位已满")};
}

// Read from the clock's own fields: formatted date texts vary with the system's settings.
QByteArray SetClockData(const QDateTime& moment) {
    const QDate d = moment.date();
    const QTime t = moment.time();
    return IntToHex(quint32(d.year() % 100)) + IntToHex(quint32(d.month())) +
           IntToHex(quint32(d.day())) + IntToHex(quint32(t.hour())) +
           IntToHex(quint32(t.minute())) + IntToHex(quint32(t.second()));
}

QByteArray ClockLineData(int line, const QString& colorText) {
    const int color = LookupItem(ClockColorItems(), colorText) + 1;
    return IntToHex(quint32(line)) + IntToHex(quint32(color));
}

QByteArray VolumeData(int volume) {
    return IntToHex(quint32(volume));
}

VoiceData PlateVoiceData(const QString& plate, const QString& promptText) {
    if (plate.isEmpty())
        return VoiceData::Ignore();
    const int position = LookupItem(PromptVoiceItems(), promptText);
    if (position < 0)
        return VoiceData::Refuse(VoiceRefusal::NoPrompt);
    return VoiceData::Send(TextToHex(plate) + IntToHex(quint32(position + 1)));
}

VoiceData CodeVoiceData(const QString& typed) {
    // A whole number too large for an int is as much out of range as 256.
    if (IsWholeNumber(typed) && !TryStrToInt(typed, nullptr))
        return VoiceData::Refuse(VoiceRefusal::CodeOutOfRange);
    const int code = StrToInt(typed);
    // One data byte: a larger number would give more digits than the byte can hold.
    if (code < 0 || code > 255)
        return VoiceData::Refuse(VoiceRefusal::CodeOutOfRange);
    return VoiceData::Send(IntToHex(quint32(code)));
}

QByteArray RunVoiceData(int first, int last) {
    QByteArray data;
    for (int code = first; code <= last; ++code)
        data += IntToHex(quint32(code));
    return data;
}
