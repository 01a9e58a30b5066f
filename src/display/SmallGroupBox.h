#pragma once

#include <QGroupBox>

// A group box whose caption sits on its frame line, for the boxes too low to hold a caption
// above the frame and a row of controls under it.
class SmallGroupBox : public QGroupBox {
    Q_OBJECT

public:
    explicit SmallGroupBox(const QString& title, QWidget* parent = nullptr);

    // Where the frame's top line runs.
    int frameTop() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
