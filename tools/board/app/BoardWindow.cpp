/*
 * Shows a BoardSession's board in a window. It holds an LedPanel with four display lines and a
 * text summary of each, a form with the signal lights, clock, volume, drive mode, download mode,
 * voice, files and counters, and a list of received frames. frameReceived appends one row per
 * event and status adds a row marked '#'. changed and a 500 ms timer both call refresh(), which
 * redraws every part from the session's BoardState. The clock runs on between clock-sets: addEvent
 * restarts an elapsed timer on an applied 0x10 frame, and clockText() adds the seconds since then.
 */
#include "BoardWindow.h"

#include "LedPanel.h"
#include "board/io/BoardSession.h"
#include "protocol/Names.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace vboard {

using namespace protocol;

namespace {

// The frame list keeps at most this many rows, and older rows are deleted from the top.
constexpr int ListMax = 2000;

// Codes 1, 2 and 3 give the red, green and yellow that the state's colour codes stand for.
QColor ledColour(quint8 code) {
    switch (code) {
    case 1:
        return QColor(0xFF, 0x30, 0x20);
    case 2:
        return QColor(0x30, 0xFF, 0x40);
    case 3:
        return QColor(0xFF, 0xD0, 0x20);
    default:
        return QColor(0xE0, 0xE0, 0xE0); // a colour code the board does not know
    }
}

// Builds one line's summary from its settings, joined with " · ", or a dash when nothing is set. A
// time-limited temporary message of 10 seconds reads "temp <colour> 10 s time-limited", and a 0x20
// message says "no colour" instead of a colour.
QString lineKind(const LineState& l) {
    QStringList parts;
    if (l.adSet)
        parts << QStringLiteral("ad %1").arg(ColourName(l.adColour));
    if (l.adTransition >= 0)
        parts << QStringLiteral("ad mode 0x%1 %2")
                     .arg(HexByte(quint8(l.adTransition)), TransitionName(quint8(l.adTransition)));
    if (l.hasTemp())
        parts << QStringLiteral("temp %1 %2 s%3")
                     .arg(l.tempCode == 0x20 ? QStringLiteral("no colour")
                                             : ColourName(l.tempColour))
                     .arg(l.tempSeconds)
                     .arg(l.tempCode == 0x27 ? QStringLiteral(" time-limited") : QString());
    if (l.tempTransition >= 0)
        parts << QStringLiteral("temp mode 0x%1 %2")
                     .arg(HexByte(quint8(l.tempTransition)),
                          TransitionName(quint8(l.tempTransition)));
    return parts.isEmpty() ? QStringLiteral("—") : parts.join(QStringLiteral(" · "));
}

} // namespace

// The green and the red signal light; the lit one glows.
class LightsWidget : public QWidget {
public:
    using QWidget::QWidget;
    void setLight(Light l) {
        m_light = l;
        update();
    }
    QSize sizeHint() const override { return {120, 52}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(0x10, 0x10, 0x10));
        // Both lamps share the diameter d, the smaller of the height less 8 and half the width
        // less 12. At the 120 by 52 size hint, min(44, 48) gives 44.
        const int d = std::min(height() - 8, width() / 2 - 12);
        auto lamp = [&](int cx, QColor on, bool lit) {
            const QRectF r(cx - d / 2.0, (height() - d) / 2.0, d, d);
            // A lit lamp first gets a radial glow 4 pixels wider on each side, fading to
            // transparent, then its body on top. An unlit lamp keeps a much darker body, so both
            // lamps stay visible.
            if (lit) {
                QRadialGradient g(r.center(), d * 0.75);
                g.setColorAt(0, on.lighter(150));
                g.setColorAt(0.6, on);
                g.setColorAt(1, Qt::transparent);
                p.setBrush(g);
                p.setPen(Qt::NoPen);
                p.drawEllipse(r.adjusted(-4, -4, 4, 4));
            }
            p.setBrush(lit ? on : on.darker(500));
            p.setPen(QPen(QColor(0x50, 0x50, 0x50), 1));
            p.drawEllipse(r);
        };
        // Green sits at a quarter of the width and red at three quarters, each centred there.
        lamp(width() / 4, QColor(0x20, 0xE0, 0x40), m_light == Light::Green);
        lamp(width() * 3 / 4, QColor(0xF0, 0x20, 0x20), m_light == Light::Red);
    }

private:
    Light m_light = Light::None;
};

