#pragma once

#include <QGroupBox>

class Notices;
class QPlainTextEdit;

// "发送数据：": the send log, one line per command frame written. Plain text, editable by the
// operator, never trimmed; each line is appended at the end of the document.
class SendLogGroup : public QGroupBox {
    Q_OBJECT

public:
    explicit SendLogGroup(Notices& notices, QWidget* parent = nullptr);

    QPlainTextEdit* edtShowInfo;

    void appendLine(const QString& line);
    void clear();
    void edtShowInfoChange();
};
