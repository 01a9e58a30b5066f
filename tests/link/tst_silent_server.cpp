/*
 * Checks that a link whose server goes silent reports the loss on its own within 15 s, for two
 * modes (rfc2217 and socket) and two activities (idle and sending). The test slot starts this same
 * executable four times at once through an unsharing wrapper. Each child runs the silent-server
 * scenario, and the slot checks each child's single report line. main picks the role: a marker
 * argument plus two values runs the scenario, and anything else runs the Qt tests.
 */
#include "support/Unshared.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cstring>
#include <memory>
#include <vector>

// A server that stops answering (a cable cut, a NAT that forgot the connection) sends no
// word: the line finds out by itself, idle or sending, within 15 s.
class TestSilentServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void silentServerIsALoss() {
        QString why;
        // An empty result means the wrapper cannot be used here, with the reason in why, so the
        // test is skipped rather than failed.
        const QString unshare = unshared::unshareProgram(&why);
        if (unshare.isEmpty())
            QSKIP(qPrintable(why));
        const QList<QStringList> runs{{QStringLiteral("rfc2217"), QStringLiteral("idle")},
                                      {QStringLiteral("rfc2217"), QStringLiteral("sending")},
                                      {QStringLiteral("socket"), QStringLiteral("idle")},
                                      {QStringLiteral("socket"), QStringLiteral("sending")}};
        // All at once: each waits for the system's own timers.
        std::vector<std::unique_ptr<QProcess>> processes;
        // Each child re-runs this executable with the marker and the run's two values, which makes
        // main take the scenario branch instead of the tests.
        for (const QStringList& run : runs) {
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->start(
                unshare,
                unshared::wrap(QCoreApplication::applicationFilePath(),
                               QStringList{QString::fromLatin1(unshared::SilentServerArg)} + run));
        }
        // The trimmed output must be exactly one line: capture 1 is the elapsed milliseconds and
        // capture 2 is the reason.
        static const QRegularExpression lost(QStringLiteral("^lost after (\\d+) ms: (.*)$"));
        for (std::size_t i = 0; i < processes.size(); ++i) {
            QProcess& p = *processes[i];
            const QString name = runs[int(i)].join(QLatin1Char(' '));
            // The waits run one after another, but the children were all started together, so
            // later waits usually find their child already done.
            QVERIFY2(p.waitForFinished(90000), qPrintable(name));
            const QString out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
            QVERIFY2(p.exitCode() == 0,
                     qPrintable(name + QStringLiteral(": ") + out +
                                QString::fromLocal8Bit(p.readAllStandardError())));
            const QRegularExpressionMatch m = lost.match(out);
            QVERIFY2(m.hasMatch(), qPrintable(out));
            // This is the 15 s limit from the class comment. For example, "lost after 9000 ms:
            // ..." passes and 15000 fails.
            QVERIFY2(m.captured(1).toLongLong() < 15000,
                     qPrintable(name + QStringLiteral(": ") + out));
            QVERIFY2(m.captured(2).startsWith(QStringLiteral("no answer from the server")),
                     qPrintable(name + QStringLiteral(": ") + out));
            qInfo("%s: %s", qPrintable(name), qPrintable(out));
        }
    }
};

int main(int argc, char** argv) {
    // Exactly four arguments are expected: the program path, the marker and the run's two values.
    // runSilentServer's return becomes the child's exit code, which the test requires to be 0.
    if (argc == 4 && std::strcmp(argv[1], unshared::SilentServerArg) == 0) {
        QCoreApplication app(argc, argv);
        return unshared::runSilentServer(QString::fromLocal8Bit(argv[2]),
                                         QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    TestSilentServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_silent_server.moc"
