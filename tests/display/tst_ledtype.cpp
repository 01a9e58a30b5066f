/*
 * Checks the display type and interface radio buttons, the rules that tie them together, and the
 * colour swatches used in full-colour mode. Fixture plugs a FakeColorDialog into the window
 * through WindowSeams, so a swatch click opens no real dialog and each test queues the answers the
 * dialog returns. The type radio button decides which controls are enabled: the colour boxes in
 * single or dual colour, the swatches in full colour. The last test checks that none of these
 * choices changes the line frames that are sent.
 */
#include "display/ColorDialog.h"
#include "display/ColorSwatch.h"
#include "support/WindowFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QTest>

#include <optional>

namespace {

// Answers the colour dialog as queued (cancel once the queue is empty), noting where it opened.
class FakeColorDialog : public ColorDialog {
public:
    // Every call is recorded with its initial colour, even when it returns a cancel.
    std::optional<QColor> run(const QColor& initial) override {
        openedAt << initial;
        // A queued std::nullopt also counts as a cancel, so a test can cancel in the middle of a
        // sequence.
        return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }
    QList<QColor> openedAt;
    QList<std::optional<QColor>> answers;
};

// Index i in these arrays belongs to line i + 1.
const char* const ColorBoxes[] = {"cbbLine1Color", "cbbLine2Color", "cbbLine3Color",
                                  "cbbLine4Color"};
const char* const Swatches[] = {"lblMultiColor1", "lblSelMultiColor2", "lblMultiColor3",
                                "lblMultiColor4"};
// The colour each swatch starts with, whether it is enabled or not.
const QColor StartColors[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255),
                              QColor(255, 0, 255)};
const QString Interface75 = QStringLiteral("75接口对应的屏为炫彩屏！");

// The colour actually drawn in the middle of the swatch.
QColor drawnColor(QWidget* swatch) {
    // grab renders the widget as it is shown, so the centre pixel is the colour that was painted,
    // not the colour that was stored.
    const QImage image = swatch->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

struct Fixture {
    // dialog is declared before f, so it is built first and destroyed last, and the pointer in
    // WindowSeams stays valid for the whole life of the window.
    FakeColorDialog dialog;
    WindowFixture f{WindowSeams{.colorDialog = &dialog}};

    QRadioButton* radio(const char* name) { return f.find<QRadioButton>(name); }
    ColorSwatch* swatch(int i) { return f.find<ColorSwatch>(Swatches[i]); }
    // Clicks the middle of the swatch; a disabled swatch does not react, as
    // disabledSwatchOpensNoDialog shows.
    void clickSwatch(int i) { QTest::mouseClick(swatch(i), Qt::LeftButton); }
};

} // namespace

