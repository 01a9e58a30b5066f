#pragma once

#include "support/WindowFixture.h"

#include <QString>
#include <QStringList>

// The window and a port behind a serial server, as the operator uses them.

// Types `name` into the port box and presses "打开串口"; turns the event loop until the open
// has ended; true when it opened.
bool OpenAs(WindowFixture& tool, const QString& name, const QString& baud = QStringLiteral("9600"));

// The monitor's rows of line events: "方向 含义".
QStringList EventRows(MainWindow& window);
