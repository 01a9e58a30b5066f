// The README's screenshot of the traffic monitor: the tool's window and the virtual board
// (answering every command frame with 00) in this process, the port opened, a few buttons
// pressed, the monitor open below the window. Runs until it is killed:
//     scripts/screenshot.sh docs/monitor.png build/tests/e2e/monitor_shot
#include "app/MainWindow.h"
#include "app/PortGroup.h"
#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"
#include "monitor/MonitorWindow.h"
#include "support/RecordingNotices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString error;
    auto port = vboard::PtyPort::open(&error);
    if (!port)
        qFatal("no pty: %s", qPrintable(error));
    vboard::ReplyPolicy policy;
    policy.answerCommands = QByteArray(1, '\0');
    vboard::BoardSession board(port.get(), policy);

    RecordingNotices notices;
    WindowSeams seams;
    seams.notices = &notices;
    MainWindow w(seams);
    w.move(8, 8);
    w.show();
    auto press = [&w](const char* name) {
        w.findChild<QAbstractButton*>(QString::fromLatin1(name))->click();
        QTest::qWait(250); // each answer in a chunk of its own
    };
    w.grpCom1->cbbSelCom->setEditText(port->portName());
    press("btnOpenCom");
    press("btnShowInfo"); // 查询版本
    press("btnShowTime"); // 查询时间
    press("btnGledOn");
    press("btnSetAdvPageStyle");
    w.findChild<QLineEdit*>(QStringLiteral("edtSelfData"))->setText(QStringLiteral("车位"));
    press("btnSendSelfStr");

    w.showMonitor();
    w.monitor()->setGeometry(8, 600, 1584, 292);
    return app.exec();
}
