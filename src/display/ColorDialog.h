#pragma once

#include <QColor>

#include <optional>

// The window's colour dialog: runs starting at `initial` and gives the confirmed colour, or
// nothing when the operator cancels. The program runs the real dialog; tests answer it.
class ColorDialog {
public:
    virtual ~ColorDialog() = default;
    virtual std::optional<QColor> run(const QColor& initial) = 0;
};

class SystemColorDialog : public ColorDialog {
public:
    std::optional<QColor> run(const QColor& initial) override;
};
