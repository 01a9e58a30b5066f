/*
 * Writes and reads the subset of pcapng this program uses: section headers, interface descriptions
 * and enhanced packets, with their comment, name, description, resolution, offset and flag
 * options. The Writer builds each block in m_block and sends it in one write; it numbers
 * interfaces per section and remembers the first failure, after which every block is refused. The
 * Reader walks a byte view block by block, taking the byte order from each section header and
 * checking every length before it reads. It keeps the current section and its interfaces, and next
 * returns only packets. Any error sticks, so every later call returns false.
 */
#include "capture/Pcapng.h"

#include <QFileDevice>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pcapng {
namespace {

constexpr quint32 SectionHeaderType = 0x0A0D0D0A;
constexpr quint32 InterfaceType = 1;
constexpr quint32 EnhancedPacketType = 6;
constexpr quint32 ByteOrderMagic = 0x1A2B3C4D;

constexpr quint16 OptEnd = 0;
constexpr quint16 OptComment = 1;
constexpr quint16 ShbHardware = 2;
constexpr quint16 ShbOs = 3;
constexpr quint16 ShbUserAppl = 4;
constexpr quint16 IfName = 2;
constexpr quint16 IfDescription = 3;
constexpr quint16 IfTsresol = 9;
constexpr quint16 IfTsoffset = 14;
constexpr quint16 EpbFlags = 2;

// Rounds up to a multiple of 4, as pcapng pads option values and packet data. For example, 5
// becomes 8 and 8 stays 8.
constexpr qsizetype padded(qsizetype n) {
    return (n + 3) & ~qsizetype(3);
}

// Always little-endian. The byte-order magic is written the same way, so each file this writer
// makes is little-endian throughout.
template <typename T> void put(QByteArray& b, T v) {
    char bytes[sizeof(T)];
    qToLittleEndian(v, bytes);
    b.append(bytes, sizeof(T));
}

void pad(QByteArray& b) {
    while (b.size() % 4)
        b.append('\0');
}

QString stringValue(QByteArrayView v) {
    while (!v.isEmpty() && v.back() == '\0') // some writers end their strings with NULs
        v.chop(1);
    return QString::fromUtf8(v);
}

QString sizeProblem(qsizetype got, int expected) {
    return QStringLiteral("%1 bytes where it has %2").arg(got).arg(expected);
}

// Clamps a time to the qint64 range. The negated comparisons also send NaN to Max.
qint64 saturated(long double v) {
    constexpr auto Max = std::numeric_limits<qint64>::max();
    constexpr auto Min = std::numeric_limits<qint64>::min();
    if (!(v < static_cast<long double>(Max)))
        return Max;
    if (!(v > static_cast<long double>(Min)))
        return Min;
    return qint64(v);
}

QString hexType(quint32 type) {
    return QStringLiteral("0x%1").arg(type, 8, 16, QLatin1Char('0'));
}

} // namespace

// The top bit of tsresol picks a power of two, and otherwise a power of ten. With tsresol 6 a
// timestamp of 1500000 is 1.5 s, or 1500000 µs; with 0x8A it is divided by 2^10 = 1024.
qint64 Interface::microseconds(quint64 timestamp) const {
    long double seconds = 0;
    if (tsresol & 0x80)
        seconds = std::ldexp(static_cast<long double>(timestamp), -int(tsresol & 0x7F));
    else
        seconds = static_cast<long double>(timestamp) / std::pow(10.0L, int(tsresol));
    // Whole microseconds, towards the past, as the monitor shows a record's time.
    return saturated(std::floor((seconds + static_cast<long double>(tsoffset)) * 1e6L));
}

Writer::Writer(QIODevice& device, bool flushEachBlock)
    : m_device(device)
    , m_flush(flushEachBlock) {}

QString Writer::errorString() const {
    return m_device.errorString();
}

// The layout is code, unpadded length, value, then zero padding to 4 bytes. The length field has
// 16 bits, so callers cut values to 0xFFFF bytes first.
void Writer::option(quint16 code, QByteArrayView value) {
    put<quint16>(m_block, code);
    put<quint16>(m_block, quint16(value.size()));
    m_block.append(value.data(), value.size());
    pad(m_block);
}

