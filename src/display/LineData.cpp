/*
 * Turns one line row into the command code and the hex-text payload for each LineCommand. Numbers
 * go through IntToHex and the row's text through TextToHex. The pieces are joined in the order
 * each command needs, with a literal 00 after the colour in the four commands that carry one.
 */
#include "display/LineData.h"

#include "common/ItemLookup.h"
#include "link/HexText.h"

const QStringList& LineColorItems() {
    return BoardColorItems();
}

int LineColorCode(const QString& colorText) {
    // The position found by LookupItem, plus one. For example, the second colour item gives 2, and
    // a text that matches no item gives 0.
    return LookupItem(LineColorItems(), colorText) + 1;
}

QByteArray LineCommandCode(LineCommand command) {
    switch (command) {
    case LineCommand::SetAd:
    case LineCommand::CancelAd:
        return QByteArrayLiteral("25");
    case LineCommand::LinShiMesg:
        return QByteArrayLiteral("26");
    case LineCommand::LinShiMesg2:
        return QByteArrayLiteral("27");
    case LineCommand::LinShiMsgNoColor:
        return QByteArrayLiteral("20");
    }
    // Reached only for a value outside the enumerators, and it gives an empty code.
    return {};
}

QByteArray LineCommandData(LineCommand command, const LineRow& row) {
    // row.line is 1 to 4 as sendTickedRows builds it, and row.time comes from a spin edit.
    const QByteArray line = IntToHex(quint32(row.line));
    const QByteArray color = IntToHex(quint32(LineColorCode(row.color)));
    const QByteArray time = IntToHex(quint32(row.time));
    const QByteArray zero = QByteArrayLiteral("00");
    switch (command) {
    case LineCommand::SetAd:
        return line + color + zero + TextToHex(row.text);
    case LineCommand::CancelAd:
        return line + color + zero;
    case LineCommand::LinShiMesg:
    case LineCommand::LinShiMesg2:
        return line + time + color + zero + TextToHex(row.text);
    case LineCommand::LinShiMsgNoColor:
        return line + time + TextToHex(row.text);
    }
    // As in LineCommandCode, only a value outside the enumerators gets here, and it gives empty
    // data.
    return {};
}
