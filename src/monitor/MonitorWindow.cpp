/*
 * Builds the monitor window: a bar of filter boxes and buttons above a table view bound to a
 * MonitorModel, and a second kind of window that owns a Recorder which a capture::Loader fills
 * from a pcapng file. The model's signals drive the view. rowsAboutToBeInserted notes whether the
 * scroll bar was at its bottom, and rowsAppended then scrolls only in that case and refreshes the
 * row-count label. The open dialog and the capture messages go through std::function members, set
 * in the first constructor and copied into every capture window opened from here. Saving walks the
 * model's rows and writes either tab-separated text or a pcapng capture of the records still held.
 */
#include "monitor/MonitorWindow.h"

#include "capture/Capture.h"
#include "capture/Loader.h"
#include "monitor/MonitorModel.h"
#include "monitor/RecordText.h"
#include "monitor/Recorder.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Every filter box starts checked, which matches the model's default of all three groups shown, so
// no toggled signal has to be sent at start.
QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked(true);
    return box;
}

// The object name is set from Latin-1, so the widget can be found by name.
QPushButton* button(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

} // namespace

MonitorWindow::MonitorWindow(Recorder& recorder, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("FormMonitor"));
    setWindowTitle(QStringLiteral("收发监视"));
    resize(1000, 520);

    // The model is parented to the window, but the destructor also deletes it explicitly, because
    // it must go before m_ownRecords.
    m_model = new MonitorModel(recorder, this);

    chkSent = checkBox(this, "chkSent", QStringLiteral("发送"));
    chkReceived = checkBox(this, "chkReceived", QStringLiteral("接收"));
    chkEvents = checkBox(this, "chkEvents", QStringLiteral("串口事件"));
    btnPause = button(this, "btnPause", QStringLiteral("暂停"));
    btnPause->setCheckable(true);
    btnClear = button(this, "btnClear", QStringLiteral("清除"));
    btnCopy = button(this, "btnCopy", QStringLiteral("复制"));
    btnSave = button(this, "btnSave", QStringLiteral("保存…"));
    btnOpen = button(this, "btnOpen", QStringLiteral("打开…"));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("lblCount"));

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("显示："), this));
    bar->addWidget(chkSent);
    bar->addWidget(chkReceived);
    bar->addWidget(chkEvents);
    bar->addSpacing(16);
    bar->addWidget(btnPause);
    bar->addWidget(btnClear);
    bar->addWidget(btnCopy);
    bar->addWidget(btnSave);
    bar->addWidget(btnOpen);
    bar->addStretch(1);
    bar->addWidget(m_count);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("tblRecords"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    // Rows of one height, set once: the view never measures a million rows.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // Time and direction take what their texts need; hex and meaning share the rest, so a
    // wider window shows more of both and no row needs scrolling sideways.
    QHeaderView* header = m_table->horizontalHeader();
    // With the last section not stretched and every section in Stretch mode, hex and meaning split
    // the spare width evenly. Time and Direction are then switched to Fixed, so the setColumnWidth
    // calls below hold.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(MonitorModel::Time, QHeaderView::Fixed);
    header->setSectionResizeMode(MonitorModel::Direction, QHeaderView::Fixed);
    const QFontMetrics fm = m_table->fontMetrics();
    const QFontMetrics headerFm = header->fontMetrics();
    // The width is the widest of the header label (measured in the header's font) and each sample
    // text (measured in the table's font), plus 16 pixels. For example, a 40 px header and a
    // widest sample of 72 px give a column 88 px wide.
    const auto fitting = [&](int column, const QStringList& texts) {
        int width =
            headerFm.horizontalAdvance(m_model->headerData(column, Qt::Horizontal).toString());
        for (const QString& t : texts)
            width = std::max(width, fm.horizontalAdvance(t));
        m_table->setColumnWidth(column, width + 16);
    };
    // The sample has the hh:mm:ss.zzz form that Recorder::timeOfDay produces.
    fitting(MonitorModel::Time, {QStringLiteral("00:00:00.000")});
    QStringList directions;
    // Every LineTap kind is measured, so the column fits the longest event name and not only 发送
    // and 接收.
    for (int kind = 0; kind < LineTap::Kinds; ++kind)
        directions << monitor::DirectionName(LineTap::Kind(kind));
    fitting(MonitorModel::Direction, directions);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_table, 1);

    connect(chkSent, &QCheckBox::toggled, this,
            [this](bool on) { m_model->setShown(MonitorModel::Group::Sent, on); });
    connect(chkReceived, &QCheckBox::toggled, this,
            [this](bool on) { m_model->setShown(MonitorModel::Group::Received, on); });
    connect(chkEvents, &QCheckBox::toggled, this,
            [this](bool on) { m_model->setShown(MonitorModel::Group::Events, on); });
    // The button names what the next press does: 继续 while paused, 暂停 otherwise.
    connect(btnPause, &QPushButton::toggled, this, [this](bool on) {
        btnPause->setText(on ? QStringLiteral("继续") : QStringLiteral("暂停"));
        m_model->setPaused(on);
    });
    connect(btnClear, &QPushButton::clicked, this, [this] { m_model->clear(); });
    connect(btnCopy, &QPushButton::clicked, this, &MonitorWindow::copySelection);
    connect(btnSave, &QPushButton::clicked, this, &MonitorWindow::save);
    connect(btnOpen, &QPushButton::clicked, this, &MonitorWindow::open);
    // The view's own Ctrl+C copies the current cell only: the table's copies whole rows.
    m_table->installEventFilter(this);

    // The newest row stays in view while the view is at its bottom; scrolled up, it stays put.
    QScrollBar* scroll = m_table->verticalScrollBar();
    // This has to be read before the rows land. At this point maximum() still has the old range,
    // so value >= maximum means the view was at the bottom. Read after the insertion, the grown
    // maximum would stop the following.
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this, scroll] { m_follow = scroll->value() >= scroll->maximum(); });
    // While paused no rows come in, and the check keeps a batch that arrives around the pause from
    // pulling the view down.
    connect(m_model, &MonitorModel::rowsAppended, this, [this] {
        if (m_follow && !m_model->paused())
            m_table->scrollToBottom();
        updateCount();
    });
    // After a reset the view always jumps to the newest row, whatever m_follow says.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_table->scrollToBottom();
        updateCount();
    });
    // Rows go away when the recorder drops old records, and the count must shrink with them.
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &MonitorWindow::updateCount);
    updateCount();
    m_table->scrollToBottom();

    // When the pcapng filter is chosen and the name has no suffix, .pcapng is added, because
    // saveTo picks the format by the name's ending. "log" becomes "log.pcapng", while "log.txt"
    // keeps its suffix and is written as text. An empty path means cancelled.
    m_choosePath = [this] {
        const QString capture = QStringLiteral("pcapng (*.pcapng)");
        QString chosen;
        QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("保存监视记录"), QStringLiteral("ledbench-monitor.txt"),
            QStringLiteral("文本文件 (*.txt);;%1;;所有文件 (*)").arg(capture), &chosen);
        if (!path.isEmpty() && chosen == capture && QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".pcapng");
        return path;
    };
    m_chooseOpen = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("打开抓包文件"), QString(),
                                            QStringLiteral("pcapng (*.pcapng);;所有文件 (*)"));
    };
    // This is the default sink. setMessageSink replaces it.
    m_message = [this](const QString& text) {
        QMessageBox::warning(this, QStringLiteral("收发监视"), text);
    };
}