// Display type, interface and the colour swatches.
class TestLedType : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One operator action from a state the setup clicks reach; the rules keep 75 with full colour.
    void stateRules_data() {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("select");
        QTest::addColumn<bool>("fullColour");
        QTest::addColumn<bool>("interface75");
        QTest::addColumn<int>("messages");
        const QStringList start;
        const QStringList full08{QStringLiteral("rbXuanCai")};
        const QStringList full75{QStringLiteral("rbXuanCai"), QStringLiteral("rb75")};
        QTest::newRow("炫彩 from single/dual 08") << start << "rbXuanCai" << true << false << 0;
        QTest::newRow("单/双色 from full colour 08") << full08 << "rbPuTong" << false << false << 0;
        // Choosing single or dual colour also moves the interface from 75 back to 08.
        QTest::newRow("单/双色 from full colour 75") << full75 << "rbPuTong" << false << false << 0;
        // Only this change shows the 75 notice, because 75 forces full colour and full colour was
        // not on before.
        QTest::newRow("75接口 from single/dual 08") << start << "rb75" << true << true << 1;
        // Full colour is already on, so 75 comes with no notice.
        QTest::newRow("75接口 from full colour 08") << full08 << "rb75" << true << true << 0;
        // Leaving 75 for 08 keeps full colour on.
        QTest::newRow("08接口 from full colour 75") << full75 << "rb08" << true << false << 0;
        QTest::newRow("单/双色 again") << start << "rbPuTong" << false << false << 0;
        QTest::newRow("08接口 again") << start << "rb08" << false << false << 0;
        QTest::newRow("炫彩 again") << full75 << "rbXuanCai" << true << true << 0;
        QTest::newRow("75接口 again") << full75 << "rb75" << true << true << 0;
        // The setup's rb75 click already showed its notice, which was then cleared, and the repeat
        // click adds none.
        QTest::newRow("75接口 again, reached from single/dual")
            << QStringList{QStringLiteral("rb75")} << "rb75" << true << true << 0;
    }
    void stateRules() {
        QFETCH(QStringList, setup);
        QFETCH(QString, select);
        QFETCH(bool, fullColour);
        QFETCH(bool, interface75);
        QFETCH(int, messages);
        Fixture x;
        for (const QString& name : setup)
            x.f.click(name.toLatin1().constData());
        // Notices from the setup clicks are dropped, so only the selected action is counted.
        x.f.notices().clear();

        x.f.click(select.toLatin1().constData());
        QCOMPARE(x.radio("rbPuTong")->isChecked(), !fullColour);
        QCOMPARE(x.radio("rbXuanCai")->isChecked(), fullColour);
        QCOMPARE(x.radio("rb08")->isChecked(), !interface75);
        QCOMPARE(x.radio("rb75")->isChecked(), interface75);
        for (int i = 0; i < 4; ++i) {
            // The colour boxes are enabled exactly in single or dual colour, and the swatches
            // exactly in full colour.
            QCOMPARE(x.f.find<QComboBox>(ColorBoxes[i])->isEnabled(), !fullColour);
            QCOMPARE(x.swatch(i)->isEnabled(), fullColour);
        }
        QCOMPARE(x.f.notices().notices.size(), messages);
        if (messages)
            QCOMPARE(x.f.notices().notices[0],
                     qMakePair(Interface75, QStringLiteral("温馨提示：")));
        QVERIFY(x.f.notices().errors.isEmpty());
    }

    void startState() {
        Fixture x;
        QVERIFY(x.radio("rbPuTong")->isChecked());
        QVERIFY(x.radio("rb08")->isChecked());
        for (int i = 0; i < 4; ++i) {
            QVERIFY(x.f.find<QComboBox>(ColorBoxes[i])->isEnabled());
            QVERIFY(!x.swatch(i)->isEnabled());
        }
    }

    // Whatever selects 75: the switch to full colour is made before the message shows.
    void interface75SelectedAnyWay_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("mouse") << "mouse";
        QTest::newRow("arrow key from 08") << "key";
        QTest::newRow("set by the program") << "set";
    }
    void interface75SelectedAnyWay() {
        QFETCH(QString, how);
        Fixture x;
        // The value -1 means rbXuanCai never toggled and -2 means it toggled off. Any other value
        // is the notice count at the moment full colour came on.
        int noticesAtSwitch = -1;
        connect(x.radio("rbXuanCai"), &QRadioButton::toggled, this,
                [&](bool on) { noticesAtSwitch = on ? int(x.f.notices().notices.size()) : -2; });
        if (how == QLatin1String("mouse")) {
            x.f.click("rb75");
        } else if (how == QLatin1String("key")) {
            x.radio("rb08")->setFocus();
            // In a group of auto-exclusive radio buttons, the right arrow moves to the next button
            // and checks it, which here is rb75.
            QTest::keyClick(x.radio("rb08"), Qt::Key_Right);
        } else {
            // setChecked sends no click, yet the rules must still apply.
            x.radio("rb75")->setChecked(true);
        }
        QVERIFY(x.radio("rb75")->isChecked());
        QVERIFY(x.radio("rbXuanCai")->isChecked());
        QVERIFY(!x.f.find<QComboBox>("cbbLine3Color")->isEnabled());
        QVERIFY(x.swatch(2)->isEnabled());
        // A count of zero at the switch means full colour came on before the message was shown.
        QCOMPARE(noticesAtSwitch, 0);
        QCOMPARE(x.f.notices().count(Interface75), 1);
        QCOMPARE(x.f.notices().notices.size(), 1);
    }

    void swatchesAtStart() {
        Fixture x;
        for (int i = 0; i < 4; ++i) {
            ColorSwatch* s = x.swatch(i);
            // The text is eighteen blanks and names no colour.
            QCOMPARE(s->text(), QString(18, QLatin1Char(' ')));
            QCOMPARE(drawnColor(s), StartColors[i]); // disabled, and drawn the same
        }
        // Once enabled, the swatches still show the same colours.
        x.f.click("rbXuanCai");
        for (int i = 0; i < 4; ++i)
            QCOMPARE(drawnColor(x.swatch(i)), StartColors[i]);
    }

    void disabledSwatchOpensNoDialog() {
        Fixture x;
        // The swatches start disabled, so these clicks reach nothing.
        for (int i = 0; i < 4; ++i)
            x.clickSwatch(i);
        QVERIFY(x.dialog.openedAt.isEmpty());

        x.f.click("rbXuanCai");
        x.clickSwatch(0);
        QCOMPARE(x.dialog.openedAt.size(), 1);

        x.f.click("rbPuTong");
        x.clickSwatch(0);
        // Back in single or dual colour the swatch is disabled again, so the count stays at 1.
        QCOMPARE(x.dialog.openedAt.size(), 1);
    }

    // A click paints only the swatch clicked.
    void eachSwatchTakesItsPick_data() {
        QTest::addColumn<int>("swatch");
        for (int i = 0; i < 4; ++i)
            QTest::newRow(Swatches[i]) << i;
    }
    void eachSwatchTakesItsPick() {
        QFETCH(int, swatch);
        Fixture x;
        x.f.click("rbXuanCai");
        const QColor picked(200, 180, 20);
        x.dialog.answers << picked;
        x.clickSwatch(swatch);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(drawnColor(x.swatch(i)), i == swatch ? picked : StartColors[i]);
    }

    // The one dialog opens at the colour last confirmed in it, black at first.
    void dialogOpensAtTheLastConfirmedColour() {
        Fixture x;
        x.f.click("rbXuanCai");
        const QColor blue(0, 0, 255), green(0, 128, 0);
        x.dialog.answers << blue << std::nullopt << green;
        x.clickSwatch(1);
        x.clickSwatch(3); // cancelled
        x.clickSwatch(0);
        x.clickSwatch(2); // cancelled: no answers left
        // Traced: swatch 1 opens at black and takes blue. Swatch 3 opens at blue and is cancelled.
        // Swatch 0 still opens at blue and takes green. Swatch 2 opens at green and finds no
        // answer left.
        QCOMPARE(x.dialog.openedAt, (QList<QColor>{Qt::black, blue, blue, green}));
        // Confirmed picks are read through color(), while the cancelled swatches are checked by
        // their drawn pixel.
        QCOMPARE(x.swatch(1)->color(), blue);
        QCOMPARE(drawnColor(x.swatch(3)), StartColors[3]);
        QCOMPARE(x.swatch(0)->color(), green);
        QCOMPARE(drawnColor(x.swatch(2)), StartColors[2]);
    }

    // Nothing chosen here reaches the board: a disabled colour box is still read and sent.
    void lineFramesDoNotDependOnTheType() {
        Fixture x;
        // The port must be open for the clicks to send anything.
        QVERIFY(x.f.openPort());
        // Index 1 of the colour items is 绿.
        x.f.find<QComboBox>("cbbLine2Color")->setCurrentIndex(1);
        x.f.find<QComboBox>("cbbLine4Color")->setEditText(QStringLiteral("蓝"));
        const char* buttons[] = {"btnSetAd",       "btnCancelAd",         "btnLinShiMesg",
                                 "btnLinShiMesg2", "btnLinShiMsgNoColor", "btnCancelLinShiText"};
        // Collects what each of the six buttons sends, in order, into one byte string.
        const auto pressAll = [&] {
            QByteArray bytes;
            for (const char* b : buttons) {
                x.f.click(b);
                bytes += x.f.received();
            }
            return bytes;
        };
        const QByteArray before = pressAll();
        QVERIFY(before.contains(QByteArrayView("\x02\x02\x00", 3))); // line 2 green went out

        x.dialog.answers << QColor(Qt::yellow);
        // Choosing 75 turns on full colour and disables the colour boxes, and then a swatch takes
        // yellow. The frames must still carry the colours from the boxes.
        x.f.click("rb75");
        x.clickSwatch(1);
        QVERIFY(!x.f.find<QComboBox>("cbbLine2Color")->isEnabled());
        QCOMPARE(pressAll(), before);

        // Going back to single or dual colour also moves the interface back to 08, and the frames
        // stay as they were.
        x.f.click("rbPuTong");
        QCOMPARE(pressAll(), before);
        // Only the rb75 click showed a notice; neither the swatch pick nor the switch back added
        // one.
        QCOMPARE(x.f.notices().notices.size(), 1); // the 75 message alone
    }
};

QTEST_MAIN(TestLedType)
#include "tst_ledtype.moc"
