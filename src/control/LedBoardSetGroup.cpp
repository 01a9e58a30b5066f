#include "control/LedBoardSetGroup.h"

LedBoardSetGroup::LedBoardSetGroup(CommandSender& sender, Notices& notices, const Clock& clock,
                                   QWidget* parent)
    : QGroupBox(QStringLiteral("常规设置"), parent)
    , m_sender(sender)
    , m_notices(notices)
    , m_clock(clock) {
    setObjectName(QStringLiteral("grpLedBoardSet"));
}
