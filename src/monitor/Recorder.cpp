#include "monitor/Recorder.h"

#include <algorithm>
#include <cstring>

namespace {

// AA 55 LEN 11 22 33 44: the start of a download frame.
bool isDownloadFrame(QByteArrayView b) {
    return b.size() >= 11 && quint8(b[0]) == 0xAA && quint8(b[1]) == 0x55 && b[3] == 0x11 &&
           b[4] == 0x22 && b[5] == 0x33 && b[6] == 0x44;
}

} // namespace

Recorder::Recorder()
    : Recorder(Limits{}) {}

Recorder::Recorder(Limits limits)
    : m_limits(limits)
    , m_startWall(QDateTime::currentDateTime()) {
    m_limits.records = std::max<qsizetype>(m_limits.records, 1);
    m_limits.blocks = std::max<qsizetype>(m_limits.blocks, 2);
    m_limits.blockBytes = std::max(m_limits.blockBytes, MaxBytes);
    m_startMsOfDay = m_startWall.time().msecsSinceStartOfDay();
    m_clock.start();
}

QString Recorder::timeOfDay(const Entry& e) const {
    constexpr qint64 Day = 24 * 60 * 60 * 1000;
    const auto ms = int((m_startMsOfDay + e.ms) % Day);
    return QTime::fromMSecsSinceStartOfDay(ms).toString(QStringLiteral("hh:mm:ss.zzz"));
}

void Recorder::record(Kind kind, QByteArrayView bytes) {
    const qsizetype n = std::min(bytes.size(), MaxBytes);
    Entry e{};
    e.ms = quint32(m_clock.elapsed());
    e.kind = kind;
    e.size = quint16(n);
    if (kind == Kind::Sent) {
        m_lastSentDownload = isDownloadFrame(bytes);
    } else if (kind == Kind::Received && m_lastSentDownload) {
        e.flags |= DownloadReply;
        m_lastSentDownload = false;
    }
    if (qsizetype(m_entries.size()) >= m_limits.records)
        dropOldest();
    char* to = reserve(n, &e.block, &e.offset);
    if (n > 0)
        std::memcpy(to, bytes.data(), size_t(n));
    m_entries.push_back(e);
}

// Room for n bytes at the end of the arena. A record never spans two blocks; when the arena
// is full its oldest block is reused, and the records whose bytes it held go.
char* Recorder::reserve(qsizetype n, quint32* block, quint32* offset) {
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
    return QByteArrayView(m_blocks[size_t(e.block - m_firstBlock)].get() + e.offset, e.size);
}

void Recorder::clear() {
    m_first += m_entries.size();
    m_entries.clear();
    // The newest block stays for what comes next; the others are freed.
    while (m_blocks.size() > 1) {
        m_blocks.pop_front();
        ++m_firstBlock;
    }
    m_used = 0;
    m_lastSentDownload = false;
}

qsizetype Recorder::memoryBytes() const {
    return qsizetype(m_entries.size() * sizeof(Entry)) +
           qsizetype(m_blocks.size()) * m_limits.blockBytes;
}
