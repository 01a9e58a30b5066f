#pragma once

#include <QWidget>

#include <functional>

class MonitorModel;
class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class Recorder;

// "收发监视": every record of the line as a table, newest at the bottom. Non-modal and
// resizable, a window of its own beside the main window. The view follows the newest row
// unless the operator scrolled up or pressed pause.
class MonitorWindow : public QWidget {
    Q_OBJECT

public:
    explicit MonitorWindow(Recorder& recorder, QWidget* parent = nullptr);

    MonitorModel& model() { return *m_model; }
    QTableView* table() const { return m_table; }

    // The selected rows as text, one line each (time, direction, hex, meaning, tab-separated).
    QString selectedText() const;
    void copySelection();
    // Every row as a UTF-8 text file; false with `error` set when it cannot be written.
    bool saveTo(const QString& path, QString* error = nullptr);

    // Where "保存…" asks for the file; a test puts its own in. Empty answer: nothing saved.
    void setSavePathChooser(std::function<QString()> chooser) { m_choosePath = std::move(chooser); }

    QCheckBox* chkSent;
    QCheckBox* chkReceived;
    QCheckBox* chkEvents;
    QPushButton* btnPause;
    QPushButton* btnClear;
    QPushButton* btnCopy;
    QPushButton* btnSave;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void save();
    void updateCount();

    MonitorModel* m_model;
    QTableView* m_table;
    QLabel* m_count;
    bool m_follow = true;
    std::function<QString()> m_choosePath;
};
