#pragma once

#include <QColor>
#include <QFont>

class QWidget;

// A sans serif that carries every character of the window, at a pixel size.
QFont UiFont(int pixelSize);

// Pixel sizes: the window, the groups and what they hold, the send log.
inline constexpr int WindowFontPx = 16;
inline constexpr int GroupFontPx = 12;
inline constexpr int LogFontPx = 13;

inline const QColor CaptionBlue{0, 0, 255};
inline const QColor LabelPurple{128, 0, 128};

// Group captions and the text of labels and edits in blue, buttons as the system draws them.
void SetBlueText(QWidget* widget);
void SetTextColor(QWidget* widget, const QColor& color);