BoardWindow::BoardWindow(BoardSession* session, const QString& portText, QWidget* parent)
    : QWidget(parent)
    , m_session(session) {
    setWindowTitle(QStringLiteral("ledbench-board — virtual LED board"));

    auto* port = new QLabel(portText);
    port->setTextInteractionFlags(Qt::TextSelectableByMouse);
    port->setWordWrap(true);

    // The parts that show the board's state are named, so they can be found from outside.
    m_panel = new LedPanel;
    m_panel->setObjectName(QStringLiteral("panel"));
    auto* linesBox = new QGroupBox(QStringLiteral("Display"));
    auto* linesLayout = new QVBoxLayout(linesBox);
    linesLayout->addWidget(m_panel);
    auto* lineForm = new QFormLayout;
    // Creates four labels named line1 to line4, one per display line, matching BoardState::Lines.
    for (int i = 0; i < 4; ++i) {
        m_lineInfo[i] = new QLabel;
        m_lineInfo[i]->setObjectName(QStringLiteral("line%1").arg(i + 1));
        lineForm->addRow(QStringLiteral("Line %1:").arg(i + 1), m_lineInfo[i]);
    }
    linesLayout->addLayout(lineForm);

    m_lights = new LightsWidget;
    m_lights->setObjectName(QStringLiteral("lights"));
    m_clock = new QLabel;
    QFont clockFont(QStringLiteral("monospace"));
    clockFont.setPixelSize(20);
    clockFont.setBold(true);
    m_clock->setFont(clockFont);
    m_volume = new QProgressBar;
    m_volume->setObjectName(QStringLiteral("volume"));
    // The bar's range matches the volume's 0 to 10.
    m_volume->setRange(0, 10);
    m_volume->setFormat(QStringLiteral("%v of 10"));
    m_drive = new QLabel;
    m_download = new QLabel;
    m_voice = new QLabel;
    m_voice->setWordWrap(true);
    m_files = new QLabel;
    m_files->setWordWrap(true);
    m_counters = new QLabel;
    m_counters->setWordWrap(true);

    auto* stateBox = new QGroupBox(QStringLiteral("Board"));
    auto* form = new QFormLayout(stateBox);
    form->addRow(QStringLiteral("Light:"), m_lights);
    form->addRow(QStringLiteral("Clock:"), m_clock);
    form->addRow(QStringLiteral("Volume:"), m_volume);
    form->addRow(QStringLiteral("Drive mode:"), m_drive);
    form->addRow(QStringLiteral("Download:"), m_download);
    form->addRow(QStringLiteral("Voice:"), m_voice);
    form->addRow(QStringLiteral("Files:"), m_files);
    form->addRow(QStringLiteral("Line:"), m_counters);

    m_list = new QListWidget;
    m_list->setUniformItemSizes(true);
    m_list->setWordWrap(false);
    auto* listBox = new QGroupBox(QStringLiteral("Frames received"));
    (new QVBoxLayout(listBox))->addWidget(m_list);

    auto* right = new QVBoxLayout;
    right->addWidget(stateBox, 0);
    right->addWidget(listBox, 1);
    auto* columns = new QHBoxLayout;
    // The display column and the board column share the width 5 to 6, and the frame list takes the
    // spare height under the board form.
    columns->addWidget(linesBox, 5);
    columns->addLayout(right, 6);
    auto* root = new QVBoxLayout(this);
    root->addWidget(port);
    root->addLayout(columns, 1);

    connect(session, &BoardSession::frameReceived, this, &BoardWindow::addEvent);
    connect(session, &BoardSession::changed, this, &BoardWindow::refresh);
    // Session status lines go into the frame list in blue-grey, prefixed with "# ", among the
    // frames.
    connect(session, &BoardSession::status, this, [this](const QString& line) {
        auto* item = new QListWidgetItem(QStringLiteral("# ") + line, m_list);
        item->setForeground(QColor(0x60, 0x60, 0xA0));
        m_list->scrollToBottom();
    });
    // Refreshes twice a second, so the running clock moves on even when no frame arrives.
    auto* second = new QTimer(this);
    connect(second, &QTimer::timeout, this, &BoardWindow::refresh);
    second->start(500);
    // Draws the state once before any signal, so the window opens filled.
    refresh();
    resize(1180, 720);
}

void BoardWindow::addEvent(const BoardEvent& e) {
    // Only an applied clock-set restarts the count; a refused one leaves the clock running from
    // the previous set.
    if (e.applied() && e.frame.isCommand() && e.frame.code == 0x10)
        m_sinceClockSet.start();
    auto* item = new QListWidgetItem(e.text, m_list);
    // Malformed frames show red, noise and lost bytes grey, and well-formed frames the board did
    // not apply orange; the rest keep the default colour.
    if (!e.frame.ok() && e.frame.kind != DecodedFrame::Kind::Noise)
        item->setForeground(QColor(0xC0, 0x10, 0x10));
    else if (e.frame.kind == DecodedFrame::Kind::Noise)
        item->setForeground(Qt::gray);
    else if (!e.problem.isEmpty())
        item->setForeground(QColor(0xB0, 0x60, 0x00));
    // The list is bounded to ListMax rows, with the oldest removed first.
    while (m_list->count() > ListMax)
        delete m_list->takeItem(0);
    m_list->scrollToBottom();
}

