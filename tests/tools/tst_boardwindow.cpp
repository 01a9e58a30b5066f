#include "BoardFrames.h"
#include "board/app/BoardWindow.h"
#include "board/app/LedPanel.h"
#include "board/io/BoardSession.h"
#include "board/io/PtyPort.h"

#include <QLabel>
#include <QProgressBar>
#include <QSerialPort>
#include <QTest>

#include <memory>
#include <tuple>

using boardtest::command;
using boardtest::hex;
using namespace vboard;
using namespace protocol;

namespace {

// Bright pixels of a lit green or red dot or lamp; dark dots, unlit lamps and the edges of
// dots blended into black are neither.
bool isGreen(QRgb c) {
    return qGreen(c) > 180 && qRed(c) < 120 && qBlue(c) < 120;
}
bool isRed(QRgb c) {
    return qRed(c) > 180 && qGreen(c) < 120 && qBlue(c) < 120;
}

struct Tally {
    int green = 0;
    int red = 0;
};

// The green and red pixels of an image, in its top and bottom halves or its left and right.
std::pair<Tally, Tally> halves(const QImage& image, Qt::Orientation split) {
    std::pair<Tally, Tally> t;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool first =
                split == Qt::Vertical ? y < image.height() / 2 : x < image.width() / 2;
            Tally& half = first ? t.first : t.second;
            const QRgb c = image.pixel(x, y);
            half.green += isGreen(c);
            half.red += isRed(c);
        }
    return t;
}

} // namespace

// The board's window on a real pty, offscreen: frames written to the pty as the tool writes
// them change what the panel, the lights and the volume show.
class TestBoardWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsWhatTheFramesSet() {
        QString error;
        const std::unique_ptr<PtyPort> port = PtyPort::open(&error);
        QVERIFY2(port, qPrintable(error));
        BoardSession session(port.get(), ReplyPolicy());
        BoardWindow window(&session, port->portName());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto* panel = window.findChild<LedPanel*>(QStringLiteral("panel"));
        auto* lights = window.findChild<QWidget*>(QStringLiteral("lights"));
        auto* volume = window.findChild<QProgressBar*>(QStringLiteral("volume"));
        auto* line1 = window.findChild<QLabel*>(QStringLiteral("line1"));
        QVERIFY(panel && lights && volume && line1);

        // Before any frame: every dot dark, no lamp lit, no volume.
        auto [top, bottom] = halves(panel->grab().toImage(), Qt::Vertical);
        QCOMPARE(top.green + top.red + bottom.green + bottom.red, 0);
        auto [left, right] = halves(lights->grab().toImage(), Qt::Horizontal);
        QCOMPARE(left.green + right.red, 0);
        QCOMPARE(volume->text(), QStringLiteral("not set"));

        QSerialPort tool;
        tool.setPortName(port->portName());
        tool.setBaudRate(9600);
        QVERIFY2(tool.open(QIODevice::ReadWrite), qPrintable(tool.errorString()));
        // Line 1 green and line 3 red: each line's dots take their own line's colour.
        tool.write(command("25", "010200" + hex(QStringLiteral("AB12"))) +
                   command("25", "030100" + hex(QStringLiteral("CD34"))) + command("12", "01") +
                   command("F0", "05"));
        QVERIFY(tool.waitForBytesWritten(1000));
        QTRY_COMPARE(session.state().volume, 5);

        // Line 1 lies in the panel's top half, line 3 in its bottom half.
        std::tie(top, bottom) = halves(panel->grab().toImage(), Qt::Vertical);
        QVERIFY2(top.green > 0 && top.red == 0,
                 qPrintable(QStringLiteral("top: %1 green, %2 red").arg(top.green).arg(top.red)));
        QVERIFY2(bottom.red > 0 && bottom.green == 0,
                 qPrintable(
                     QStringLiteral("bottom: %1 green, %2 red").arg(bottom.green).arg(bottom.red)));
        QVERIFY2(line1->text().contains(QLatin1String("ad green")), qPrintable(line1->text()));

        // The green lamp at the left lit, the red one at the right dark.
        std::tie(left, right) = halves(lights->grab().toImage(), Qt::Horizontal);
        QVERIFY(left.green > 0);
        QCOMPARE(right.red, 0);
        QCOMPARE(volume->text(), QStringLiteral("5 of 10"));

        tool.write(command("12", "00"));
        QVERIFY(tool.waitForBytesWritten(1000));
        QTRY_VERIFY(session.state().light == Light::Red);
        std::tie(left, right) = halves(lights->grab().toImage(), Qt::Horizontal);
        QCOMPARE(left.green, 0);
        QVERIFY(right.red > 0);
    }
};

QTEST_MAIN(TestBoardWindow)
#include "tst_boardwindow.moc"
