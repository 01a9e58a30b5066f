#pragma once

#include "monitor/Recorder.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QTimer>

#include <array>
#include <deque>

// The recorder's records as table rows: time, direction, hex, meaning. The model does not
// copy records: a row is a record's sequence number, and the text of a cell is made when the
// view asks for it (the meanings of recently shown rows are cached). New records are taken
// in and dropped ones let go in batches, by sync(), which a timer calls every SyncMs.
class MonitorModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Time, Direction, Hex, Meaning, Columns };
    static constexpr int SyncMs = 50;
    static constexpr qsizetype HexShown = 96; // bytes in the hex cell; tooltips, copies, files: all

    explicit MonitorModel(Recorder& recorder, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Which kinds of record are rows: sent, received, and the line events.
    enum class Group { Sent, Received, Events };
    bool shown(Group group) const { return m_show[int(group)]; }
    void setShown(Group group, bool on);

    // Paused, no new rows come in; records keep being recorded and show on resume.
    bool paused() const { return m_paused; }
    void setPaused(bool paused);

    // Forgets every record, in the recorder too.
    void clear();

    // Takes in what was recorded and lets go of what was dropped since the last call.
    void sync();
    // Live (the default), sync() runs every SyncMs; otherwise only when called. A hidden
    // window's model need not follow the line.
    void setLive(bool live);

    const Recorder& recorder() const { return m_recorder; }

    // One row as a line of text, tab-separated, the full hex.
    QString rowText(int row) const;
    // The record behind a row; false when it has been dropped meanwhile.
    bool recordAt(int row, quint64* seq) const;

Q_SIGNALS:
    // After a batch of rows came in, so a view can follow the newest.
    void rowsAppended();

private:
    static Group groupOf(LineTap::Kind kind);
    bool showsAll() const { return m_show[0] && m_show[1] && m_show[2]; }
    bool takes(const Recorder::Entry& e) const { return m_show[int(groupOf(e.kind))]; }
    void rebuild();
    QString meaningOf(quint64 seq) const;

    Recorder& m_recorder;
    std::array<bool, 3> m_show{true, true, true};
    bool m_paused = false;

    // Rows [m_firstRowSeq, m_endSeq) when every kind is shown; else m_seqs holds them.
    quint64 m_firstRowSeq = 0;
    quint64 m_endSeq = 0; // records up to here have been looked at
    std::deque<quint64> m_seqs;

    mutable QCache<quint64, QString> m_meanings{2000};
    QTimer m_timer;
};
