#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <initializer_list>

class QIODevice;

// The pcapng file format, as far as captures of a serial line need it: section headers,
// interface descriptions and enhanced packets with their options. No knowledge of what the
// packets hold. The writer writes little-endian; the reader takes either byte order and
// checks every block's length, alignment and options before it believes a field.
namespace pcapng {

constexpr quint16 LinkTypeUser0 = 147;
// The largest block the reader takes: no capture of a serial line comes near it, and a length
// field beyond it is far more likely a broken file than a packet.
constexpr qint64 MaxBlockBytes = 16 * 1024 * 1024;

struct Section {
    QString userAppl; // shb_userappl: the program that wrote it
    QString comment;  // opt_comment
    QString hardware; // shb_hardware
    QString os;       // shb_os
};

struct Interface {
    quint16 linkType = LinkTypeUser0;
    quint32 snapLen = 0;
    QString name;        // if_name
    QString description; // if_description
    // if_tsresol as in the file: 10^-n seconds, or 2^-(n & 0x7F) with the top bit set.
    quint8 tsresol = 6;
    qint64 tsoffset = 0; // if_tsoffset, seconds

    // A timestamp in this interface's units as microseconds since 1970.
    qint64 microseconds(quint64 timestamp) const;
};

// epb_flags bits 0-1.
enum class Direction : quint8 { Unknown = 0, Inbound = 1, Outbound = 2 };

struct Packet {
    quint32 interface = 0;
    quint64 timestamp = 0; // in the interface's units
    QByteArray data;       // the captured bytes
    quint32 originalLength = 0;
    bool hasFlags = false;
    quint32 flags = 0; // epb_flags
    QString comment;   // the first opt_comment

    Direction direction() const { return Direction(flags & 3); }
};

// Writes blocks to a device as they come. Every block goes out in one write; with
// flushEachBlock the device is flushed after each, so a file cut short by a crash is readable
// up to its last whole block.
class Writer {
public:
    explicit Writer(QIODevice& device, bool flushEachBlock = false);

    bool writeSection(const Section& section);
    // The interface's number in this section, or -1 when the write failed.
    int writeInterface(const Interface& interface);
    // An enhanced packet on interface (microsecond resolution), its data the parts one after
    // the other; epb_flags with the direction, and a comment when one is given.
    bool writePacket(int interface, qint64 microseconds, Direction direction,
                     std::initializer_list<QByteArrayView> data, QStringView comment = {});

    bool failed() const { return m_failed; }
    QString errorString() const;
    qint64 bytesWritten() const { return m_written; }

private:
    bool finishBlock();
    void option(quint16 code, QByteArrayView value);
    void stringOption(quint16 code, const QString& value);

    QIODevice& m_device;
    bool m_flush;
    bool m_failed = false;
    int m_interfaces = 0;
    qint64 m_written = 0;
    QByteArray m_block; // the block being built; kept to spare an allocation per packet
};

// Reads a whole file held in memory, block by block. Sections and interfaces are taken in as
// they come; next() returns at each packet of any interface.
class Reader {
public:
    enum class Error {
        None,
        NotPcapng,     // the file does not start with a section header block
        BadVersion,    // a section of a major version other than 1
        BadBlock,      // a length, an alignment or an option that does not add up
        BlockTooLarge, // a block over MaxBlockBytes
        Truncated,     // the file ends inside a block
    };

    // The bytes stay where they are while the reader reads them: a temporary will not do.
    explicit Reader(QByteArrayView file);
    explicit Reader(QByteArray&&) = delete;

    // Reads the section header block a file starts with; false, with the error, for a file
    // that is not pcapng.
    bool begin();
    // Reads on to the next packet; false at the end of the file or at the first error.
    bool next(Packet* packet);

    Error error() const { return m_error; }
    // What is wrong, in English, with where: "block at byte 1234 (type 6): ...".
    QString errorText() const { return m_errorText; }
    qint64 errorOffset() const { return m_errorOffset; }
    bool atEnd() const { return m_offset >= m_file.size(); }
    // Bytes read up to the end of the last whole block.
    qint64 offset() const { return m_offset; }
    qint64 size() const { return m_file.size(); }

    const Section& section() const { return m_section; }
    int sections() const { return m_sections; }
    const QList<Interface>& interfaces() const { return m_interfaces; }
    qint64 packets() const { return m_packets; }

private:
    bool fail(Error error, qint64 offset, const QString& text);
    bool readBlock(Packet* packet, bool* isPacket);
    quint16 u16(qsizetype at) const;
    quint32 u32(qsizetype at) const;
    bool readSection(qsizetype at, qsizetype length);
    bool readInterface(qsizetype at, qsizetype length);
    bool readPacket(qsizetype at, qsizetype length, Packet* packet);
    // Walks the options in [from, to) and hands each to take, which says what is wrong with
    // it (empty when nothing); false on a bad option.
    template <typename Take>
    bool options(qsizetype blockAt, qsizetype from, qsizetype to, Take take);

    QByteArrayView m_file;
    qint64 m_offset = 0;
    bool m_bigEndian = false;
    Error m_error = Error::None;
    QString m_errorText;
    qint64 m_errorOffset = -1;
    Section m_section;
    int m_sections = 0;
    QList<Interface> m_interfaces;
    qint64 m_packets = 0;
};

} // namespace pcapng