void Writer::stringOption(quint16 code, const QString& value) {
    // An empty string writes no option at all, so a reader leaves that field empty too.
    if (!value.isEmpty())
        option(code, value.toUtf8().left(0xFFFF));
}

// The block in m_block, its type and a placeholder for the length in front, gets its length
// at both ends and goes out in one write.
bool Writer::finishBlock() {
    // The length counts the trailing length field as well. A block of 24 bytes so far becomes 28,
    // and that value is stored at offset 4 and again at the end.
    const auto length = quint32(m_block.size() + 4);
    qToLittleEndian(length, m_block.data() + 4);
    put<quint32>(m_block, length);
    // This is checked only after the block is complete. Once a write has failed, nothing more
    // reaches the device.
    if (m_failed)
        return false;
    if (m_device.write(m_block) != m_block.size()) {
        m_failed = true;
        return false;
    }
    // Counts only the bytes the device accepted.
    m_written += m_block.size();
    // A QFile keeps what it was given in a buffer of its own until flushed.
    if (m_flush) {
        // Only a file is flushed. Other devices get the write alone.
        if (auto* file = qobject_cast<QFileDevice*>(&m_device); file && !file->flush())
            m_failed = true;
    }
    return !m_failed;
}

bool Writer::writeSection(const Section& section) {
    m_block.clear();
    put<quint32>(m_block, SectionHeaderType);
    // Placeholder for the block length, which finishBlock fills in.
    put<quint32>(m_block, 0);
    put<quint32>(m_block, ByteOrderMagic);
    // Version 1.0.
    put<quint16>(m_block, 1);
    put<quint16>(m_block, 0);
    put<qint64>(m_block, -1); // section length not given
    const qsizetype before = m_block.size();
    stringOption(OptComment, section.comment);
    stringOption(ShbHardware, section.hardware);
    stringOption(ShbOs, section.os);
    stringOption(ShbUserAppl, section.userAppl);
    // The end-of-options marker is written only when some option was. A header with no options
    // ends right after its fixed fields.
    if (m_block.size() > before)
        option(OptEnd, {});
    // A new section restarts interface numbering, as the reader does by clearing its list on each
    // section header.
    m_interfaces = 0;
    return finishBlock();
}

int Writer::writeInterface(const Interface& interface) {
    m_block.clear();
    put<quint32>(m_block, InterfaceType);
    put<quint32>(m_block, 0);
    put<quint16>(m_block, interface.linkType);
    put<quint16>(m_block, 0);
    // The snap length is copied as given and never applied to the data.
    put<quint32>(m_block, interface.snapLen);
    stringOption(IfName, interface.name);
    stringOption(IfDescription, interface.description);
    const char microseconds = 6; // writePacket's unit, whatever the interface says
    option(IfTsresol, QByteArrayView(&microseconds, 1));
    option(OptEnd, {});
    // The post-increment makes a section's first interface 0. A failed block returns -1 and leaves
    // the count unchanged.
    return finishBlock() ? m_interfaces++ : -1;
}

bool Writer::writePacket(int interface, qint64 microseconds, Direction direction,
                         std::initializer_list<QByteArrayView> data, QStringView comment) {
    qsizetype length = 0;
    for (QByteArrayView part : data)
        length += part.size();
    // The microseconds are split into high and low 32-bit words. A negative time becomes a large
    // unsigned value here.
    const auto ts = quint64(microseconds);
    m_block.clear();
    put<quint32>(m_block, EnhancedPacketType);
    put<quint32>(m_block, 0);
    put<quint32>(m_block, quint32(interface));
    put<quint32>(m_block, quint32(ts >> 32));
    put<quint32>(m_block, quint32(ts));
    // Captured and original length are the same, because nothing is cut.
    put<quint32>(m_block, quint32(length));
    put<quint32>(m_block, quint32(length));
    for (QByteArrayView part : data)
        m_block.append(part.data(), part.size());
    pad(m_block);
    const qsizetype before = m_block.size();
    if (!comment.isEmpty())
        option(OptComment, comment.toUtf8().left(0xFFFF));
    // Unknown writes no epb_flags option at all. The other values are stored as the whole 32-bit
    // flags word.
    if (direction != Direction::Unknown) {
        put<quint16>(m_block, EpbFlags);
        put<quint16>(m_block, 4);
        put<quint32>(m_block, quint32(direction));
    }
    // As in the section header, the end-of-options marker is written only when a comment or flags
    // were written.
    if (m_block.size() > before)
        option(OptEnd, {});
    return finishBlock();
}

