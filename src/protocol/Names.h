#pragma once

#include "protocol/Hex.h"

#include <QString>

// The board's value tables: colours, transition modes, prompt phrases.
namespace protocol {

// 01 red, 02 green, 03 yellow; anything else is named by its code ("colour 00").
QString ColourName(quint8 code);

constexpr int TransitionModes = 20; // 0x00 to 0x13
// The mode's name without its code or padding, e.g. "从右往左滚动模式"; empty when unknown.
QString TransitionName(quint8 mode);

constexpr int PromptPhrases = 10; // 0x01 to 0x0A
// The prompt phrase of a voice code, e.g. 1 "欢迎光临"; empty when unknown.
QString PhraseName(quint8 code);

} // namespace protocol
