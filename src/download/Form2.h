#pragma once

#include <QWidget>

// The download's progress window: created hidden at start, shown by nothing.
class Form2 : public QWidget {
    Q_OBJECT

public:
    explicit Form2(QWidget* parent = nullptr);
};
