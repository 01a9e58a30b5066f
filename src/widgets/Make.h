#pragma once

#include <QRect>
#include <QWidget>

// Creates a control of the window's design: its object name is its member name, and it
// stands at its design position within its parent.
template <typename W, typename... Args>
W* Make(QWidget* parent, const char* name, const QRect& geometry, Args&&... args) {
    auto* w = new W(std::forward<Args>(args)..., parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}
