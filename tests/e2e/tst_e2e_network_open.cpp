#include "ServedWindow.h"

#include "app/PortGroup.h"
#include "link/CommandSender.h"
#include "link/LineSession.h"
#include "support/ScriptedServer.h"
#include "widgets/ItemLookup.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

// How long the window's event loop went, at the longest, without running a 10 ms timer.
class GapWatch {
public:
    GapWatch() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start(10);
    }
    qint64 longestMs() const { return std::max(m_longest, m_clock.elapsed() - m_last); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace

// The window while a port behind a slow or silent server opens: its event loop never stands
// still for the server. Bounds on time a loaded machine can break: apart from the rest.
class TestE2eNetworkOpen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A server that takes 3 s to answer: the window stays live the whole time (a 10 ms timer
    // of the test never waits long), says it is connecting, offers 关闭串口, and the port opens.
    void opensInTheBackground() {
        ScriptedServer::Script script;
        script.answerAfterMs = 3000;
        ScriptedServer server(script);
        WindowFixture tool;
        PortGroup* group = tool.window().grpCom1;
        group->cbbSelCom->setEditText(server.url());
        QCOMPARE(group->cbbSelCom->toolTip(), server.url()); // the whole URL, however narrow
        GapWatch gaps;
        tool.click("btnOpenCom");
        QCOMPARE(tool.window().line().state(), LineSession::State::Opening);
        QVERIFY(!tool.find<QPushButton>("btnOpenCom")->isEnabled());
        QVERIFY(tool.find<QPushButton>("btnCloseCom")->isEnabled());
        QVERIFY2(group->title().contains(QStringLiteral("正在连接")), qPrintable(group->title()));
        QVERIFY(group->toolTip().contains(server.url()));
        // Typing goes on meanwhile.
        auto* edit = tool.find<QLineEdit>("edtSelfData");
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("0102"));
        QCOMPARE(edit->text(), QStringLiteral("0102"));
        QVERIFY(QTest::qWaitFor([&] { return tool.window().sender().PortIsOpen(); }, 15000));
        const qint64 longest = gaps.longestMs();
        QVERIFY2(longest <= 100,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(longest)));
        QCOMPARE(group->title(), QStringLiteral("串口设置"));
        QVERIFY(!tool.find<QPushButton>("btnOpenCom")->isEnabled());
        QVERIFY(tool.notices().notices.isEmpty());
        QVERIFY(tool.notices().errors.isEmpty());
        tool.click("btnGledOn");
        QVERIFY(QTest::qWaitFor([&] { return server.events().size() == 1; }, 5000));
        QCOMPARE(server.events()[0].text, QStringLiteral("12 light green"));
        // Opened once, the server's URL is in the list, which is wide enough to show it.
        QVERIFY(ItemsOf(*group->cbbSelCom).contains(server.url()));
        QVERIFY(group->cbbSelCom->view()->minimumWidth() >=
                group->cbbSelCom->fontMetrics().horizontalAdvance(server.url()));
    }

    // A server that never answers: the error box names HOST:PORT and what went unanswered,
    // the window live meanwhile; the monitor has the attempt's row.
    void serverNeverAnswers() {
        ScriptedServer::Script script;
        script.silent = true;
        ScriptedServer server(script);
        WindowFixture tool;
        tool.window().grpCom1->cbbSelCom->setEditText(server.url());
        GapWatch gaps;
        tool.click("btnOpenCom");
        QVERIFY(QTest::qWaitFor([&] { return !tool.notices().errors.isEmpty(); }, 20000));
        const qint64 longest = gaps.longestMs();
        QVERIFY2(longest <= 100,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(longest)));
        const QString error = tool.notices().errors.first();
        QVERIFY2(error.startsWith(QString::fromLatin1(CommErrorText::OpenFailed) +
                                  QLatin1Char('\n') + server.hostPort()),
                 qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("COM Port Control option within 5 s")),
                 qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("没有应答")), qPrintable(error));
        QVERIFY(tool.find<QPushButton>("btnOpenCom")->isEnabled());
        QVERIFY(!tool.find<QPushButton>("btnCloseCom")->isEnabled());
        const QStringList rows = EventRows(tool.window());
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows[0].startsWith(QStringLiteral("打开串口 ") + server.url() +
                                    QStringLiteral(": not opened: ")),
                 qPrintable(rows[0]));
    }
};

QTEST_MAIN(TestE2eNetworkOpen)
#include "tst_e2e_network_open.moc"
