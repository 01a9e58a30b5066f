/*
 * Builds the main window through WindowFixture and checks the display group's start values and
 * geometry. rowsAtStart walks each of the four line rows widget by widget, checking their order,
 * alignment and start values. buttonsAndGroupsInPlace checks the command buttons in two rows and
 * three nested group boxes at fixed rectangles. nothingCutOffOrOverlapping checks that children
 * stay inside their boxes, do not overlap and have room for their whole text, including the page
 * mode popup list. Each slot makes its own fixture, so no state passes from one slot to the next.
 */
#include "display/ColorSwatch.h"
#include "display/ShowTextGroup.h"
#include "support/WindowFixture.h"
#include "widgets/ItemLookup.h"
#include "widgets/SpinEdit.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

// What the display group shows at start, and where.
class TestDisplayLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowsAtStart_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("text");
        // The names come as one Latin-1 string separated by blanks, which is split into the widget
        // names of one row in left-to-right order.
        auto row = [](const char* tag, const char* names, const char* caption, const char* text) {
            QTest::newRow(tag) << QString::fromLatin1(names).split(u' ')
                               << QString::fromUtf8(caption) << QString::fromUtf8(text);
        };
        // Each row has nine names: caption, text edit, colour caption, colour box, show caption,
        // time box, time unit caption, tick box and swatch. Some names break the pattern and are
        // used exactly as spelled in the form.
        row("line 1",
            "lblLine1 edtLine1 lblLine1Color cbbLine1Color lblLine1Show seLine1Time lblLine1Time "
            "chkLine1 lblMultiColor1",
            "第一行：", "欢迎光临");
        row("line 2",
            "lblLine2 edtLine2 lblLine2Color cbbLine2Color lblLine2Show seLine2Time lblLine2Time "
            "chkLine2 lblSelMultiColor2",
            "第二行：", "车牌识别");
        row("line 3",
            "lblLine3 edtLine3 lblLin3Color cbbLine3Color lblLine3Show seLine3Time lblLine3Time "
            "chkLine3 lblMultiColor3",
            "第三行：", "一车一杆");
        row("line 4",
            "lblLine4 edtLine4 lblLine4Color cbbLine4Color lblLine4Show seLine4Time lblLine4Time "
            "chkLine4 lblMultiColor4",
            "第四行：", "减速慢行");
    }
    // Left to right in one band: name, text, colour, time, tick box, swatch.
    void rowsAtStart() {
        QFETCH(QStringList, names);
        QFETCH(QString, caption);
        QFETCH(QString, text);
        WindowFixture f;
        QList<QWidget*> row;
        for (const QString& n : names) {
            // find may return null for an unknown name, and QVERIFY2 then reports that name and
            // stops before the null is dereferenced.
            row << f.find<QWidget>(n.toLatin1().constData());
            QVERIFY2(row.last(), qPrintable(n));
            // Every widget of the row must sit directly in grpShowText, so all their geometries
            // share one coordinate system.
            QCOMPARE(row.last()->parentWidget()->objectName(), QStringLiteral("grpShowText"));
        }
        for (int i = 1; i < row.size(); ++i) {
            // The comparison is strict, so there is at least one pixel between neighbours and they
            // never touch.
            QVERIFY(row[i]->geometry().left() > row[i - 1]->geometry().right());
            // Compares each centre with the first widget's centre and allows up to one pixel below
            // it.
            QVERIFY(row[i]->geometry().center().y() - row[0]->geometry().center().y() <= 1);
        }
        QCOMPARE(qobject_cast<QLabel*>(row[0])->text(), caption);
        QCOMPARE(qobject_cast<QLineEdit*>(row[1])->text(), text);
        // 32767 is QLineEdit's default maximum length, so the edit sets no limit of its own.
        QCOMPARE(qobject_cast<QLineEdit*>(row[1])->maxLength(), 32767); // no limit of its own
        QCOMPARE(qobject_cast<QLabel*>(row[2])->text(), QStringLiteral("颜色："));
        auto* color = qobject_cast<QComboBox*>(row[3]);
        // The box is editable, so an operator can type a colour that is not one of the three
        // items; the data tests show such a colour is sent as 00.
        QVERIFY(color->isEditable());
        QCOMPARE(color->currentText(), QStringLiteral("红"));
        QCOMPARE(ItemsOf(*color),
                 (QStringList{QStringLiteral("红"), QStringLiteral("绿"), QStringLiteral("黄")}));
        QCOMPARE(qobject_cast<QLabel*>(row[4])->text(), QStringLiteral("显示"));
        // The time box is the project's SpinEdit.
        auto* time = qobject_cast<SpinEdit*>(row[5]);
        QCOMPARE(time->value(), 2);
        QCOMPARE(time->minimum(), 0);
        QCOMPARE(time->maximum(), 100);
        QCOMPARE(qobject_cast<QLabel*>(row[6])->text(), QStringLiteral("秒/次"));
        auto* tick = qobject_cast<QCheckBox*>(row[7]);
        QVERIFY(tick->isChecked());
        // The tick box carries no text; the row caption serves for it.
        QVERIFY(tick->text().isEmpty());
    }

    void buttonsAndGroupsInPlace() {
        WindowFixture f;
        const char* upper[] = {"btnSetAd", "btnLinShiMesg", "btnLinShiMsgNoColor"};
        const char* lower[] = {"btnCancelAd", "btnLinShiMesg2", "btnCancelLinShiText"};
        const char* captions[] = {"设置广告", "临时信息",       "临时信息(不带颜色)",
                                  "取消广告", "临时信息(时限)", "取消临时信息"};
        // The rectangle of the last line caption is the lower bound for both rows of buttons.
        const QRect lastRow = f.find<QWidget>("lblLine4")->geometry();
        // Column i has upper[i] above lower[i], with captions[i] on the upper button and
        // captions[i + 3] on the lower, and their left edges aligned.
        for (int i = 0; i < 3; ++i) {
            auto* up = f.find<QPushButton>(upper[i]);
            auto* down = f.find<QPushButton>(lower[i]);
            QCOMPARE(up->text(), QString::fromUtf8(captions[i]));
            QCOMPARE(down->text(), QString::fromUtf8(captions[i + 3]));
            QVERIFY(up->geometry().top() > lastRow.bottom());
            QVERIFY(down->geometry().top() > up->geometry().bottom());
            QCOMPARE(down->geometry().left(), up->geometry().left());
            // Each upper button must start to the right of the previous one, so the three columns
            // run left to right.
            if (i > 0)
                QVERIFY(up->geometry().left() > f.find<QWidget>(upper[i - 1])->geometry().right());
        }
        struct Group {
            const char* name;
            const char* caption;
            QRect geometry;
        };
        // The rectangles are in grpShowText's coordinates, because each box's parent must be
        // grpShowText.
        for (const Group& g : {Group{"grpLedType", "显示屏类型", {422, 150, 173, 33}},
                               Group{"grpInterfaceType", "接口类型", {422, 186, 173, 33}},
                               Group{"grpSetPageStyle", "换页模式", {8, 226, 229, 87}}}) {
            auto* box = f.find<QGroupBox>(g.name);
            QVERIFY2(box, g.name);
            QCOMPARE(box->parentWidget()->objectName(), QStringLiteral("grpShowText"));
            QCOMPARE(box->title(), QString::fromUtf8(g.caption));
            QCOMPARE(box->geometry(), g.geometry);
        }
        // Radio buttons are found by name anywhere in the window, and the parent checks below tie
        // rb75 and rbXuanCai to their boxes.
        QCOMPARE(f.find<QRadioButton>("rbPuTong")->text(), QStringLiteral("单/双色"));
        QCOMPARE(f.find<QRadioButton>("rbXuanCai")->text(), QStringLiteral("炫彩"));
        QCOMPARE(f.find<QRadioButton>("rb08")->text(), QStringLiteral("08接口"));
        QCOMPARE(f.find<QRadioButton>("rb75")->text(), QStringLiteral("75接口"));
        QCOMPARE(f.find<QRadioButton>("rb75")->parentWidget()->objectName(),
                 QStringLiteral("grpInterfaceType"));
        QCOMPARE(f.find<QRadioButton>("rbXuanCai")->parentWidget()->objectName(),
                 QStringLiteral("grpLedType"));

        auto* line = f.find<QComboBox>("cbbLineNo");
        auto* mode = f.find<QComboBox>("cbbPageStyle");
        QVERIFY(line->isEditable() && mode->isEditable());
        QCOMPARE(ItemsOf(*line), (QStringList{QStringLiteral("第一行"), QStringLiteral("第二行"),
                                              QStringLiteral("第三行"), QStringLiteral("第四行")}));
        QCOMPARE(line->currentText(), QStringLiteral("第一行"));
        // The mode box starts at its first item, with its trailing blanks.
        QCOMPARE(mode->currentText(), QStringLiteral("0x00:从右往左滚动模式    "));
        QCOMPARE(f.find<QPushButton>("btnSetAdvPageStyle")->text(), QStringLiteral("广告换页"));
        QCOMPARE(f.find<QPushButton>("btnSetLinShiPageStyle")->text(),
                 QStringLiteral("临时信息换页"));
        QVERIFY(f.find<QPushButton>("btnSetAdvPageStyle")->toolTip().isEmpty()); // hints are off
    }

    // Inside their boxes, clear of each other, their texts whole.
    void nothingCutOffOrOverlapping() {
        WindowFixture f;
        for (const char* name :
             {"grpShowText", "grpLedType", "grpInterfaceType", "grpSetPageStyle"}) {
            auto* box = f.find<QGroupBox>(name);
            // Only direct children count, so widgets inside a nested box are checked against that
            // box when its own turn comes.
            const QList<QWidget*> children =
                box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            for (int i = 0; i < children.size(); ++i) {
                const QWidget* w = children[i];
                QVERIFY2(box->rect().contains(w->geometry()), qPrintable(w->objectName()));
                // A child's top must clear the height of the caption font, less two pixels.
                QVERIFY2(w->geometry().top() >= box->fontMetrics().height() - 2,
                         qPrintable(w->objectName() + QStringLiteral(" under the caption")));
                // Each pair is compared once, because j starts after i.
                for (int j = i + 1; j < children.size(); ++j)
                    QVERIFY2(!w->geometry().intersects(children[j]->geometry()),
                             qPrintable(w->objectName() + u' ' + children[j]->objectName()));
            }
        }
        // ColorSwatch labels are skipped; every other label must be at least as wide as its size
        // hint.
        for (auto* label : f.window().grpShowText->findChildren<QLabel*>())
            if (!qobject_cast<ColorSwatch*>(label))
                QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
        for (auto* button : f.window().grpShowText->findChildren<QAbstractButton*>()) {
            // A push button needs the advance of its text plus 8 pixels. Tick boxes and radio
            // buttons need their full size hint, which includes the indicator.
            const int needed = qobject_cast<QPushButton*>(button)
                                   ? button->fontMetrics().horizontalAdvance(button->text()) + 8
                                   : button->sizeHint().width();
            QVERIFY2(needed <= button->width(), qPrintable(button->objectName()));
            QVERIFY2(button->fontMetrics().height() <= button->height(),
                     qPrintable(button->objectName()));
        }
        for (auto* box : f.window().grpShowText->findChildren<QComboBox*>()) {
            for (int i = 0; i < box->count(); ++i)
                QVERIFY2(box->fontMetrics().horizontalAdvance(box->itemText(i).trimmed()) <=
                             box->lineEdit()->width() - 4,
                         qPrintable(box->itemText(i)));
        }
        auto* mode = f.find<QComboBox>("cbbPageStyle");
        QVERIFY(mode->lineEdit()->cursorPosition() == 0); // the mode code in sight
        // The popup must be shown so that the view has its real width.
        mode->showPopup();
        QAbstractItemView* list = mode->view();
        for (int i = 0; i < mode->count(); ++i) {
            const QModelIndex item = mode->model()->index(i, 0);
            QVERIFY2(list->viewport()->width() >= list->sizeHintForIndex(item).width(),
                     qPrintable(mode->itemText(i)));
        }
        // No vertical scroll bar means all twenty items are visible at once.
        QVERIFY(!list->verticalScrollBar()->isVisible());
        mode->hidePopup();
    }
};

// QTEST_MAIN creates the full QApplication that these widgets need.
QTEST_MAIN(TestDisplayLayout)
#include "tst_displaylayout.moc"
