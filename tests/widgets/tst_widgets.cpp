/*
 * Checks the program's widget helpers with QTest: item lookup in a list or an editable combo box,
 * the clamping SpinEdit, the text shown when a serial port fails to open, the Guarded wrapper that
 * turns a thrown exception into an error notice, and the MessageBoxNotices boxes. Each _data
 * function fills the table that the test of the same name reads with QFETCH, one run per row.
 * Tests that need focus or a visible box show a real window and wait until it is exposed. The
 * modal box is answered from a zero-delay timer, which fires inside the box's own event loop.
 */
#include "link/Comm.h"
#include "support/RecordingNotices.h"
#include "widgets/Guard.h"
#include "widgets/ItemLookup.h"
#include "widgets/MessageBoxNotices.h"
#include "widgets/OpenFailureText.h"
#include "widgets/SpinEdit.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <stdexcept>

class TestWidgets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows are checked against the items 红, 绿, 黄, None, NONE: "nONE" matches both None and NONE
    // when case is ignored and gets 3, the earlier one; "红 " with a trailing space and the prefix
    // "No" match nothing and give -1, as does empty text.
    void lookup_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");
        QTest::newRow("first") << QStringLiteral("红") << 0;
        QTest::newRow("third") << QStringLiteral("黄") << 2;
        QTest::newRow("case ignored") << QStringLiteral("nONE") << 3;
        QTest::newRow("first match wins") << QStringLiteral("None") << 3;
        QTest::newRow("whole text only") << QStringLiteral("红 ") << -1;
        QTest::newRow("part of an item") << QStringLiteral("No") << -1;
        QTest::newRow("empty") << QString() << -1;
    }
    // The same table is checked twice, on the plain list and through a combo box, so both
    // LookupItem overloads must agree on every row.
    void lookup() {
        QFETCH(QString, text);
        QFETCH(int, position);
        const QStringList items{QStringLiteral("红"), QStringLiteral("绿"), QStringLiteral("黄"),
                                QStringLiteral("None"), QStringLiteral("NONE")};
        QCOMPARE(LookupItem(items, text), position);

        QComboBox box;
        box.setEditable(true);
        box.addItems(items);
        // addItems made item 0 current, yet the "empty" row still expects -1, so the combo
        // overload goes by the edit text and not by the current index.
        box.setEditText(text);
        QCOMPARE(LookupItem(box), position);
    }

    // The range, what the operator types, what the edit reads as, what it shows after leaving it.
    void spinEdit_data() {
        // Columns are the range, the typed text and the value expected. "far above" lies beyond
        // int, yet still reads as the maximum; "emptied" and "lone sign" read as the minimum.
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("value");
        QTest::newRow("in range") << 0 << 100 << QStringLiteral("42") << 42;
        QTest::newRow("above") << 0 << 100 << QStringLiteral("150") << 100;
        QTest::newRow("far above") << 0 << 100 << QStringLiteral("99999999999999") << 100;
        QTest::newRow("below") << 0 << 100 << QStringLiteral("-3") << 0;
        QTest::newRow("emptied") << 0 << 100 << QString() << 0;
        QTest::newRow("lone sign") << 0 << 100 << QStringLiteral("-") << 0;
        QTest::newRow("bound") << 0 << 100 << QStringLiteral("100") << 100;
        // A minimum other than 0 shows whether "no number" really reads as the minimum.
        QTest::newRow("emptied, minimum 1") << 1 << 119 << QString() << 1;
        // With a minimum of 1, typing 0 must read as 1, not 0.
        QTest::newRow("below, minimum 1") << 1 << 119 << QStringLiteral("0") << 1;
        QTest::newRow("above, maximum 119") << 1 << 119 << QStringLiteral("120") << 119;
    }
    // The push button gives the focus somewhere to go, so the test can check the edit both while
    // it is being typed in and after it has been left.
    void spinEdit() {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(QString, typed);
        QFETCH(int, value);
        QWidget window;
        auto* spin = new SpinEdit(minimum, maximum, 2, &window);
        auto* other = new QPushButton(QStringLiteral("x"), &window);
        other->move(0, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        spin->setFocus();
        spin->selectAll();
        // Select-all then Backspace empties the edit first; otherwise the typed text would join
        // whatever the edit showed when it was made.
        QTest::keyClick(spin, Qt::Key_Backspace);
        QTest::keyClicks(spin, typed);
        // Value() must already report the clamped number while the edit still has focus; for
        // example, typed 150 in 0..100 reads 100.
        QCOMPARE(spin->Value(), value); // read before the focus moves
        other->setFocus();
        QCOMPARE(spin->value(), value);
        // After the focus leaves, the shown text is rewritten to the clamped number, so "150"
        // becomes "100" and an emptied edit shows the minimum.
        QCOMPARE(spin->text(), QString::number(value));
    }

    // The widget is never shown; key clicks still reach it. The letter is dropped and only the
    // digit stays, so "a5" leaves "5", inside 1..119.
    void spinEditRefusesLetters() {
        SpinEdit spin(1, 119, 10);
        spin.selectAll();
        QTest::keyClicks(&spin, QStringLiteral("a5"));
        QCOMPARE(spin.text(), QStringLiteral("5"));
        QCOMPARE(spin.Value(), 5);
    }

    // What an open failure tells the operator: the component's own text first, then the device
    // and the system's reason, then what to do.
    void openFailureTexts_data() {
        // The kind goes through the table as an int and is cast back to OpenFailure::Kind. Only
        // NotASerialDevice starts with the NotAComm text; the other kinds start with OpenFailed.
        // "other" has no hint, so its text must be exactly two lines.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("hint");
        QTest::newRow("missing") << int(OpenFailure::Missing)
                                 << QString::fromLatin1(CommErrorText::OpenFailed)
                                 << QStringLiteral("没有这个串口设备");
        QTest::newRow("not a serial device")
            << int(OpenFailure::NotASerialDevice) << QString::fromLatin1(CommErrorText::NotAComm)
            << QStringLiteral("这不是串口设备");
        QTest::newRow("no permission")
            << int(OpenFailure::NoPermission) << QString::fromLatin1(CommErrorText::OpenFailed)
            << QStringLiteral("sudo usermod -aG dialout $USER");
        QTest::newRow("held") << int(OpenFailure::Held)
                              << QString::fromLatin1(CommErrorText::OpenFailed)
                              << QStringLiteral("其他程序占用");
        QTest::newRow("other") << int(OpenFailure::Other)
                               << QString::fromLatin1(CommErrorText::OpenFailed) << QString();
    }
    void openFailureTexts() {
        QFETCH(int, kind);
        QFETCH(QString, first);
        QFETCH(QString, hint);
        const QString text = DescribeOpenFailure(
            {OpenFailure::Kind(kind), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("Why")});
        const QStringList lines = text.split(QLatin1Char('\n'));
        // QStringList::value returns an empty string past the end, so a text that is too short
        // fails the comparison instead of reading out of range.
        QCOMPARE(lines.value(0), first);
        QCOMPARE(lines.value(1), QStringLiteral("/dev/ttyUSB0: Why"));
        if (hint.isEmpty())
            QCOMPARE(lines.size(), 2);
        else
            QVERIFY2(text.contains(hint), qPrintable(text));
    }

    // The first receiver throws; Guarded must catch the exception and record its message, and the
    // second receiver must still run.
    void guardReportsWhatAHandlerThrows() {
        RecordingNotices notices;
        QPushButton button;
        int after = 0;
        QObject::connect(&button, &QPushButton::clicked,
                         Guarded(notices, [&] { throw std::runtime_error("boom"); }));
        QObject::connect(&button, &QPushButton::clicked, [&] { ++after; });
        button.click();
        QCOMPARE(notices.errors, QStringList{QStringLiteral("boom")});
        QCOMPARE(after, 1); // the event went on to its other receivers
        // A second click adds a second error, so the guard keeps working after a throw.
        button.click();
        QCOMPARE(notices.errors.size(), 2);
    }

    // The program's own boxes: top-level with no owner, the exact text and caption, one OK
    // button, and the call comes back only once the box has been answered.
    void messageBoxNotices_data() {
        QTest::addColumn<bool>("errorReport");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        QTest::newRow("notice") << false << QStringLiteral("请打开串口！")
                                << QStringLiteral("温馨提示：");
        QTest::newRow("error report")
            << true << QStringLiteral("Error opening serial port") << QStringLiteral("错误");
    }
    void messageBoxNotices() {
        QFETCH(bool, errorReport);
        QFETCH(QString, text);
        QFETCH(QString, caption);
        // Records what the timer found on the visible box, so the checks can run after the notice
        // call has returned.
        struct Seen {
            bool answered = false;
            QWidget* parent = nullptr;
            QString text, caption;
            QList<QMessageBox::StandardButton> buttons;
        } seen;
        // Scans the top-level widgets for the first visible QMessageBox, records its parent, text,
        // caption and standard buttons, then answers it.
        QTimer::singleShot(0, [&seen] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible())
                    continue;
                seen.parent = box->parentWidget();
                seen.text = box->text();
                seen.caption = box->windowTitle();
                for (QAbstractButton* b : box->buttons())
                    seen.buttons << box->standardButton(b);
                seen.answered = true;
                // Clicking the first, and expected only, button closes the box and ends its loop;
                // this is what lets the notice call below return.
                box->buttons().constFirst()->click();
                return;
            }
        });
        MessageBoxNotices notices;
        if (errorReport)
            notices.reportError(text);
        else
            notices.notice(text, caption);
        // If the timer had found no visible box, nothing would have been recorded and this check
        // fails.
        QVERIFY(seen.answered);
        QCOMPARE(seen.parent, nullptr);
        QCOMPARE(seen.text, text);
        QCOMPARE(seen.caption, caption);
        QCOMPARE(seen.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        // No message box may stay visible once the call has returned.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!(qobject_cast<QMessageBox*>(w) && w->isVisible()));
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