// The delegated constructor binds the model to *records before m_ownRecords takes the pointer.
// Moving a unique_ptr leaves the Recorder at the same address, so the model's reference stays
// valid. Qt::Window from that constructor keeps this child of its opener a top-level window.
MonitorWindow::MonitorWindow(std::unique_ptr<Recorder> records,
                             std::unique_ptr<capture::Reader> reader, const QString& path,
                             QWidget* parent)
    : MonitorWindow(*records, parent) {
    m_ownRecords = std::move(records);
    m_capturePath = path;
    // Closing a capture window deletes it, and with it the records it owns.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("FormCapture"));
    // On the board's side 接收 is what the tool sent: the title says whose side it is.
    setWindowTitle(QFileInfo(path).fileName() +
                   (reader->boardSide() ? QStringLiteral("（板卡一侧）") : QString()) +
                   QStringLiteral(" — 收发监视"));
    // A file's records are all there is: nothing to pause, nothing to clear.
    btnPause->hide();
    btnClear->hide();
    // The loader takes the reader and writes into m_ownRecords. progressed refreshes the label
    // while it reads, and finished calls loaded() once.
    m_loader = new capture::Loader(std::move(reader), *m_ownRecords, this);
    connect(m_loader, &capture::Loader::progressed, this, &MonitorWindow::updateCount);
    connect(m_loader, &capture::Loader::finished, this, &MonitorWindow::loaded);
    m_loader->start();
    updateCount();
}