QString BoardWindow::clockText() const {
    const ClockState& c = m_session->state().clock;
    if (!c.set)
        return QStringLiteral("--:--:--");
    // Whole seconds since the last applied clock-set seen here are added, so a set of 12:00:00
    // after 75 s reads 12:01:15. Without such an event the set value shows unchanged.
    const qint64 secs = m_sinceClockSet.isValid() ? m_sinceClockSet.elapsed() / 1000 : 0;
    return c.value.addSecs(secs).toString(QStringLiteral("HH:mm:ss"));
}

void BoardWindow::refresh() {
    const BoardState& s = m_session->state();
    for (int i = 0; i < 4; ++i) {
        const LineState& l = s.lines[i];
        // Each panel row shows the temporary message first, else the clock when its line is this
        // one, else the advertisement, else nothing.
        if (l.hasTemp())
            m_panel->setLine(
                i, l.tempText,
                ledColour(l.tempCode == 0x20 ? (l.adSet ? l.adColour : 1) : l.tempColour));
        else if (s.clock.line == i + 1)
            m_panel->setLine(i, clockText(), ledColour(s.clock.colour));
        else
            m_panel->setLine(i, l.adSet ? l.adText : QString(), ledColour(l.adColour));
        QString info = lineKind(l);
        if (s.clock.line == i + 1)
            info = QStringLiteral("clock %1 · ").arg(ColourName(s.clock.colour)) + info;
        m_lineInfo[i]->setText(info);
    }
    m_lights->setLight(s.light);

    const ClockState& c = s.clock;
    // The date appears only once a clock-set was applied; the time comes from clockText().
    m_clock->setText((c.set ? c.value.date().toString(QStringLiteral("yyyy-MM-dd ")) : QString()) +
                     clockText());
    m_clock->setStyleSheet(QStringLiteral("color: %1; background: #101010; padding: 2px 6px;")
                               .arg(ledColour(c.line >= 0 ? c.colour : 1).name()));
    m_clock->setToolTip(
        c.line >= 0 ? QStringLiteral("shown on line %1, %2").arg(c.line).arg(ColourName(c.colour))
                    : QStringLiteral("display line not set"));

    // An unset volume (-1) shows an empty bar labelled "not set".
    m_volume->setValue(std::max(0, s.volume));
    m_volume->setFormat(s.volume < 0 ? QStringLiteral("not set") : QStringLiteral("%v of 10"));
    m_drive->setText(s.drive == Drive::ConstantCurrent   ? QStringLiteral("constant current 恒流")
                     : s.drive == Drive::ConstantVoltage ? QStringLiteral("constant voltage 恒压")
                                                         : QStringLiteral("not set"));
    m_download->setText(QStringLiteral("%1, line %2 baud")
                            .arg(s.downloadMode ? QStringLiteral("<b>download mode</b>")
                                                : QStringLiteral("normal mode"))
                            .arg(s.lineSpeed));

    const VoiceState& v = s.voice;
    QString voice = QStringLiteral("none played");
    if (v.way == VoiceState::Way::Phrase)
        voice =
            QStringLiteral("\"%1\" + %2 %3").arg(v.plate).arg(v.phrase).arg(PhraseName(v.phrase));
    else if (v.way == VoiceState::Way::Codes) {
        QStringList codes;
        // Voice codes are listed as unsigned decimal numbers, in the order they were played.
        for (char code : v.codes)
            codes << QString::number(quint8(code));
        voice = codes.isEmpty() ? QStringLiteral("no codes")
                                : QStringLiteral("codes ") + codes.join(QLatin1Char(' '));
    }
    m_voice->setText(voice + QStringLiteral("  (%1 plays)").arg(v.plays));

    QStringList files;
    // Only the last three file records are listed, oldest first.
    const qsizetype first = std::max<qsizetype>(0, s.files.size() - 3);
    for (qsizetype i = first; i < s.files.size(); ++i) {
        const FileRecord& f = s.files[i];
        // Indexed by the Status value, so the names follow the order Receiving, Complete, Failed,
        // Abandoned.
        static const char* const names[] = {"receiving", "complete", "FAILED", "abandoned"};
        files << QStringLiteral("\"%1\" %2 of %3 bytes, %4%5")
                     .arg(f.name)
                     .arg(f.data.size())
                     .arg(f.size)
                     .arg(QLatin1String(names[int(f.status)]))
                     .arg(f.problem.isEmpty() ? QString() : QStringLiteral(": ") + f.problem);
    }
    m_files->setText(files.isEmpty() ? QStringLiteral("none") : files.join(QLatin1Char('\n')));

    const Counters& k = s.counters;
    // Shows part of the counters; lost bytes, ignored frames, download frames and per-code counts
    // are not listed here.
    m_counters->setText(QStringLiteral("%1 bytes, %2 frames good, %3 malformed, %4 stray bytes; "
                                       "version queries %5, clock queries %6")
                            .arg(k.bytes)
                            .arg(k.framesGood)
                            .arg(k.framesMalformed)
                            .arg(k.noiseBytes)
                            .arg(k.versionQueries)
                            .arg(k.clockQueries));
}

} // namespace vboard
