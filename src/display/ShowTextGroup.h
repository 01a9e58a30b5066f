#pragma once

#include <QGroupBox>

class ColorDialog;
class CommandSender;
class Notices;

// "显示设置": the four line rows, display type and interface, page transition modes.
class ShowTextGroup : public QGroupBox {
    Q_OBJECT

public:
    ShowTextGroup(CommandSender& sender, Notices& notices, ColorDialog& dlgColor,
                  QWidget* parent = nullptr);

private:
    CommandSender& m_sender;
    Notices& m_notices;
    ColorDialog& m_dlgColor;
};
