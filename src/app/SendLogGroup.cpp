/*
 * Wraps an editable plain-text log of sent frames. appendLine adds each line at the end of the
 * document, every text change scrolls to the bottom, and clear empties the log. The edit never
 * wraps and always shows both scroll bars. A right-click builds the edit's standard context menu
 * plus a monitor action, shows it and deletes it; choosing that action emits monitorRequested.
 */
#include "app/SendLogGroup.h"

#include "widgets/Fonts.h"
#include "widgets/Guard.h"
#include "widgets/Make.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

SendLogGroup::SendLogGroup(Notices& notices, QWidget* parent)
    : QGroupBox(QStringLiteral("发送数据："), parent) {
    setObjectName(QStringLiteral("grpShowInfo"));
    edtShowInfo = Make<QPlainTextEdit>(this, "edtShowInfo", QRect(2, 18, 445, 391));
    edtShowInfo->setFont(UiFont(LogFontPx));
    edtShowInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    edtShowInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edtShowInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edtShowInfo->setUndoRedoEnabled(false); // an undo stack would keep every line twice
    // Every text change, the operator's typing included, calls edtShowInfoChange, which pins the
    // view to the last line.
    ConnectGuarded(notices, edtShowInfo, &QPlainTextEdit::textChanged, this,
                   &SendLogGroup::edtShowInfoChange);
    edtShowInfo->setContextMenuPolicy(Qt::CustomContextMenu);
    // exec blocks until the menu closes, so the menu can be deleted right after it. The position
    // arrives in viewport coordinates and is mapped to screen coordinates for exec.
    connect(edtShowInfo, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = createContextMenu(pos);
        menu->exec(edtShowInfo->viewport()->mapToGlobal(pos));
        delete menu;
    });
}

QMenu* SendLogGroup::createContextMenu(const QPoint& pos) {
    QMenu* menu = edtShowInfo->createStandardContextMenu(pos);
    menu->addSeparator();
    QAction* monitor = menu->addAction(QStringLiteral("收发监视…"));
    monitor->setObjectName(QStringLiteral("actMonitor"));
    monitor->setShortcut(QKeySequence(Qt::Key_F12));
    connect(monitor, &QAction::triggered, this, &SendLogGroup::monitorRequested);
    return menu;
}

// Appended where the text ends, after whatever the operator may have typed there; the cost
// of a line does not grow with the length of the log.
void SendLogGroup::appendLine(const QString& line) {
    // This is a separate cursor, so the edit's visible cursor and selection stay where the
    // operator left them.
    QTextCursor end(edtShowInfo->document());
    end.movePosition(QTextCursor::End);
    end.beginEditBlock(); // one change, one scroll
    end.insertText(line);
    // insertBlock ends the line, so the next append starts on a fresh line and the document ends
    // with an empty block.
    end.insertBlock();
    end.endEditBlock();
}

void SendLogGroup::clear() {
    edtShowInfo->clear();
}

void SendLogGroup::edtShowInfoChange() {
    QScrollBar* bar = edtShowInfo->verticalScrollBar();
    // The scroll bar's maximum is its last position, so the newest line is in view.
    bar->setValue(bar->maximum());
}
