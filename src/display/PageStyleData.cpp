/*
 * Holds the two item lists of the page-style box, the four line names and the twenty transition
 * modes. It also builds the page-style payload from the two boxes' current texts. A mode's code is
 * its position in PageStyleItems, not the 0x prefix written in its text, so reordering the list
 * changes what every item sends.
 */
#include "display/PageStyleData.h"

#include "common/ItemLookup.h"
#include "link/HexText.h"

const QStringList& LineNoItems() {
    static const QStringList items{QStringLiteral("第一行"), QStringLiteral("第二行"),
                                   QStringLiteral("第三行"), QStringLiteral("第四行")};
    return items;
}

const QStringList& PageStyleItems() {
    // Items are found by LookupItem on the whole box text, so each literal, trailing blanks
    // included, must match the text shown in the box; the last item has fewer blanks than the
    // rest.
    static const QStringList items{
        QStringLiteral("0x00:从右往左滚动模式    "), QStringLiteral("0x01:下翻页(移动)        "),
        QStringLiteral("0x02:下翻页(覆盖)        "), QStringLiteral("0x03:下翻页(清除)        "),
        QStringLiteral("0x04:下翻页(空白)        "), QStringLiteral("0x05:上翻页(移动)        "),
        QStringLiteral("0x06:上翻页(覆盖)        "), QStringLiteral("0x07:上翻页(清除)        "),
        QStringLiteral("0x08:上翻页(空白)        "), QStringLiteral("0x09:左画刷(覆盖)        "),
        QStringLiteral("0x0A:左画刷(清除)        "), QStringLiteral("0x0B:右画刷(覆盖)        "),
        QStringLiteral("0x0C:右画刷(清除)        "), QStringLiteral("0x0D:开门式(覆盖)        "),
        QStringLiteral("0x0E:开门式(清除)        "), QStringLiteral("0x0F:关门式(覆盖)        "),
        QStringLiteral("0x10:关门式(清除)        "), QStringLiteral("0x11:页切换模式          "),
        QStringLiteral("0x12:从右进入的页切换模式"), QStringLiteral("0x13:定屏模式 "),
    };
    return items;
}

std::optional<QByteArray> PageStyleData(const QString& lineText, const QString& modeText) {
    const int mode = LookupItem(PageStyleItems(), modeText);
    if (mode < 0)
        return std::nullopt;
    const int line = LookupItem(LineNoItems(), lineText) + 1;
    return IntToHex(quint32(line)) + IntToHex(quint32(mode));
}