// The table and its model go before the records they show.
MonitorWindow::~MonitorWindow() {
    // Without these deletes, ~QWidget would delete the children only after the member m_ownRecords
    // is destroyed, leaving the model and view referring to a freed Recorder. The loader goes
    // first, then the view, then its model.
    delete m_loader;
    delete m_table;
    delete m_model;
}

// Always false for the line's own window, where m_loader stays null.
bool MonitorWindow::isLoading() const {
    return m_loader && !m_loader->isDone();
}

// With no sink set, the message is dropped.
void MonitorWindow::tell(const QString& message) {
    if (m_message)
        m_message(message);
}

// Each error gets one sentence. A clean read with nothing to show explains which packets count.
// Extra lines follow only when records were shown: how many came before the error, and how many
// packets were skipped. A Truncated file with 120 shown and 3 skipped gives three lines. With
// shown 0, as openCapture passes, there is only the first sentence.
QString CaptureProblemText(const QString& path, const capture::Reader& reader, qint64 shown) {
    using Error = pcapng::Reader::Error;
    const QString name = QFileInfo(path).fileName();
    const QString why = reader.errorText();
    QString text;
    switch (reader.error()) {
    case Error::NotPcapng:
        text = QStringLiteral("“%1”不是 pcapng 文件（%2）。").arg(name, why);
        break;
    case Error::BadVersion:
        text = QStringLiteral("“%1”的 pcapng 版本不受支持（%2）。").arg(name, why);
        break;
    case Error::BlockTooLarge:
        text = QStringLiteral("“%1”中有超过 16 MiB 的块，不予读取（%2）。").arg(name, why);
        break;
    case Error::Truncated:
        text = QStringLiteral("“%1”不完整，在最后一个完整的块之后被截断（%2）。").arg(name, why);
        break;
    case Error::BadBlock:
        text = QStringLiteral("“%1”已损坏（%2）。").arg(name, why);
        break;
    case Error::None:
        text = QStringLiteral("“%1”中没有可显示的记录：没有链路类型为 LINKTYPE_USER0（147）"
                              "且注明收发方向的数据包。")
                   .arg(name);
        break;
    }
    if (reader.error() != Error::None && shown > 0)
        text += QStringLiteral("\n只显示此前的 %1 条记录。").arg(shown);
    if (reader.skipped() > 0 && shown > 0)
        text += QStringLiteral("\n另有 %1 个数据包链路类型不同或未注明方向，未显示。")
                    .arg(reader.skipped());
    return text;
}

// Failure is checked at two points: open() gets the file itself and reports the reader's error
// string, and begin() checks the format and is reported through CaptureProblemText with nothing
// shown. On success the new window starts from an empty Recorder.
MonitorWindow* MonitorWindow::openCapture(const QString& path) {
    auto reader = std::make_unique<capture::Reader>();
    QString error;
    if (!reader->open(path, &error)) {
        tell(QStringLiteral("无法打开“%1”：%2").arg(QFileInfo(path).fileName(), error));
        return nullptr;
    }
    if (!reader->begin()) {
        tell(CaptureProblemText(path, *reader, 0));
        return nullptr;
    }
    auto* w = new MonitorWindow(std::make_unique<Recorder>(), std::move(reader), path, this);
    // The choosers and sink are copied, so capture windows opened from this one use the same
    // dialogs and messages.
    w->m_choosePath = m_choosePath;
    w->m_chooseOpen = m_chooseOpen;
    w->m_message = m_message;
    w->show();
    return w;
}

void MonitorWindow::open() {
    const QString path = m_chooseOpen ? m_chooseOpen() : QString();
    if (!path.isEmpty())
        openCapture(path);
}

