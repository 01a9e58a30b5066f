#include "monitor/MonitorWindow.h"

#include "monitor/MonitorModel.h"
#include "monitor/RecordText.h"
#include "monitor/Recorder.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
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

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked(true);
    return box;
}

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

    m_model = new MonitorModel(recorder, this);

    chkSent = checkBox(this, "chkSent", QStringLiteral("发送"));
    chkReceived = checkBox(this, "chkReceived", QStringLiteral("接收"));
    chkEvents = checkBox(this, "chkEvents", QStringLiteral("串口事件"));
    btnPause = button(this, "btnPause", QStringLiteral("暂停"));
    btnPause->setCheckable(true);
    btnClear = button(this, "btnClear", QStringLiteral("清除"));
    btnCopy = button(this, "btnCopy", QStringLiteral("复制"));
    btnSave = button(this, "btnSave", QStringLiteral("保存…"));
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
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(MonitorModel::Time, QHeaderView::Fixed);
    header->setSectionResizeMode(MonitorModel::Direction, QHeaderView::Fixed);
    const QFontMetrics fm = m_table->fontMetrics();
    const QFontMetrics headerFm = header->fontMetrics();
    const auto fitting = [&](int column, const QStringList& texts) {
        int width =
            headerFm.horizontalAdvance(m_model->headerData(column, Qt::Horizontal).toString());
        for (const QString& t : texts)
            width = std::max(width, fm.horizontalAdvance(t));
        m_table->setColumnWidth(column, width + 16);
    };
    fitting(MonitorModel::Time, {QStringLiteral("00:00:00.000")});
    QStringList directions;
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
    connect(btnPause, &QPushButton::toggled, this, [this](bool on) {
        btnPause->setText(on ? QStringLiteral("继续") : QStringLiteral("暂停"));
        m_model->setPaused(on);
    });
    connect(btnClear, &QPushButton::clicked, this, [this] { m_model->clear(); });
    connect(btnCopy, &QPushButton::clicked, this, &MonitorWindow::copySelection);
    connect(btnSave, &QPushButton::clicked, this, &MonitorWindow::save);
    // The view's own Ctrl+C copies the current cell only: the table's copies whole rows.
    m_table->installEventFilter(this);

    // The newest row stays in view while the view is at its bottom; scrolled up, it stays put.
    QScrollBar* scroll = m_table->verticalScrollBar();
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this, scroll] { m_follow = scroll->value() >= scroll->maximum(); });
    connect(m_model, &MonitorModel::rowsAppended, this, [this] {
        if (m_follow && !m_model->paused())
            m_table->scrollToBottom();
        updateCount();
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_table->scrollToBottom();
        updateCount();
    });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &MonitorWindow::updateCount);
    updateCount();
    m_table->scrollToBottom();

    m_choosePath = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("保存监视记录"),
                                            QStringLiteral("ledbench-monitor.txt"),
                                            QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    };
}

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
    m_model->setLive(true);
    QWidget::showEvent(event);
}

void MonitorWindow::hideEvent(QHideEvent* event) {
    m_model->setLive(false);
    QWidget::hideEvent(event);
}

void MonitorWindow::updateCount() {
    m_count->setText(QStringLiteral("%1 行").arg(m_model->rowCount()));
}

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

void MonitorWindow::copySelection() {
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

bool MonitorWindow::saveTo(const QString& path, QString* error) {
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

void MonitorWindow::save() {
    const QString path = m_choosePath ? m_choosePath() : QString();
    if (path.isEmpty())
        return;
    QString error;
    if (!saveTo(path, &error))
        QMessageBox::warning(this, QStringLiteral("收发监视"),
                             QStringLiteral("无法保存“%1”：%2").arg(path, error));
}
