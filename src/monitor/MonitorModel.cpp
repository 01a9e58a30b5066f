/*
 * Shows the recorder's records as table rows, either as one contiguous range of sequence numbers
 * or as a list of only the sequences takes() accepts. A timer calls sync every SyncMs. Each sync
 * first removes rows whose records the recorder dropped, then, unless paused, appends rows for
 * records that arrived. setShown and clear rebuild the rows from the recorder. Cell text is made
 * on demand from the recorder, and the meaning column is cached per sequence.
 */
#include "monitor/MonitorModel.h"

#include "monitor/RecordText.h"

#include <algorithm>

// Both ends start at the recorder's first record, so the first sync takes in everything it holds
// as new rows.
MonitorModel::MonitorModel(Recorder& recorder, QObject* parent)
    : QAbstractTableModel(parent)
    , m_recorder(recorder)
    , m_firstRowSeq(recorder.first())
    , m_endSeq(recorder.first()) {
    m_timer.setInterval(SyncMs);
    connect(&m_timer, &QTimer::timeout, this, &MonitorModel::sync);
    m_timer.start();
    sync();
}

// Every kind other than Sent and Received falls into Events.
MonitorModel::Group MonitorModel::groupOf(LineTap::Kind kind) {
    switch (kind) {
    case LineTap::Kind::Sent:
        return Group::Sent;
    case LineTap::Kind::Received:
        return Group::Received;
    default:
        return Group::Events;
    }
}

int MonitorModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    // In the contiguous form the row count is a difference: first row 10 and end 25 give 15 rows.
    return showsAll() ? int(m_endSeq - m_firstRowSeq) : int(m_seqs.size());
}

int MonitorModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Columns;
}

// False for a row out of range or one whose record the recorder dropped since the last sync, so
// callers show nothing instead of reading a gone entry.
bool MonitorModel::recordAt(int row, quint64* seq) const {
    if (row < 0 || row >= rowCount())
        return false;
    *seq = showsAll() ? m_firstRowSeq + quint64(row) : m_seqs[size_t(row)];
    return m_recorder.contains(*seq);
}

QString MonitorModel::meaningOf(quint64 seq) const {
    if (const QString* cached = m_meanings.object(seq))
        return *cached;
    const Recorder::Entry& e = m_recorder.entry(seq);
    // The cache takes the pointer and may discard it during insert, so the returned copy is taken
    // first.
    auto* text = new QString(monitor::Meaning(e.kind, e.flags, m_recorder.bytes(e)));
    const QString copy = *text;
    m_meanings.insert(seq, text);
    return copy;
}

QVariant MonitorModel::data(const QModelIndex& index, int role) const {
    quint64 seq = 0;
    if (!index.isValid() || !recordAt(index.row(), &seq))
        return {};
    const Recorder::Entry& e = m_recorder.entry(seq);
    if (role == Qt::ToolTipRole && index.column() == Meaning)
        return meaningOf(seq);
    // Every byte, for a cell the view or HexShown cuts; made only for the row pointed at.
    if (role == Qt::ToolTipRole && index.column() == Hex)
        return monitor::HexColumn(e.kind, m_recorder.bytes(e));
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Time:
        return m_recorder.timeOfDay(e);
    case Direction:
        return monitor::DirectionName(e.kind);
    case Hex:
        return monitor::HexColumn(e.kind, m_recorder.bytes(e), HexShown);
    case Meaning:
        return meaningOf(seq);
    default:
        return {};
    }
}

QVariant MonitorModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Time:
        return QStringLiteral("时间");
    case Direction:
        return QStringLiteral("方向");
    case Hex:
        return QStringLiteral("数据（十六进制）");
    case Meaning:
        return QStringLiteral("含义");
    default:
        return {};
    }
}

// One tab-separated line per row, with the hex column uncut, unlike the display cell.
QString MonitorModel::rowText(int row) const {
    quint64 seq = 0;
    if (!recordAt(row, &seq))
        return {};
    const Recorder::Entry& e = m_recorder.entry(seq);
    return m_recorder.timeOfDay(e) + QLatin1Char('\t') + monitor::DirectionName(e.kind) +
           QLatin1Char('\t') + monitor::HexColumn(e.kind, m_recorder.bytes(e)) + QLatin1Char('\t') +
           meaningOf(seq);
}

