#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The five commands a line row sends, one frame per ticked row.
enum class LineCommand {
    SetAd,            // 0x25: line, colour, 00, text
    CancelAd,         // 0x25: line, colour, 00
    LinShiMesg,       // 0x26: line, time, colour, 00, text
    LinShiMesg2,      // 0x27: line, time, colour, 00, text
    LinShiMsgNoColor, // 0x20: line, time, text
};

// What one row holds when a button is pressed: its number (1 to 4), the colour box's text, the
// time in seconds (0 to 100) and the line's text.
struct LineRow {
    int line = 1;
    QString color;
    int time = 0;
    QString text;
};

inline constexpr char CancelLinShiTextCode[] = "21";

// "红", "绿", "黄": the items of every line colour box.
const QStringList& LineColorItems();

// 1 to 3 for the items of the colour boxes, 0 for any other text.
int LineColorCode(const QString& colorText);

// Two hex digits.
QByteArray LineCommandCode(LineCommand command);

// The command's data as hex text.
QByteArray LineCommandData(LineCommand command, const LineRow& row);
