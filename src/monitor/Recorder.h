#pragma once

#include "link/LineTap.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QElapsedTimer>

#include <deque>
#include <memory>

// Everything the serial component reports, kept as compact raw records from program start:
// a 16-byte entry per record (milliseconds since start, kind, length, where its bytes are)
// and the bytes themselves in an arena of fixed-size blocks. Nothing is decoded here; a
// reader decodes what it shows. Both the number of records and the arena are bounded: when
// either is full, the oldest records go first. Main thread only.
class Recorder : public LineTap {
public:
    struct Limits {
        qsizetype records = 1'000'000;
        qsizetype blockBytes = 1 << 20; // one block holds at least any one record
        qsizetype blocks = 160;         // arena of 160 MiB at most
    };

    enum Flag : quint8 {
        DownloadReply = 1, // the first chunk received after a download frame was sent
    };

    struct Entry {
        quint32 ms;     // since the recorder started, steady clock
        Kind kind;      //
        quint8 flags;   // Flag bits
        quint16 size;   // bytes, up to MaxBytes
        quint32 block;  // sequence number of the arena block holding them
        quint32 offset; // in that block
    };
    static_assert(sizeof(Entry) == 16);
    static constexpr qsizetype MaxBytes = 0xFFFF; // more is cut (the component writes less)

    Recorder();
    explicit Recorder(Limits limits);
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void record(Kind kind, QByteArrayView bytes) override;

    // Records carry sequence numbers that never repeat: the kept ones are [first(), end()).
    quint64 first() const { return m_first; }
    quint64 end() const { return m_first + m_entries.size(); }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool contains(quint64 seq) const { return seq >= m_first && seq < end(); }
    const Entry& entry(quint64 seq) const { return m_entries[size_t(seq - m_first)]; }
    QByteArrayView bytes(const Entry& e) const;
    // The wall-clock time of a record, to the millisecond.
    QDateTime time(const Entry& e) const { return m_startWall.addMSecs(e.ms); }
    // Its local time of day, "hh:mm:ss.zzz", counted on from the start on the steady clock
    // (without the time zone lookups of a QDateTime, for the table's every repaint).
    QString timeOfDay(const Entry& e) const;

    // Forgets every record; numbering goes on.
    void clear();

    // Records dropped to stay within the limits since start (cleared ones not counted).
    quint64 dropped() const { return m_dropped; }
    // Memory held: entries and arena blocks.
    qsizetype memoryBytes() const;
    const Limits& limits() const { return m_limits; }

private:
    char* reserve(qsizetype n, quint32* block, quint32* offset);
    void dropOldest();

    Limits m_limits;
    QDateTime m_startWall;
    qint64 m_startMsOfDay = 0;
    QElapsedTimer m_clock;

    std::deque<Entry> m_entries;
    quint64 m_first = 0;
    quint64 m_dropped = 0;

    std::deque<std::unique_ptr<char[]>> m_blocks; // m_blocks[i] has number m_firstBlock + i
    quint32 m_firstBlock = 0;
    qsizetype m_used = 0; // bytes used in the last block
    bool m_lastSentDownload = false;
};