// The whole file is in: whatever kept it from being read whole is said once.
void MonitorWindow::loaded() {
    // sync() runs first so the last batch is in the table before the count is shown. Otherwise it
    // would wait for the timer, or for good if the window is hidden and not live.
    m_model->sync();
    updateCount();
    const capture::Reader& reader = m_loader->reader();
    // A file read to its end with records says nothing, even if packets were skipped. A file with
    // no records and nothing skipped says nothing either.
    if (reader.error() != pcapng::Reader::Error::None ||
        (reader.records() == 0 && reader.skipped() > 0))
        tell(CaptureProblemText(m_capturePath, reader, reader.records()));
}

// Only the Copy key sequence on the table is consumed; every other event goes on as usual.
bool MonitorWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        copySelection();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Closed, the window leaves the records alone; opened again, it catches up at once.
void MonitorWindow::showEvent(QShowEvent* event) {
    // setLive(true) lets the model catch up at once. Hidden, the model stops following the
    // recorder.
    m_model->setLive(true);
    QWidget::showEvent(event);
}

void MonitorWindow::hideEvent(QHideEvent* event) {
    m_model->setLive(false);
    QWidget::hideEvent(event);
}

// While loading, the percentage comes from permille / 10, so 537 shows 53%. Afterwards, a capture
// window reports how many of the file's first records its Recorder dropped to stay within its
// limits.
void MonitorWindow::updateCount() {
    QString text = QStringLiteral("%1 行").arg(m_model->rowCount());
    if (isLoading())
        text += QStringLiteral("，读取中 %1%").arg(m_loader->permille() / 10);
    else if (m_ownRecords && m_ownRecords->dropped() > 0)
        text += QStringLiteral("（文件的前 %1 条记录未显示）").arg(m_ownRecords->dropped());
    m_count->setText(text);
}

// selectedRows() comes in selection order. Sorting makes the text follow table order, so rows
// picked bottom-up come out top-down.
QString MonitorWindow::selectedText() const {
    QList<int> rows;
    for (const QModelIndex& i : m_table->selectionModel()->selectedRows())
        rows << i.row();
    std::sort(rows.begin(), rows.end());
    QString text;
    for (int row : rows)
        text += m_model->rowText(row) + QLatin1Char('\n');
    return text;
}

// An empty selection leaves the clipboard as it was.
void MonitorWindow::copySelection() {
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

// Only the rows shown under the current filters are written, in row order. A row whose record was
// dropped meanwhile is skipped, and the first failed write stops the loop. The error text is taken
// before close(), so a failed write's text is what a failing close reports.
bool MonitorWindow::saveCaptureTo(const QString& path, QString* error) {
    capture::Writer writer;
    QString why;
    if (!writer.open(path, QStringLiteral("ledbench " LEDBENCH_VERSION), false, false, &why)) {
        if (error)
            *error = why;
        return false;
    }
    capture::LineWriter line(writer);
    const Recorder& records = m_model->recorder();
    const int rows = m_model->rowCount();
    for (int row = 0; row < rows; ++row) {
        quint64 seq = 0;
        if (!m_model->recordAt(row, &seq))
            continue;
        const Recorder::Entry& e = records.entry(seq);
        if (!line.write(e.kind, quint8(e.flags), records.wallUs(e), records.bytes(e)))
            break;
    }
    const QString failure = writer.errorString();
    if (!writer.close()) {
        if (error)
            *error = failure;
        return false;
    }
    return true;
}

// The suffix check ignores case, so "x.PCAPNG" is written as a capture. In text mode each row
// carries the full hex from rowText and is written as UTF-8, and a short write counts as failure.
// The file is closed by QFile's destructor after the flush.
bool MonitorWindow::saveTo(const QString& path, QString* error) {
    if (path.endsWith(QStringLiteral(".pcapng"), Qt::CaseInsensitive))
        return saveCaptureTo(path, error);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const int rows = m_model->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QByteArray line = (m_model->rowText(row) + QLatin1Char('\n')).toUtf8();
        if (file.write(line) != line.size()) {
            if (error)
                *error = file.errorString();
            return false;
        }
    }
    if (!file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

// A save failure goes straight to a warning box with the full path, not through m_message.
void MonitorWindow::save() {
    const QString path = m_choosePath ? m_choosePath() : QString();
    if (path.isEmpty())
        return;
    QString error;
    if (!saveTo(path, &error))
        QMessageBox::warning(this, QStringLiteral("收发监视"),
                             QStringLiteral("无法保存“%1”：%2").arg(path, error));
}
