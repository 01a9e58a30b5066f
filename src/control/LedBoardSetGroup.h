#pragma once

#include <QGroupBox>

class Clock;
class CommandSender;
class Notices;

// "常规设置": clock, lights, version, drive mode, volume.
class LedBoardSetGroup : public QGroupBox {
    Q_OBJECT

public:
    LedBoardSetGroup(CommandSender& sender, Notices& notices, const Clock& clock,
                     QWidget* parent = nullptr);

private:
    CommandSender& m_sender;
    Notices& m_notices;
    const Clock& m_clock;
};
