/*
 * Maps board codes to display names. Transition modes index Modes from 0, while voice codes index
 * Phrases from code 1. An out-of-range code gives an empty string, which the callers in
 * Meaning.cpp turn into "(unknown)".
 */
#include "protocol/Names.h"

#include <algorithm>
#include <array>

namespace protocol {
namespace {

const std::array<const char16_t*, TransitionModes> Modes = {
    u"从右往左滚动模式", u"下翻页(移动)", u"下翻页(覆盖)", u"下翻页(清除)",         u"下翻页(空白)",
    u"上翻页(移动)",     u"上翻页(覆盖)", u"上翻页(清除)", u"上翻页(空白)",         u"左画刷(覆盖)",
    u"左画刷(清除)",     u"右画刷(覆盖)", u"右画刷(清除)", u"开门式(覆盖)",         u"开门式(清除)",
    u"关门式(覆盖)",     u"关门式(清除)", u"页切换模式",   u"从右进入的页切换模式", u"定屏模式",
};

const std::array<const char16_t*, PromptPhrases> Phrases = {
    u"欢迎光临",   u"一路平安",   u"请等待人工确认", u"余额不足",   u"此车已进场",
    u"此车已出场", u"此车无权限", u"此车已过期",     u"此车黑名单", u"车位已满",
};

} // namespace

QString ColourName(quint8 code) {
    switch (code) {
    case 1:
        return QStringLiteral("red");
    case 2:
        return QStringLiteral("green");
    case 3:
        return QStringLiteral("yellow");
    default:
        // Code 0 and codes above 3 are named by their hex, for example "colour 0A".
        return QStringLiteral("colour ") + HexByte(code);
    }
}

QString TransitionName(quint8 mode) {
    // Mode 20 and above give an empty string.
    return mode < Modes.size() ? QString::fromUtf16(Modes[mode]) : QString();
}

QString PhraseName(quint8 code) {
    // Code 0 and codes above 10 give an empty string; code 1 maps to the first entry.
    return code >= 1 && code <= Phrases.size() ? QString::fromUtf16(Phrases[code - 1]) : QString();
}

} // namespace protocol
