#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

inline constexpr char AdvPageStyleCode[] = "51";    // the mode of a line's advertisement
inline constexpr char LinShiPageStyleCode[] = "52"; // the mode of a line's temporary message

// "第一行" to "第四行".
const QStringList& LineNoItems();

// The twenty transition modes; an item's position is its mode code, and the trailing blanks
// are part of each item.
const QStringList& PageStyleItems();

// Line (position + 1, 0 when none) and mode (position) as hex text; nothing when the mode text
// is none of the items, since no mode byte would say what the operator meant.
std::optional<QByteArray> PageStyleData(const QString& lineText, const QString& modeText);
