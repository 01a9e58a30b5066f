/*
 * Keeps the line's records in bounded storage: fixed-size Entry structs in a deque, with their
 * bytes in an arena of equal-size blocks, each Entry holding a block number and offset. Times are
 * stored as microseconds from the recorder's start. Live records take them from the steady clock,
 * while add() takes them from a wall time. A record's number keeps counting through drops and
 * clears via m_first. A Marker flags the received chunk that follows a sent download frame.
 */
#include "monitor/Recorder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

// AA 55 LEN 11 22 33 44: the start of a download frame.
bool isDownloadFrame(QByteArrayView b) {
    // At least 11 bytes are required. Byte 2, the length, is not checked.
    return b.size() >= 11 && quint8(b[0]) == 0xAA && quint8(b[1]) == 0x55 && b[3] == 0x11 &&
           b[4] == 0x22 && b[5] == 0x33 && b[6] == 0x44;
}

constexpr qint64 UsPerDay = 24LL * 60 * 60 * 1000 * 1000;
// append() clamps every stored time to ±(2^47 − 1) µs.
constexpr qint64 EntryUsLimit = (qint64(1) << 47) - 1; // Entry::us, about 4.4 years either way

} // namespace

namespace record {

// A sent record sets or clears the download memory. Only the first received chunk after a download
// frame gets DownloadReply, because exchange() resets it. Other events leave the memory alone. So
// sent download, received "06", received "07" flags only the "06" chunk.
quint8 Marker::flagsFor(LineTap::Kind kind, QByteArrayView bytes, bool shortSilence) {
    if (kind == LineTap::Kind::Sent) {
        m_lastSentDownload = isDownloadFrame(bytes);
        return 0;
    }
    if (kind != LineTap::Kind::Received)
        return 0;
    const quint8 silence = shortSilence ? ShortSilence : 0;
    if (!std::exchange(m_lastSentDownload, false))
        return silence;
    return DownloadReply | silence;
}

qint64 WallNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

qint64 SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace record

Recorder::Recorder()
    : Recorder(Limits{}) {}

// The limits are raised or clamped: at least 1 record and 2 blocks, and a block size between
// MaxBytes and MaxBlockBytes, so any record fits in one block.
Recorder::Recorder(Limits limits)
    : m_limits(limits) {
    m_limits.records = std::max<qsizetype>(m_limits.records, 1);
    m_limits.blocks = std::max<qsizetype>(m_limits.blocks, 2);
    m_limits.blockBytes = std::clamp(m_limits.blockBytes, MaxBytes, MaxBlockBytes);
    m_startSteadyNs = record::SteadyNowNs();
    setStart(record::WallNowUs());
}

// The start's local time of day in µs is the millisecond of day times 1000 plus the µs below the
// millisecond. A start at 10:00:00.123456 gives 36000123456.
void Recorder::setStart(qint64 wallUs) {
    m_startWallUs = wallUs;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(wallUs / 1000);
    m_startUsOfDay = qint64(start.time().msecsSinceStartOfDay()) * 1000 + wallUs % 1000;
}

QDateTime Recorder::time(const Entry& e) const {
    return QDateTime::fromMSecsSinceEpoch(wallUs(e) / 1000);
}

QString Recorder::timeOfDay(const Entry& e) const {
    // Times wrap around the day and negatives are folded back, so a record 2 h before a 01:00
    // start shows 23:00.
    qint64 us = (m_startUsOfDay + e.us) % UsPerDay;
    if (us < 0)
        us += UsPerDay;
    return QTime::fromMSecsSinceStartOfDay(int(us / 1000)).toString(QStringLiteral("hh:mm:ss.zzz"));
}

void Recorder::record(Kind kind, QByteArrayView bytes) {
    // The time is the steady time since the start, in µs, so wall-clock jumps do not move it.
    const qint64 us = (record::SteadyNowNs() - m_startSteadyNs) / 1000;
    append(kind, m_marker.flagsFor(kind, bytes), bytes, us);
}

void Recorder::recordReceived(QByteArrayView bytes, qint64 firstByteNs, bool shortSilence) {
    // A firstByteNs of 0 or less means no arrival time was given, and now is used instead.
    const qint64 ns = firstByteNs > 0 ? firstByteNs : record::SteadyNowNs();
    append(Kind::Received, m_marker.flagsFor(Kind::Received, bytes, shortSilence), bytes,
           (ns - m_startSteadyNs) / 1000);
}

void Recorder::add(Kind kind, quint8 flags, QByteArrayView bytes, qint64 wallUs) {
    // Only the flag bits in FlagMask are kept.
    append(kind, flags & record::FlagMask, bytes, wallUs - m_startWallUs);
}

void Recorder::append(Kind kind, quint8 flags, QByteArrayView bytes, qint64 us) {
    // Bytes past MaxBytes are cut off; the Entry records the cut size.
    const qsizetype n = std::min(bytes.size(), MaxBytes);
    Entry e{};
    e.us = std::clamp(us, -EntryUsLimit, EntryUsLimit);
    e.kind = kind;
    e.flags = flags;
    e.size = quint16(n);
    // The count limit is applied before reserve(), which may drop more to free a block.
    if (qsizetype(m_entries.size()) >= m_limits.records)
        dropOldest();
    quint32 block = 0;
    quint32 offset = 0;
    char* to = reserve(n, &block, &offset);
    e.block = block;
    e.offset = offset;
    if (n > 0)
        std::memcpy(to, bytes.data(), size_t(n));
    m_entries.push_back(e);
}

// Room for n bytes at the end of the arena. A record never spans two blocks; when the arena
// is full its oldest block is reused, and the records whose bytes it held go.
char* Recorder::reserve(qsizetype n, quint32* block, quint32* offset) {
    // A new block is needed when there is none or the bytes do not fit. At the block limit, every
    // entry in the oldest block is dropped first; they sit at the deque's front because blocks
    // fill in order. Then that block is reused.
    if (m_blocks.empty() || m_used + n > m_limits.blockBytes) {
        std::unique_ptr<char[]> fresh;
        if (qsizetype(m_blocks.size()) >= m_limits.blocks) {
            while (!m_entries.empty() && m_entries.front().block == m_firstBlock)
                dropOldest();
            fresh = std::move(m_blocks.front());
            m_blocks.pop_front();
            ++m_firstBlock;
        } else {
            fresh.reset(new char[size_t(m_limits.blockBytes)]);
        }
        m_blocks.push_back(std::move(fresh));
        m_used = 0;
    }
    *block = quint32(m_firstBlock + m_blocks.size() - 1);
    *offset = quint32(m_used);
    char* at = m_blocks.back().get() + m_used;
    m_used += n;
    return at;
}

void Recorder::dropOldest() {
    m_entries.pop_front();
    ++m_first;
    ++m_dropped;
}

QByteArrayView Recorder::bytes(const Entry& e) const {
    if (e.size == 0)
        return {};
    // The block index is the block's number minus m_firstBlock.
    return QByteArrayView(m_blocks[size_t(e.block - m_firstBlock)].get() + e.offset,
                          qsizetype(e.size));
}

// m_first moves past the cleared records, so their numbers are not reused, and m_dropped does not
// count them. Resetting the marker keeps a download sent before the clear from flagging the next
// chunk.
void Recorder::clear() {
    m_first += m_entries.size();
    m_entries.clear();
    // The newest block stays for what comes next; the others are freed.
    while (m_blocks.size() > 1) {
        m_blocks.pop_front();
        ++m_firstBlock;
    }
    m_used = 0;
    m_marker.reset();
}

// Whole blocks are counted, not just their used bytes.
qsizetype Recorder::memoryBytes() const {
    return qsizetype(m_entries.size() * sizeof(Entry)) +
           qsizetype(m_blocks.size()) * m_limits.blockBytes;
}