Reader::Reader(QByteArrayView file)
    : m_file(file) {}

bool Reader::fail(Error error, qint64 offset, const QString& text) {
    m_error = error;
    m_errorOffset = offset;
    m_errorText = text;
    return false;
}

quint16 Reader::u16(qsizetype at) const {
    // The caller has already bounded the offset. The byte order follows the last section header
    // read.
    return m_bigEndian ? qFromBigEndian<quint16>(m_file.data() + at)
                       : qFromLittleEndian<quint16>(m_file.data() + at);
}

quint32 Reader::u32(qsizetype at) const {
    return m_bigEndian ? qFromBigEndian<quint32>(m_file.data() + at)
                       : qFromLittleEndian<quint32>(m_file.data() + at);
}

bool Reader::begin() {
    // Errors stick. After any failure, both begin and next return false for the life of this
    // reader.
    if (m_error != Error::None)
        return false;
    // begin is needed only once. next reads the first section header itself if begin was never
    // called.
    if (m_sections > 0)
        return true;
    bool isPacket = false;
    return readBlock(nullptr, &isPacket);
}

bool Reader::next(Packet* packet) {
    if (m_error != Error::None)
        return false;
    // The m_sections == 0 test keeps the loop running on an empty view, so readBlock reports it as
    // not pcapng instead of next just ending. A clean end returns false with no error set, which
    // is how callers tell the end from a failure.
    while (m_offset < m_file.size() || m_sections == 0) {
        bool isPacket = false;
        if (!readBlock(packet, &isPacket))
            return false;
        if (isPacket)
            return true;
    }
    return false;
}

bool Reader::readBlock(Packet* packet, bool* isPacket) {
    const qsizetype size = m_file.size();
    if (size == 0)
        return fail(Error::NotPcapng, 0, QStringLiteral("not a pcapng file: it is empty"));
    const qsizetype at = m_offset;
    const qsizetype left = size - at;
    // Problems in the first block are reported as NotPcapng; later ones as Truncated or BadBlock.
    const bool first = m_sections == 0;
    if (left < 12) {
        if (first)
            return fail(Error::NotPcapng, at,
                        QStringLiteral("not a pcapng file: %1 bytes, too short for a section "
                                       "header block")
                            .arg(size));
        return fail(Error::Truncated, at,
                    QStringLiteral("cut short: %1 bytes after the block that ends at byte %2, "
                                   "too few for a block")
                        .arg(left)
                        .arg(at));
    }
    // The type is first read little-endian. The section header type reads the same in either
    // order, and its magic then sets the order for this block and later ones.
    const quint32 rawType = qFromLittleEndian<quint32>(m_file.data() + at);
    if (rawType == SectionHeaderType) {
        const quint32 magic = qFromLittleEndian<quint32>(m_file.data() + at + 8);
        if (magic == ByteOrderMagic)
            m_bigEndian = false;
        else if (magic == qbswap(ByteOrderMagic))
            m_bigEndian = true;
        else if (first)
            return fail(Error::NotPcapng, at,
                        QStringLiteral("not a pcapng file: no byte-order magic"));
        else
            return fail(
                Error::BadBlock, at,
                QStringLiteral("section header block at byte %1 has no byte-order magic").arg(at));
    } else if (first) {
        return fail(Error::NotPcapng, at,
                    QStringLiteral("not a pcapng file: it does not start with a section header "
                                   "block"));
    }
    // From here on, every field is read in the section's byte order.
    const quint32 type = u32(at);
    const qint64 length = u32(at + 4);
    const QString where = QStringLiteral("block at byte %1 (type %2)").arg(at).arg(hexType(type));
    // The checks run in order: MaxBlockBytes, then the 12-byte minimum and 4-byte alignment, then
    // the bytes left, then the copy of the length at the end. For example, a 32-byte block at
    // offset 100 must hold 32 at offset 128.
    if (length > MaxBlockBytes)
        return fail(Error::BlockTooLarge, at,
                    QStringLiteral("%1 is %2 bytes long, over the 16 MiB a block may have")
                        .arg(where)
                        .arg(length));
    if (length < 12 || length % 4 != 0)
        return fail(Error::BadBlock, at,
                    QStringLiteral("%1 has a length of %2, not a multiple of 4 from 12 up")
                        .arg(where)
                        .arg(length));
    if (length > left)
        return fail(Error::Truncated, at,
                    QStringLiteral("cut short: the %1 is %2 bytes long, the file has %3 left")
                        .arg(where)
                        .arg(length)
                        .arg(left));
    if (u32(at + qsizetype(length) - 4) != length)
        return fail(Error::BadBlock, at,
                    QStringLiteral("%1 ends with a length of %2, not its own %3")
                        .arg(where)
                        .arg(u32(at + qsizetype(length) - 4))
                        .arg(length));
    bool ok = true;
    switch (type) {
    case SectionHeaderType:
        ok = readSection(at, qsizetype(length));
        break;
    case InterfaceType:
        ok = readInterface(at, qsizetype(length));
        break;
    case EnhancedPacketType:
        ok = readPacket(at, qsizetype(length), packet);
        *isPacket = ok;
        break;
    default: // statistics, name resolution, older packet blocks: nothing for us
        break;
    }
    if (!ok)
        return false;
    // The offset advances only after the block has parsed, so a failing block leaves m_offset at
    // its start.
    m_offset = at + length;
    if (*isPacket)
        ++m_packets;
    return true;
}

