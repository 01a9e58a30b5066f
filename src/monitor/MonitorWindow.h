#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace capture {
class Loader;
class Reader;
} // namespace capture
class MonitorModel;
class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class Recorder;

// "收发监视": every record of the line as a table, newest at the bottom. Non-modal and
// resizable, a window of its own beside the main window. The view follows the newest row
// unless the operator scrolled up or pressed pause. "打开…" shows a capture file in a window of
// the same kind, titled with the file's name.
class MonitorWindow : public QWidget {
    Q_OBJECT

public:
    explicit MonitorWindow(Recorder& recorder, QWidget* parent = nullptr);
    ~MonitorWindow() override;

    // A window of its own, a child of this one, showing the records of a capture file as they
    // are read; nullptr, and the operator told why, when the file cannot be read as one.
    MonitorWindow* openCapture(const QString& path);
    // The capture shown (empty for the line's own window), and whether it is still coming in.
    const QString& capturePath() const { return m_capturePath; }
    bool isLoading() const;

    MonitorModel& model() { return *m_model; }
    QTableView* table() const { return m_table; }

    // The selected rows as text, one line each (time, direction, hex, meaning, tab-separated).
    QString selectedText() const;
    void copySelection();
    // Every row shown: a capture (pcapng) for a name ending in .pcapng, else a UTF-8 text
    // file; false with `error` set when it cannot be written.
    bool saveTo(const QString& path, QString* error = nullptr);
    bool saveCaptureTo(const QString& path, QString* error = nullptr);

    // Where "保存…" and "打开…" ask for the file, and where messages go; a test puts its own
    // in. An empty path: nothing saved or opened. Windows opened from here inherit them.
    void setSavePathChooser(std::function<QString()> chooser) { m_choosePath = std::move(chooser); }
    void setOpenPathChooser(std::function<QString()> chooser) { m_chooseOpen = std::move(chooser); }
    void setMessageSink(std::function<void(const QString&)> sink) { m_message = std::move(sink); }

    QCheckBox* chkSent;
    QCheckBox* chkReceived;
    QCheckBox* chkEvents;
    QPushButton* btnPause;
    QPushButton* btnClear;
    QPushButton* btnCopy;
    QPushButton* btnSave;
    QPushButton* btnOpen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The window of a capture: it owns the records the loader reads into them.
    MonitorWindow(std::unique_ptr<Recorder> records, std::unique_ptr<capture::Reader> reader,
                  const QString& path, QWidget* parent);
    void save();
    void open();
    void updateCount();
    void loaded();
    void tell(const QString& message);

    MonitorModel* m_model;
    QTableView* m_table;
    QLabel* m_count;
    bool m_follow = true;
    std::function<QString()> m_choosePath;
    std::function<QString()> m_chooseOpen;
    std::function<void(const QString&)> m_message;
    std::unique_ptr<Recorder> m_ownRecords;
    capture::Loader* m_loader = nullptr;
    QString m_capturePath;
};

// What the window says when a capture cannot be read, or only in part: the file's name, what
// is wrong, and how many records it shows.
QString CaptureProblemText(const QString& path, const capture::Reader& reader, qint64 shown);
