#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// The download's progress window: created hidden at start, shown by nothing. A download
// reports its progress in the main window's own controls, not in these.
class Form2 : public QWidget {
    Q_OBJECT

public:
    static constexpr int DesignWidth = 315;
    static constexpr int DesignHeight = 180;

    explicit Form2(QWidget* parent = nullptr);

    QLabel* lblDownloading;
    QProgressBar* pbDownloadFile;
    QPushButton* btnFinishDownload;

    void btnFinishDownloadClick();
};
