#pragma once

#include "link/LineTap.h"

#include <QByteArrayView>
#include <QDateTime>

#include <deque>
#include <memory>

// What the tool made of the bytes of a record, beside its kind. The values are the bits of
// the first byte a capture file keeps for each record (bit 0 there says received).
namespace record {
enum Flag : quint8 {
    DownloadReply = 0x02, // the first chunk received after a download frame was sent
    ShortSilence = 0x04,  // a reply judged by a short silence rather than the line's 100 ms
};
constexpr quint8 FlagMask = DownloadReply | ShortSilence;

// Gives each record its flags as the records come: the first chunk received after a download
// frame was sent is that frame's reply; a chunk ended by a short silence says so.
class Marker {
public:
    quint8 flagsFor(LineTap::Kind kind, QByteArrayView bytes, bool shortSilence = false);
    void reset() { m_lastSentDownload = false; }

private:
    bool m_lastSentDownload = false;
};

// Microseconds since 1970 on the wall clock, now.
qint64 WallNowUs();
// Nanoseconds on std::chrono::steady_clock, now: the clock of LineTap::recordReceived.
qint64 SteadyNowNs();
} // namespace record

// Everything the serial component reports, kept as compact raw records from program start:
// a 16-byte entry per record (microseconds since start, kind, flags, length, where its bytes
// are) and the bytes themselves in an arena of fixed-size blocks. Nothing is decoded here; a
// reader decodes what it shows. Both the number of records and the arena are bounded: when
// either is full, the oldest records go first. Main thread only.
class Recorder : public LineTap {
public:
    struct Limits {
        qsizetype records = 1'000'000;
        qsizetype blockBytes = 1 << 20; // holds at least any one record, at most MaxBlockBytes
        qsizetype blocks = 160;         // arena of 160 MiB at most
    };

    // Kept for the callers that name the flags through the recorder.
    static constexpr quint8 DownloadReply = record::DownloadReply;
    static constexpr quint8 ShortSilence = record::ShortSilence;

    struct Entry {
        qint64 us : 48;      // since the recorder's start (steady clock for live records)
        quint64 size : 16;   // bytes, up to MaxBytes
        quint32 block;       // sequence number of the arena block holding them
        quint32 offset : 20; // in that block
        quint32 flags : 4;   // record::Flag bits
        Kind kind : 8;
    };
    static_assert(sizeof(Entry) == 16);
    static constexpr qsizetype MaxBytes = 0xFFFF; // more is cut (the component writes less)
    static constexpr qsizetype MaxBlockBytes = 1 << 20;

    Recorder();
    explicit Recorder(Limits limits);
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void record(Kind kind, QByteArrayView bytes) override;
    void recordReceived(QByteArrayView bytes, qint64 firstByteNs,
                        bool shortSilence = false) override;

    // A record whose time and flags are known already (one read from a capture file).
    void add(Kind kind, quint8 flags, QByteArrayView bytes, qint64 wallUs);
    // Times count from this wall-clock time on (a capture's first record); before the first
    // record only.
    void setStart(qint64 wallUs);

    // Records carry sequence numbers that never repeat: the kept ones are [first(), end()).
    quint64 first() const { return m_first; }
    quint64 end() const { return m_first + m_entries.size(); }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool contains(quint64 seq) const { return seq >= m_first && seq < end(); }
    const Entry& entry(quint64 seq) const { return m_entries[size_t(seq - m_first)]; }
    QByteArrayView bytes(const Entry& e) const;
    // The wall-clock time of a record in microseconds since 1970, and as a QDateTime.
    qint64 wallUs(const Entry& e) const { return m_startWallUs + e.us; }
    QDateTime time(const Entry& e) const;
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
    void append(Kind kind, quint8 flags, QByteArrayView bytes, qint64 us);
    char* reserve(qsizetype n, quint32* block, quint32* offset);
    void dropOldest();

    Limits m_limits;
    qint64 m_startWallUs = 0;
    qint64 m_startSteadyNs = 0;
    qint64 m_startUsOfDay = 0; // local time of day at the start
    record::Marker m_marker;

    std::deque<Entry> m_entries;
    quint64 m_first = 0;
    quint64 m_dropped = 0;

    std::deque<std::unique_ptr<char[]>> m_blocks; // m_blocks[i] has number m_firstBlock + i
    quint32 m_firstBlock = 0;
    qsizetype m_used = 0; // bytes used in the last block
};
