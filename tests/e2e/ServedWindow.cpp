/*
 * Drives the window against a port the test reaches only by name. OpenAs() fills the port group,
 * presses open, and waits up to 30 s for the LineSession to leave Opening before asking the sender
 * whether the port is open. EventRows() opens the monitor, syncs its model, and keeps only rows
 * whose direction is neither 发送 nor 接收.
 */
#include "ServedWindow.h"

#include "app/PortGroup.h"
#include "link/CommandSender.h"
#include "monitor/MonitorModel.h"
#include "monitor/MonitorWindow.h"

#include <QComboBox>
#include <QTest>

bool OpenAs(WindowFixture& tool, const QString& name, const QString& baud) {
    PortGroup* group = tool.window().grpCom1;
    group->cbbComBaud->setEditText(baud);
    group->cbbSelCom->setEditText(name);
    tool.click("btnOpenCom");
    LineSession& line = tool.window().line();
    // qWaitFor is false only when the line is still Opening after 30 s.
    if (!QTest::qWaitFor([&] { return line.state() != LineSession::State::Opening; }, 30000))
        return false;
    return tool.window().sender().PortIsOpen();
}

QStringList EventRows(MainWindow& window) {
    window.showMonitor();
    MonitorModel& model = window.monitor()->model();
    // Syncing first brings in entries recorded since the monitor last looked.
    model.sync();
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QString direction = model.data(model.index(r, MonitorModel::Direction)).toString();
        if (direction != QStringLiteral("发送") && direction != QStringLiteral("接收"))
            rows << direction + QLatin1Char(' ') +
                        model.data(model.index(r, MonitorModel::Meaning)).toString();
    }
    return rows;
}