void MonitorModel::sync() {
    // Rows whose records the recorder dropped go first, oldest first.
    const quint64 first = m_recorder.first();
    if (showsAll()) {
        // Rows 10..19 with the recorder now starting at 14 give gone = 14 and remove rows 0..3; a
        // first past the end removes every row.
        const quint64 gone = std::min(first, m_endSeq);
        if (gone > m_firstRowSeq) {
            beginRemoveRows({}, 0, int(gone - m_firstRowSeq) - 1);
            m_firstRowSeq = gone;
            endRemoveRows();
        }
    } else {
        // m_seqs stays ascending because sync only appends higher sequences, which lower_bound
        // needs.
        const auto keep = std::lower_bound(m_seqs.begin(), m_seqs.end(), first);
        if (keep != m_seqs.begin()) {
            beginRemoveRows({}, 0, int(keep - m_seqs.begin()) - 1);
            m_seqs.erase(m_seqs.begin(), keep);
            endRemoveRows();
        }
    }
    // While paused, dropped rows still go, but m_endSeq stays put, so records that arrive
    // meanwhile are added on resume if the recorder still holds them.
    if (m_paused)
        return;

    const quint64 end = m_recorder.end();
    const quint64 from = std::max(m_endSeq, first);
    // Nothing new; m_endSeq only moves forward.
    if (from >= end) {
        m_endSeq = std::max(m_endSeq, end);
        return;
    }
    if (showsAll()) {
        // With no rows left, records dropped before they ever became rows are skipped.
        if (m_firstRowSeq == m_endSeq)
            m_firstRowSeq = m_endSeq = from;
        const int row = rowCount();
        beginInsertRows({}, row, row + int(end - from) - 1);
        m_endSeq = end;
        endInsertRows();
    } else {
        std::vector<quint64> fresh;
        for (quint64 s = from; s < end; ++s)
            if (takes(m_recorder.entry(s)))
                fresh.push_back(s);
        // Records takes() rejects are passed over too, so later syncs do not scan them again.
        m_endSeq = end;
        if (!fresh.empty()) {
            const int row = rowCount();
            beginInsertRows({}, row, row + int(fresh.size()) - 1);
            m_seqs.insert(m_seqs.end(), fresh.begin(), fresh.end());
            endInsertRows();
        }
    }
    // Emitted whenever new records were taken in, also when the filter added no row.
    Q_EMIT rowsAppended();
}

// Used after a change of what is shown and after a clear; the meaning cache is emptied with the
// rows.
void MonitorModel::rebuild() {
    beginResetModel();
    m_seqs.clear();
    m_meanings.clear();
    const quint64 first = m_recorder.first();
    // Rows up to what has been taken in; a pause keeps what came after it out.
    const quint64 end = std::max(first, m_endSeq);
    m_firstRowSeq = first;
    m_endSeq = end;
    if (!showsAll())
        for (quint64 s = first; s < end; ++s)
            if (takes(m_recorder.entry(s)))
                m_seqs.push_back(s);
    endResetModel();
}

void MonitorModel::setShown(Group group, bool on) {
    if (m_show[int(group)] == on)
        return;
    m_show[int(group)] = on;
    rebuild();
}

void MonitorModel::setPaused(bool paused) {
    m_paused = paused;
    if (!paused)
        sync();
}

void MonitorModel::setLive(bool live) {
    // Catching up before the timer starts fills the view at once instead of after the first
    // interval.
    if (live == m_timer.isActive())
        return;
    if (live) {
        sync();
        m_timer.start();
    } else {
        m_timer.stop();
    }
}

void MonitorModel::clear() {
    m_recorder.clear();
    // Moving m_endSeq to the recorder's end keeps records from before the clear from being taken
    // in as new by later syncs.
    m_endSeq = m_recorder.end();
    rebuild();
}
