/*
 * Drives the control window through WindowFixture. Each test finds controls by object name, types
 * into them or clicks them, presses a button, and then reads the bytes that reached the pty, the
 * log lines and the notices and errors shown. Each test builds its own fixture, opens the port
 * when something must be sent, and passes a FixedClock through WindowSeams when a fixed moment
 * matters. Expected frames are either worked hex strings matching the data tests' rows, or frameOf
 * results built with BuildCommandFrame. The tests also pin the starting texts and ranges, the
 * refusals, the closed-port reminder and how the controls fit their groups.
 */
#include "control/ControlData.h"
#include "link/CommandFrame.h"
#include "link/HexText.h"
#include "support/FixedClock.h"
#include "support/Hex.h"
#include "support/WindowFixture.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QTest>

namespace {

// Control name and what the operator puts in: typed text, or "" to pick a radio button.
struct Input {
    // The const char* form decodes UTF-8 so Chinese entries can be written as literals; the
    // QString form takes built text such as a run of 255 letters.
    Input(const char* n, const char* t)
        : name(n)
        , text(QString::fromUtf8(t)) {}
    Input(const char* n, QString t)
        : name(n)
        , text(std::move(t)) {}
    QByteArray name;
    QString text;
};
using Inputs = QList<Input>;

// Inputs are entered in order, so a later entry can change what an earlier one did, such as
// picking another radio button.
void enter(WindowFixture& f, const Inputs& inputs) {
    for (const auto& [name, text] : inputs) {
        auto* w = f.find<QWidget>(name.constData());
        // A missing control fails the test and returns from enter, leaving the remaining inputs
        // unentered.
        QVERIFY2(w, name.constData());
        // Spin boxes are typed into key by key after the old text is selected, so the spin box's
        // own input checks apply; typing 9 into the line spin box expects the same frame as 4.
        if (auto* spin = qobject_cast<QSpinBox*>(w)) {
            spin->setFocus();
            spin->selectAll();
            QTest::keyClicks(spin, text);
        } else if (auto* box = qobject_cast<QComboBox*>(w)) {
            // The combo box's edit text is set instead of an item being picked, so text outside
            // the list can be entered.
            box->setEditText(text);
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            edit->setText(text);
        } else {
            // Any other control is clicked, and its text is ignored.
            f.click(name.constData());
        }
    }
}

QByteArray frameOf(const char* code, const char* spacedData) {
    // The data is turned into upper-case hex text to match what the data builders produce.
    return HexTextToBytes(BuildCommandFrame(code, hexBytes(spacedData).toHex().toUpper()));
}

// Notice text and caption expected whenever a control is used while the port is closed.
const QPair<QString, QString> PleaseOpenPort{QStringLiteral("请打开串口！"),
                                             QStringLiteral("温馨提示：")};

} // namespace

// Declared so Inputs can be a test data column.
Q_DECLARE_METATYPE(Input)

