#pragma once

#include "capture/Pcapng.h"
#include "link/LineTap.h"
#include "monitor/Recorder.h"

#include <QFile>
#include <QHash>
#include <QString>

#include <memory>

// The monitor's records as a pcapng capture that other tools read: one interface per port
// (LINKTYPE_USER0), one enhanced packet per record, its direction in epb_flags. A packet's
// data is one byte of ours, then the bytes: bit 0 received, the record's flags in the bits
// above (record::Flag). A line event is a packet of that byte alone whose comment is the
// event's name and text as the monitor shows them.
namespace capture {

constexpr quint8 ReceivedBit = 0x01;

// What the section header says of the board's own captures: their received is what the tool
// sent, their sent the board's answers.
QString BoardSideComment();

// "打开串口: COM1 (/dev/pts/3), 9600 baud, ...", and back; false for a comment that names no
// event.
QString EventComment(LineTap::Kind kind, QByteArrayView text);
bool ParseEventComment(const QString& comment, LineTap::Kind* kind, QByteArray* text);

// The port an open row names, as the operator typed it: "COM1" of "COM1 (/dev/pts/3), 9600
// baud, ...", the URL of a network port's row.
QString PortOfOpenText(const QString& text);

// A capture file being written.
class Writer {
public:
    // Creates path (replacing a file there) and writes the section header. flushEachBlock:
    // every block reaches the system at once, so a run cut short leaves a readable file.
    bool open(const QString& path, const QString& program, bool boardSide, bool flushEachBlock,
              QString* error);
    bool isOpen() const { return m_writer != nullptr; }

    // An interface for a port, described as its open row; its number.
    int addPort(const QString& name, const QString& description);
    bool write(int port, LineTap::Kind kind, quint8 flags, qint64 wallUs, QByteArrayView bytes);

    bool failed() const { return m_writer && m_writer->failed(); }
    QString errorString() const { return m_file.errorString(); }
    QString fileName() const { return m_file.fileName(); }
    // Flushes and closes; false when anything could not be written.
    bool close();

private:
    QFile m_file;
    std::unique_ptr<pcapng::Writer> m_writer;
};

// The records of one line in the order they came, as the monitor keeps them: each port
// opened gets an interface named as its open row names it, and every record belongs to the
// port opened last.
class LineWriter {
public:
    explicit LineWriter(Writer& writer)
        : m_writer(writer) {}
    bool write(LineTap::Kind kind, quint8 flags, qint64 wallUs, QByteArrayView bytes);

private:
    Writer& m_writer;
    QHash<QString, int> m_ports;
    int m_current = -1;
};

// A tap that writes one port's records into a capture as they happen (a writer of none only
// marks them), with each received chunk at the time its first byte arrived.
class Tap : public LineTap {
public:
    Tap(Writer* writer, QString portName);

    void record(Kind kind, QByteArrayView bytes) override;
    void recordReceived(QByteArrayView bytes, qint64 firstByteNs,
                        bool shortSilence = false) override;

    // The flags of the last record (what the tool took its bytes for).
    quint8 lastFlags() const { return m_lastFlags; }

private:
    void write(Kind kind, QByteArrayView bytes, qint64 steadyNs, bool shortSilence = false);

    Writer* m_writer;
    QString m_port;
    int m_interface = -1;
    record::Marker m_marker;
    quint8 m_lastFlags = 0;
    qint64 m_startSteadyNs;
    qint64 m_startWallUs;
};

// One record read back.
struct Record {
    LineTap::Kind kind = LineTap::Kind::Sent;
    quint8 flags = 0; // record::Flag bits
    qint64 wallUs = 0;
    QByteArray bytes; // data, or an event's text in UTF-8
    int port = 0;     // into Reader::ports()
};

// Reads the records of a capture: ours, or any file whose packets are LINKTYPE_USER0 with a
// direction in epb_flags (all their bytes are data). Packets of other link types or without
// a direction are skipped and counted.
class Reader {
public:
    Reader() = default;
    // A capture already in memory, e.g. a fuzzer's input, which stays there while it is read.
    explicit Reader(QByteArrayView bytes);
    explicit Reader(QByteArray&&) = delete;

    // Maps the file (or reads it where it cannot be mapped); false with *error set (the
    // system's reason) when it cannot be read at all. A file that is not pcapng opens and
    // fails at the first next().
    bool open(const QString& path, QString* error);

    // Reads the section header a capture starts with; false, with the error, for a file that
    // is not pcapng.
    bool begin() { return m_pcap.begin(); }
    // The next record; false at the end of the file or at an error (see error()).
    bool next(Record* record);

    pcapng::Reader::Error error() const { return m_pcap.error(); }
    QString errorText() const { return m_pcap.errorText(); }
    qint64 errorOffset() const { return m_pcap.errorOffset(); }
    bool atEnd() const { return m_pcap.atEnd(); }
    qint64 offset() const { return m_pcap.offset(); }
    qint64 size() const { return m_pcap.size(); }

    // Whether the section being read was written by this project's programs, and by the board.
    bool ours() const;
    bool boardSide() const;
    const pcapng::Section& section() const { return m_pcap.section(); }
    // The ports (interfaces) of every section so far.
    const QStringList& ports() const { return m_ports; }
    qint64 records() const { return m_records; }
    qint64 skipped() const { return m_skipped; }

private:
    void attach(QByteArrayView bytes);

    QFile m_file;
    QByteArray m_copy; // the file's bytes where it could not be mapped
    pcapng::Reader m_pcap{QByteArrayView()};
    QStringList m_ports;
    QList<int> m_sectionPorts; // interface of the current section -> m_ports
    int m_section = 0;
    qint64 m_records = 0;
    qint64 m_skipped = 0;
};

} // namespace capture
