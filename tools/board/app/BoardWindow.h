#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <array>

class QLabel;
class QListWidget;
class QProgressBar;

namespace vboard {

class BoardSession;
class LedPanel;
class LightsWidget;
struct BoardEvent;

// What the board shows a person: the LED panel, the lights, the clock, volume, drive and
// download mode, the files received, and a scrolling list of the decoded frames.
class BoardWindow : public QWidget {
    Q_OBJECT
public:
    BoardWindow(BoardSession* session, const QString& portText, QWidget* parent = nullptr);

private:
    void addEvent(const BoardEvent& e);
    void refresh();
    QString clockText() const;

    BoardSession* m_session;
    LedPanel* m_panel;
    LightsWidget* m_lights;
    std::array<QLabel*, 4> m_lineInfo{};
    QLabel* m_clock;
    QProgressBar* m_volume;
    QLabel* m_drive;
    QLabel* m_download;
    QLabel* m_voice;
    QLabel* m_files;
    QLabel* m_counters;
    QListWidget* m_list;
    QElapsedTimer m_sinceClockSet;
};

} // namespace vboard