// The general settings and voice groups, driven through the window onto a pty.
class TestControlWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Checks the window as it opens, with no port and no input.
    void startState() {
        WindowFixture f;
        struct Text {
            const char* name;
            const char* text;
        };
        const Text texts[] = {
            {"btnSetTime", "更新时间"},
            {"btnGledOn", "亮绿灯"},
            {"btnRledOn", "亮红灯"},
            {"btnShowInfo", "查询版本"},
            {"btnShowTime", "查询时间"},
            {"lblTimeLine", "时间显示行号与颜色："},
            {"cbbTimeColor", "红"},
            {"btnSetTimeMode", "设置"},
            {"lblLedMode", "极性:"},
            {"rbGongYin", "恒流"},
            {"rbGongYang", "恒压"},
            {"btnSetVol", "设置音量"},
            {"lblPlateNo", "车牌号码："},
            {"edtPlateNo", "粤B12345"},
            {"lblPromptVoice", "提示音："},
            {"cbbPromptVoice", "欢迎光临"},
            {"rb2", "自定义指令播放(10进制)"},
            {"edtVoiceNo", "1"},
            {"rb3", "多条语音连续播放"},
            {"lblCong", "从"},
            {"lblDao", "到"},
            {"rb1", "播放提示音"},
            {"btnPlayVoice", "播放"},
        };
        for (const Text& t : texts) {
            auto* w = f.find<QWidget>(t.name);
            QVERIFY2(w, t.name);
            QString shown;
            // Buttons of any kind, labels, line edits and combo boxes are read by their shown
            // text; any other widget leaves the text empty, which fails the compare.
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                shown = b->text();
            else if (auto* l = qobject_cast<QLabel*>(w))
                shown = l->text();
            else if (auto* e = qobject_cast<QLineEdit*>(w))
                shown = e->text();
            else if (auto* c = qobject_cast<QComboBox*>(w))
                shown = c->currentText();
            QCOMPARE(shown, QString::fromUtf8(t.text));
        }
        QCOMPARE(f.find<QComboBox>("cbbTimeColor")->count(), 3);
        QCOMPARE(f.find<QComboBox>("cbbPromptVoice")->count(), 10);

        struct Spin {
            const char* name;
            int minimum, maximum, value;
        };
        for (const Spin& s : {Spin{"seTimeLine", 0, 4, 1}, Spin{"seVol", 0, 10, 10},
                              Spin{"seVoiceNo1", 1, 119, 1}, Spin{"seVoiceNo2", 1, 119, 10}}) {
            auto* spin = f.find<QSpinBox>(s.name);
            QVERIFY2(spin, s.name);
            QCOMPARE(spin->minimum(), s.minimum);
            QCOMPARE(spin->maximum(), s.maximum);
            QCOMPARE(spin->value(), s.value);
        }
        // Neither drive mode is checked at the start. Of the voice ways, only rb1, the plate and
        // prompt way, is checked.
        QVERIFY(!f.find<QRadioButton>("rbGongYin")->isChecked());
        QVERIFY(!f.find<QRadioButton>("rbGongYang")->isChecked());
        QVERIFY(f.find<QRadioButton>("rb1")->isChecked());
        QVERIFY(!f.find<QRadioButton>("rb2")->isChecked());
        QVERIFY(!f.find<QRadioButton>("rb3")->isChecked());
    }

    void sends_data() {
        QTest::addColumn<Inputs>("inputs");
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QByteArray>("frame");
        auto row = [](const char* tag, const Inputs& inputs, const char* button,
                      const QByteArray& frame) {
            QTest::newRow(tag) << inputs << QByteArray(button) << frame;
        };
        // worked is hexBytes itself, named to mark frames copied from the data tests' worked rows.
        auto worked = hexBytes;
        // This row expects the frame for 2024-05-17 13:45:09, so it relies on the FixedClock's
        // starting moment.
        row("update time", {}, "btnSetTime",
            worked("AA 55 03 64 00 10 00 06 18 05 11 0D 2D 09 02 FA AF"));
        row("query time", {}, "btnShowTime", worked("AA 55 03 64 00 07 00 00 18 90 AF"));
        row("time line, start values", {}, "btnSetTimeMode",
            worked("AA 55 03 64 00 F6 00 02 01 01 39 A5 AF"));
        row("time line 4 yellow", {{"seTimeLine", "4"}, {"cbbTimeColor", "黄"}}, "btnSetTimeMode",
            worked("AA 55 03 64 00 F6 00 02 04 03 35 04 AF"));
        row("time line typed above 4", {{"seTimeLine", "9"}, {"cbbTimeColor", "黄"}},
            "btnSetTimeMode", worked("AA 55 03 64 00 F6 00 02 04 03 35 04 AF"));
        row("time line 0, colour not listed", {{"seTimeLine", "0"}, {"cbbTimeColor", "blue"}},
            "btnSetTimeMode", frameOf("F6", "00 00"));
        row("green light", {}, "btnGledOn", worked("AA 55 03 64 00 12 00 01 01 95 4A AF"));
        row("red light", {}, "btnRledOn", worked("AA 55 03 64 00 12 00 01 00 55 1B AF"));
        row("version", {}, "btnShowInfo", worked("AA 55 03 64 00 01 00 00 18 18 AF"));
        row("volume, start value", {}, "btnSetVol", worked("AA 55 03 64 00 F0 00 01 0A D5 2C AF"));
        row("volume 0", {{"seVol", "0"}}, "btnSetVol",
            worked("AA 55 03 64 00 F0 00 01 00 D7 0C AF"));
        row("volume 5", {{"seVol", "5"}}, "btnSetVol", frameOf("F0", "05"));
        row("voice, start values", {}, "btnPlayVoice",
            worked("AA 55 03 64 00 22 00 09 D4 C1 42 31 32 33 34 35 01 EC 6E AF"));
        row("voice, car park full", {{"cbbPromptVoice", "车位已满"}}, "btnPlayVoice",
            frameOf("22", "D4 C1 42 31 32 33 34 35 0A"));
        row("voice code, start text", {{"rb2", ""}}, "btnPlayVoice",
            worked("AA 55 03 64 00 22 00 01 01 65 4F AF"));
        row("voice code 100", {{"rb2", ""}, {"edtVoiceNo", "100"}}, "btnPlayVoice",
            worked("AA 55 03 64 00 22 00 01 64 7A 5F AF"));
        row("voice run, start values", {{"rb3", ""}}, "btnPlayVoice",
            worked("AA 55 03 64 00 22 00 0A 01 02 03 04 05 06 07 08 09 0A 0F 00 AF"));
        row("voice run 10 to 1", {{"rb3", ""}, {"seVoiceNo1", "10"}, {"seVoiceNo2", "1"}},
            "btnPlayVoice", worked("AA 55 03 64 00 22 00 00 DF DD AF"));
        // The end typed as 500 comes out as 119, so the codes sent are 118 and 119.
        row("voice run, typed above 119",
            {{"rb3", ""}, {"seVoiceNo1", "118"}, {"seVoiceNo2", "500"}}, "btnPlayVoice",
            frameOf("22", "76 77"));
        // Every way gets an entry, but rb1 is checked last, so only the plate and prompt are read,
        // and the bad code text raises nothing.
        row("only the checked way is read",
            {{"rb2", ""},
             {"edtVoiceNo", "abc"},
             {"rb3", ""},
             {"seVoiceNo1", "5"},
             {"seVoiceNo2", "5"},
             {"rb1", ""},
             {"edtPlateNo", "A"}},
            "btnPlayVoice", frameOf("22", "41 01"));
    }
    void sends() {
        QFETCH(Inputs, inputs);
        QFETCH(QByteArray, button);
        QFETCH(QByteArray, frame);
        FixedClock clock;
        // The fixed clock makes the update-time frame repeatable.
        WindowFixture f(WindowSeams{.clock = &clock});
        QVERIFY(f.openPort());
        enter(f, inputs);
        f.click(button.constData());
        QCOMPARE(spacedHex(f.received()), spacedHex(frame));
        // Each press writes exactly one log line, which ends in the sent frame as upper-case hex.
        QCOMPARE(f.logLines().size(), 1);
        QVERIFY(f.logLines()[0].endsWith(QString::fromLatin1(frame.toHex().toUpper())));
        QVERIFY(f.notices().notices.isEmpty());
        QVERIFY(f.notices().errors.isEmpty());
    }

    // Opening the port reads no clock. Each update-time press reads it once and sends that moment,
    // so a moment changed between presses shows in the second frame.
    void eachPressReadsTheClockOnce() {
        FixedClock clock;
        WindowFixture f(WindowSeams{.clock = &clock});
        QVERIFY(f.openPort());
        QCOMPARE(clock.readings, 0);
        f.click("btnSetTime");
        QCOMPARE(spacedHex(f.received()),
                 QByteArray("AA 55 03 64 00 10 00 06 18 05 11 0D 2D 09 02 FA AF"));
        clock.moment = QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59));
        f.click("btnSetTime");
        QCOMPARE(spacedHex(f.received()),
                 QByteArray("AA 55 03 64 00 10 00 06 19 0C 1F 17 3B 3B A5 5F AF"));
        QCOMPARE(clock.readings, 2);
    }

    // The test treats received() as the bytes that arrived since the previous call, so each check
    // sees only the latest clicks.
    void driveModeSendsOncePerChange() {
        WindowFixture f;
        QVERIFY(f.openPort());
        const QByteArray current = hexBytes("AA 55 03 64 00 F5 00 01 00 82 0C AF");
        const QByteArray voltage = hexBytes("AA 55 03 64 00 F5 00 01 01 42 5D AF");
        QVERIFY(f.received().isEmpty());

        f.click("rbGongYin");
        QCOMPARE(spacedHex(f.received()), spacedHex(current));
        f.click("rbGongYang");
        QCOMPARE(spacedHex(f.received()), spacedHex(voltage));
        // Clicking the button that is already checked sends nothing and keeps the choice.
        f.click("rbGongYang");
        QVERIFY(f.received().isEmpty());
        QVERIFY(f.find<QRadioButton>("rbGongYang")->isChecked());
        QVERIFY(!f.find<QRadioButton>("rbGongYin")->isChecked());
        // Switching back sends once and the repeated click adds nothing, which makes three log
        // lines in all.
        f.click("rbGongYin");
        f.click("rbGongYin");
        QCOMPARE(spacedHex(f.received()), spacedHex(current));
        QCOMPARE(f.logLines().size(), 3);

        // The voice ways are a choice of their own: picking one leaves the drive mode alone.
        f.click("rb3");
        QVERIFY(f.find<QRadioButton>("rbGongYin")->isChecked());
        QVERIFY(f.received().isEmpty());
    }

    // Each row holds the inputs, the expected notice text and caption, and the expected error
    // text; empty text means nothing of that kind is expected.
    void refusals_data() {
        QTest::addColumn<Inputs>("inputs");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("error");
        const QString hint = QStringLiteral("提示");
        QTest::newRow("prompt not in the list")
            << Inputs{{"cbbPromptVoice", "欢迎"}} << QStringLiteral("请选择提示音！") << hint
            << QString();
        // An empty plate shows nothing at all, even when the prompt is also unlisted.
        QTest::newRow("empty plate")
            << Inputs{{"edtPlateNo", ""}} << QString() << QString() << QString();
        QTest::newRow("empty plate, prompt not in the list")
            << Inputs{{"edtPlateNo", ""}, {"cbbPromptVoice", "x"}} << QString() << QString()
            << QString();
        // 255 letters plus the prompt code make 256 data bytes, one more than fits.
        QTest::newRow("plate beyond 254 bytes")
            << Inputs{{"edtPlateNo", QString(255, QLatin1Char('A'))}}
            << QStringLiteral("数据超过255字节，未发送！") << QStringLiteral("温馨提示：")
            << QString();
        // A code that is no number appears as an error carrying the conversion message, not as a
        // notice.
        QTest::newRow("code not a number")
            << Inputs{{"rb2", ""}, {"edtVoiceNo", "abc"}} << QString() << QString()
            << QStringLiteral("“abc”不是有效的整数！");
        QTest::newRow("code emptied") << Inputs{{"rb2", ""}, {"edtVoiceNo", ""}} << QString()
                                      << QString() << QStringLiteral("“”不是有效的整数！");
        QTest::newRow("code 256") << Inputs{{"rb2", ""}, {"edtVoiceNo", "256"}}
                                  << QStringLiteral("语音编号应为0到255！") << hint << QString();
        QTest::newRow("code -1") << Inputs{{"rb2", ""}, {"edtVoiceNo", "-1"}}
                                 << QStringLiteral("语音编号应为0到255！") << hint << QString();
    }
    void refusals() {
        QFETCH(Inputs, inputs);
        QFETCH(QString, notice);
        QFETCH(QString, caption);
        QFETCH(QString, error);
        WindowFixture f;
        QVERIFY(f.openPort());
        enter(f, inputs);
        f.click("btnPlayVoice");
        QVERIFY(f.received().isEmpty());
        QVERIFY(f.logLines().isEmpty());
        const auto expected = notice.isEmpty() ? QList<QPair<QString, QString>>{}
                                               : QList<QPair<QString, QString>>{{notice, caption}};
        QCOMPARE(f.notices().notices, expected);
        QCOMPARE(f.notices().errors, error.isEmpty() ? QStringList{} : QStringList{error});

        // The window goes on working: the next press with a good entry sends.
        f.notices().clear();
        // Both the plate way and the code way get good entries, so the press sends by whichever
        // way the row left checked.
        enter(f, {{"edtPlateNo", "A"}, {"cbbPromptVoice", "欢迎光临"}, {"edtVoiceNo", "7"}});
        f.click("btnPlayVoice");
        QVERIFY(!f.received().isEmpty());
        QVERIFY(f.notices().notices.isEmpty());
    }

    void longestPlateGoesOut() {
        WindowFixture f;
        QVERIFY(f.openPort());
        // 127 Chinese characters of two bytes each, then the code: 255 data bytes.
        enter(f, {{"edtPlateNo", QString(127, QChar(0x7CA4))}});
        f.click("btnPlayVoice");
        const QByteArray line = f.received();
        // The frame adds 11 bytes around the data. From offset 5 come the command 22, then 00 FF
        // for the 255 data bytes, then the first character's two bytes.
        QCOMPARE(line.size(), 255 + 11);
        QCOMPARE(spacedHex(line.mid(5, 5)), QByteArray("22 00 FF D4 C1"));
        QVERIFY(f.notices().notices.isEmpty());
    }

    void portClosedShowsTheReminder_data() {
        QTest::addColumn<QByteArray>("control");
        // Every control that sends something, both drive-mode radio buttons included.
        for (const char* name :
             {"btnSetTime", "btnShowTime", "btnSetTimeMode", "btnGledOn", "btnRledOn",
              "btnShowInfo", "btnSetVol", "rbGongYin", "rbGongYang", "btnPlayVoice"})
            QTest::newRow(name) << QByteArray(name);
    }
    void portClosedShowsTheReminder() {
        QFETCH(QByteArray, control);
        FixedClock clock;
        WindowFixture f(WindowSeams{.clock = &clock});
        // The port is never opened, so each control must show only the reminder and send and log
        // nothing.
        f.click(control.constData());
        QCOMPARE(f.notices().notices, (QList<QPair<QString, QString>>{PleaseOpenPort}));
        QVERIFY(f.notices().errors.isEmpty());
        QVERIFY(f.logLines().isEmpty());
        QVERIFY(f.received().isEmpty());
        // For a radio button, the click still leaves it checked.
        if (auto* choice = f.find<QRadioButton>(control.constData()))
            QVERIFY(choice->isChecked()); // stays as picked though nothing went out
    }

    // Every control stands inside its group, clear of the others, with its whole text shown.
    void controlsFitTheirGroups() {
        WindowFixture f;
        for (const char* group : {"grpLedBoardSet", "grpPlayVoice"}) {
            auto* box = f.find<QGroupBox>(group);
            QVERIFY2(box, group);
            const QRect inside = box->contentsRect();
            const QList<QWidget*> controls =
                box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            // More than ten children guards against measuring the wrong group or an empty one.
            QVERIFY(controls.size() > 10);
            for (int i = 0; i < controls.size(); ++i) {
                QWidget* w = controls[i];
                const QByteArray name =
                    box->objectName().toLatin1() + "." + w->objectName().toLatin1();
                QVERIFY2(inside.contains(w->geometry()), name.constData());
                // Each pair of controls is compared once, each later one against the earlier.
                for (int j = i + 1; j < controls.size(); ++j)
                    QVERIFY2(!w->geometry().intersects(controls[j]->geometry()),
                             (name + " / " + controls[j]->objectName().toLatin1()).constData());

                const QFontMetrics fm(w->font());
                int needed = 0;
                int room = w->width();
                // Labels and radio buttons must hold their own size hint in width and height.
                if (qobject_cast<QLabel*>(w) || qobject_cast<QRadioButton*>(w)) {
                    needed = w->sizeHint().width();
                    QVERIFY2(w->sizeHint().height() <= w->height(), name.constData());
                } else if (auto* b = qobject_cast<QPushButton*>(w)) {
                    // A push button needs its text width plus 8.
                    needed = fm.horizontalAdvance(b->text()) + 8;
                } else if (auto* c = qobject_cast<QComboBox*>(w)) {
                    // A combo box is measured by its edit field as if editable and must hold its
                    // widest item plus 4.
                    QStyleOptionComboBox opt;
                    opt.initFrom(c);
                    opt.editable = true;
                    room = c->style()
                               ->subControlRect(QStyle::CC_ComboBox, &opt,
                                                QStyle::SC_ComboBoxEditField, c)
                               .width();
                    for (int k = 0; k < c->count(); ++k)
                        needed = qMax(needed, fm.horizontalAdvance(c->itemText(k)) + 4);
                } else if (auto* s = qobject_cast<QSpinBox*>(w)) {
                    // A spin box's inner line edit must hold the digits of its maximum plus 4.
                    room = s->findChild<QLineEdit*>()->width();
                    needed = fm.horizontalAdvance(QString::number(s->maximum())) + 4;
                } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
                    // A line edit needs its current text plus 8; any other widget needs nothing.
                    needed = fm.horizontalAdvance(e->text()) + 8;
                }
                QVERIFY2(needed <= room, (name + ": needs " + QByteArray::number(needed) +
                                          ", has " + QByteArray::number(room))
                                             .constData());
            }
        }
    }
};

// QTEST_MAIN makes the application object the widgets need.
QTEST_MAIN(TestControlWindow)
#include "tst_controlwindow.moc"