// Walks the options between from and to, calling take with each code and value. A non-empty string
// from take fails the whole block with that text, and the end-of-options marker stops the walk
// even if bytes remain.
template <typename Take>
bool Reader::options(qsizetype blockAt, qsizetype from, qsizetype to, Take take) {
    qsizetype p = from;
    while (p < to) {
        if (to - p < 4)
            return fail(Error::BadBlock, blockAt,
                        QStringLiteral("block at byte %1: an option at byte %2 is cut short")
                            .arg(blockAt)
                            .arg(p));
        const quint16 code = u16(p);
        const quint16 length = u16(p + 2);
        if (code == OptEnd)
            return true;
        // Example: with 12 bytes left before to, an option of length 9 needs 4 + 9 = 13 and fails.
        // One of length 8 fits, and p then advances by 12.
        if (p + 4 + length > to)
            return fail(Error::BadBlock, blockAt,
                        QStringLiteral("block at byte %1: option %2 of %3 bytes at byte %4 runs "
                                       "past the block")
                            .arg(blockAt)
                            .arg(code)
                            .arg(length)
                            .arg(p));
        if (const QString problem = take(code, m_file.sliced(p + 4, length)); !problem.isEmpty())
            return fail(Error::BadBlock, blockAt,
                        QStringLiteral("block at byte %1: option %2 at byte %3: %4")
                            .arg(blockAt)
                            .arg(code)
                            .arg(p)
                            .arg(problem));
        // If the padding runs past to, the loop simply ends.
        p += 4 + padded(length);
    }
    return true;
}

bool Reader::readSection(qsizetype at, qsizetype length) {
    // 28 bytes is the fixed part: type, length, magic, two version fields, the 8-byte section
    // length and the trailing length.
    if (length < 28)
        return fail(Error::BadBlock, at,
                    QStringLiteral("section header block at byte %1 is %2 bytes, shorter than 28")
                        .arg(at)
                        .arg(length));
    const quint16 major = u16(at + 12);
    // Only the major version is checked; any minor version is accepted.
    if (major != 1)
        return fail(Error::BadVersion, at,
                    QStringLiteral("section at byte %1 is of pcapng version %2.%3; only 1.x is "
                                   "known")
                        .arg(at)
                        .arg(major)
                        .arg(u16(at + 14)));
    Section s;
    const bool ok = options(at, at + 24, at + length - 4, [&s](quint16 code, QByteArrayView v) {
        switch (code) {
        case OptComment:
            // The first comment wins, and later comments are ignored.
            if (s.comment.isEmpty())
                s.comment = stringValue(v);
            break;
        case ShbHardware:
            s.hardware = stringValue(v);
            break;
        case ShbOs:
            s.os = stringValue(v);
            break;
        case ShbUserAppl:
            s.userAppl = stringValue(v);
            break;
        default:
            break;
        }
        return QString();
    });
    if (!ok)
        return false;
    // The section and its interface list are replaced only when the whole header parsed.
    // Interfaces of earlier sections are dropped, so packets can name only interfaces of their own
    // section.
    m_section = s;
    m_interfaces.clear();
    ++m_sections;
    return true;
}

