#pragma once

#include <QComboBox>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <optional>

// Creates a control of the window's design: its object name is its member name, and it
// stands at its design position within its parent.
template <typename W, typename... Args>
W* Make(QWidget* parent, const char* name, const QRect& geometry, Args&&... args) {
    auto* w = new W(std::forward<Args>(args)..., parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

// An editable drop-down of the window's design: the operator may type any text, and what is
// typed is never added to the list. It starts on its first item or, given a text, on no item
// with that text in its field.
template <typename Box = QComboBox>
Box* MakeEditableBox(QWidget* parent, const char* name, const QRect& geometry,
                     const QStringList& items, const std::optional<QString>& text = {}) {
    auto* box = Make<Box>(parent, name, geometry);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    box->setCurrentIndex(text ? -1 : 0);
    if (text)
        box->setEditText(*text);
    return box;
}
