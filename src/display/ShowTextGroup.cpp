#include "display/ShowTextGroup.h"

ShowTextGroup::ShowTextGroup(CommandSender& sender, Notices& notices, ColorDialog& dlgColor,
                             QWidget* parent)
    : QGroupBox(QStringLiteral("显示设置"), parent)
    , m_sender(sender)
    , m_notices(notices)
    , m_dlgColor(dlgColor) {
    setObjectName(QStringLiteral("grpShowText"));
}
