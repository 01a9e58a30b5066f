#pragma once

#include <QGroupBox>

class Notices;
class QMenu;
class QPlainTextEdit;

// "发送数据：": the send log, one line per command frame written. Plain text, editable by the
// operator, never trimmed; each line is appended at the end of the document. Its context
// menu also opens the traffic monitor.
class SendLogGroup : public QGroupBox {
    Q_OBJECT

public:
    explicit SendLogGroup(Notices& notices, QWidget* parent = nullptr);

    QPlainTextEdit* edtShowInfo;

    void appendLine(const QString& line);
    void clear();
    void edtShowInfoChange();

    // The text widget's own context menu with "收发监视…" added after its actions; the caller
    // deletes it.
    QMenu* createContextMenu(const QPoint& pos);

Q_SIGNALS:
    // "收发监视…" was chosen.
    void monitorRequested();
};