bool Reader::readInterface(qsizetype at, qsizetype length) {
    // 20 bytes covers type, length, link type, reserved field, snap length and the trailing
    // length.
    if (length < 20)
        return fail(Error::BadBlock, at,
                    QStringLiteral("interface description block at byte %1 is %2 bytes, "
                                   "shorter than 20")
                        .arg(at)
                        .arg(length));
    Interface i;
    i.linkType = u16(at + 8);
    i.snapLen = u32(at + 12);
    const bool ok =
        options(at, at + 16, at + length - 4, [this, &i](quint16 code, QByteArrayView v) {
            switch (code) {
            case IfName:
                i.name = stringValue(v);
                break;
            case IfDescription:
                i.description = stringValue(v);
                break;
            case IfTsresol: {
                if (v.size() != 1)
                    return sizeProblem(v.size(), 1);
                const auto r = quint8(v[0]);
                // 10^-18 and 2^-63 are as fine as any clock counts.
                if ((r & 0x80) ? (r & 0x7F) > 63 : r > 18)
                    return QStringLiteral("if_tsresol %1 is finer than any clock").arg(r);
                i.tsresol = r;
                break;
            }
            case IfTsoffset:
                if (v.size() != 8)
                    return sizeProblem(v.size(), 8);
                // microseconds() adds this offset as whole seconds to every timestamp.
                i.tsoffset = m_bigEndian ? qFromBigEndian<qint64>(v.data())
                                         : qFromLittleEndian<qint64>(v.data());
                break;
            default:
                break;
            }
            return QString();
        });
    if (!ok)
        return false;
    m_interfaces.append(i);
    return true;
}

bool Reader::readPacket(qsizetype at, qsizetype length, Packet* packet) {
    // 32 bytes is the 28 fixed bytes before the data plus the trailing length.
    if (length < 32)
        return fail(Error::BadBlock, at,
                    QStringLiteral("enhanced packet block at byte %1 is %2 bytes, shorter "
                                   "than 32")
                        .arg(at)
                        .arg(length));
    const quint32 interface = u32(at + 8);
    // The index is into the current section's interfaces only.
    if (interface >= quint32(m_interfaces.size()))
        return fail(Error::BadBlock, at,
                    QStringLiteral("packet at byte %1 is on interface %2, which the section "
                                   "has not described (%3 described)")
                        .arg(at)
                        .arg(interface)
                        .arg(m_interfaces.size()));
    const quint32 captured = u32(at + 20);
    // Example: 5 captured bytes in a block at 100 occupy 128 to 132 and are padded to 136, where
    // the options start.
    const qsizetype dataEnd = at + 28 + padded(qsizetype(captured));
    if (qint64(captured) > length || dataEnd > at + length - 4)
        return fail(Error::BadBlock, at,
                    QStringLiteral("packet at byte %1 says it holds %2 bytes, more than its "
                                   "block of %3")
                        .arg(at)
                        .arg(captured)
                        .arg(length));
    Packet p;
    p.interface = interface;
    // The high word comes first, as the writer stores it.
    p.timestamp = quint64(u32(at + 12)) << 32 | u32(at + 16);
    p.originalLength = u32(at + 24);
    // The data is copied out of the view, so a Packet does not depend on the reader's bytes.
    p.data = m_file.sliced(at + 28, qsizetype(captured)).toByteArray();
    const bool ok =
        options(at, dataEnd, at + length - 4, [this, &p](quint16 code, QByteArrayView v) {
            switch (code) {
            case OptComment:
                if (p.comment.isEmpty())
                    p.comment = stringValue(v);
                break;
            case EpbFlags:
                if (v.size() != 4)
                    return sizeProblem(v.size(), 4);
                p.hasFlags = true;
                // hasFlags records that the option was present at all, apart from the flags'
                // value.
                p.flags = m_bigEndian ? qFromBigEndian<quint32>(v.data())
                                      : qFromLittleEndian<quint32>(v.data());
                break;
            default:
                break;
            }
            return QString();
        });
    if (!ok)
        return false;
    // packet may be null, since begin passes none; the block is still fully checked.
    if (packet)
        *packet = std::move(p);
    return true;
}

} // namespace pcapng
