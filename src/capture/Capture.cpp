/*
 * Maps the monitor's line records to pcapng blocks and back. Writer owns the file and a
 * pcapng::Writer; it writes the section header on open, one interface per port and one packet per
 * record, whose first byte holds the received bit and the flags. LineWriter feeds a Writer from
 * records kept in order, and Tap feeds it from live port traffic, turning steady-clock times into
 * wall time. Reader maps or reads a file, numbers the interfaces across sections and turns packets
 * back into Records, using this layout when the section's program name starts with ledbench.
 */
#include "capture/Capture.h"

#include "monitor/RecordText.h"

#include <QFileInfo>

namespace capture {
namespace {

// These kinds are events rather than data, listed in the order ParseEventComment tries their
// names.
constexpr LineTap::Kind Events[] = {LineTap::Kind::Opened, LineTap::Kind::Closed,
                                    LineTap::Kind::SpeedChanged, LineTap::Kind::DeviceLost,
                                    LineTap::Kind::NoReply};

bool isData(LineTap::Kind kind) {
    return kind == LineTap::Kind::Sent || kind == LineTap::Kind::Received;
}

const QString& separator() {
    static const QString s = QStringLiteral(": ");
    return s;
}

} // namespace

QString BoardSideComment() {
    return QStringLiteral("The virtual board's side of the line: received is what the tool "
                          "sent, sent is what the board answered.");
}

QString EventComment(LineTap::Kind kind, QByteArrayView text) {
    const QString name = monitor::DirectionName(kind);
    // An event with no text is its name alone, which is why ParseEventComment accepts both a bare
    // name and name, separator, text.
    return text.isEmpty() ? name : name + separator() + QString::fromUtf8(text);
}

// On success both outputs are written, and text is cleared for a bare name. On failure neither
// output is touched.
bool ParseEventComment(const QString& comment, LineTap::Kind* kind, QByteArray* text) {
    for (LineTap::Kind k : Events) {
        const QString name = monitor::DirectionName(k);
        if (comment == name) {
            *kind = k;
            text->clear();
            return true;
        }
        // The separator is part of the test, so a name that is only a prefix of another comment's
        // first word does not match.
        if (comment.startsWith(name + separator())) {
            *kind = k;
            *text = comment.mid(name.size() + separator().size()).toUtf8();
            return true;
        }
    }
    return false;
}

QString PortOfOpenText(const QString& text) {
    qsizetype end = -1;
    if (const qsizetype scheme = text.indexOf(QStringLiteral("://")); scheme >= 0) {
        // A URL holds no blank; its row goes on after ", ", ": " or "; ".
        end = text.indexOf(QLatin1Char(' '), scheme);
        // end > 0 guards text[end - 1]. Only one trailing punctuation mark is dropped.
        if (end > 0 && QStringLiteral(",:;").contains(text[end - 1]))
            --end;
    } else {
        for (const QString& cut : {QStringLiteral(" ("), QStringLiteral(", ")}) {
            const qsizetype at = text.indexOf(cut);
            if (at >= 0 && (end < 0 || at < end))
                end = at;
        }
    }
    // Text with no cut at all is returned whole.
    return end < 0 ? text : text.left(end);
}

bool Writer::open(const QString& path, const QString& program, bool boardSide, bool flushEachBlock,
                  QString* error) {
    // Any earlier writer is dropped first. Opening truncates, so a file already at path is lost
    // once the open succeeds.
    m_writer.reset();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    m_writer = std::make_unique<pcapng::Writer>(m_file, flushEachBlock);
    pcapng::Section s;
    s.userAppl = program;
    // Board-side captures are marked by the section comment here, but Reader::boardSide judges by
    // the program name instead.
    if (boardSide)
        s.comment = BoardSideComment();
    if (!m_writer->writeSection(s)) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    return true;
}

int Writer::addPort(const QString& name, const QString& description) {
    if (!m_writer)
        return -1;
    pcapng::Interface i;
    i.name = name;
    i.description = description;
    // The result is the interface's number within the current section, or -1 when its block could
    // not be written.
    return m_writer->writeInterface(i);
}

bool Writer::write(int port, LineTap::Kind kind, quint8 flags, qint64 wallUs,
                   QByteArrayView bytes) {
    // A port of -1, as a failed addPort gives, drops the record.
    if (!m_writer || port < 0)
        return false;
    using pcapng::Direction;
    const bool received = kind == LineTap::Kind::Received;
    // The flags are masked with record::FlagMask before the received bit is ORed in. The two must
    // not overlap, or Reader cannot tell them apart.
    const char ours = char((flags & record::FlagMask) | (received ? ReceivedBit : 0));
    if (isData(kind))
        return m_writer->writePacket(port, wallUs,
                                     received ? Direction::Inbound : Direction::Outbound,
                                     {QByteArrayView(&ours, 1), bytes});
    // Events carry no direction. Their text moves into the comment, leaving the single flag byte
    // as data, and Reader recognises an event by exactly that size plus a comment it can parse.
    return m_writer->writePacket(port, wallUs, Direction::Unknown, {QByteArrayView(&ours, 1)},
                                 EventComment(kind, bytes));
}

bool Writer::close() {
    if (!m_writer)
        return false;
    // Any earlier block failure or a failed final flush makes close return false. The file is
    // closed and the writer dropped either way.
    const bool ok = !m_writer->failed() && m_file.flush();
    m_file.close();
    m_writer.reset();
    return ok;
}

bool LineWriter::write(LineTap::Kind kind, quint8 flags, qint64 wallUs, QByteArrayView bytes) {
    // An open row starts or resumes a port. A name seen before reuses its interface, so reopening
    // a port adds no second interface, and the description stays the text of the first open.
    if (kind == LineTap::Kind::Opened) {
        const QString text = QString::fromUtf8(bytes);
        const QString name = PortOfOpenText(text);
        const auto known = m_ports.constFind(name);
        m_current = known != m_ports.cend() ? *known : m_writer.addPort(name, text);
        m_ports.insert(name, m_current);
    } else if (m_current < 0) {
        // Records whose port's open row is gone (dropped, or cleared away).
        m_current = m_writer.addPort(QString(), QString());
        m_ports.insert(QString(), m_current);
    }
    // If addPort failed, m_current stays -1 and Writer::write refuses the record, so the next
    // record that is not an open row tries addPort again.
    return m_writer.write(m_current, kind, flags, wallUs, bytes);
}

// Both clocks are read once, here. Later steady times are turned into wall time from this pair, so
// a change of the system clock during a run does not shift the records.
Tap::Tap(Writer* writer, QString portName)
    : m_writer(writer)
    , m_port(std::move(portName))
    , m_startSteadyNs(record::SteadyNowNs())
    , m_startWallUs(record::WallNowUs()) {}

void Tap::record(Kind kind, QByteArrayView bytes) {
    write(kind, bytes, record::SteadyNowNs());
}

void Tap::recordReceived(QByteArrayView bytes, qint64 firstByteNs, bool shortSilence) {
    // A firstByteNs of zero or less means the first byte was not timed, so the present time is
    // used instead.
    write(Kind::Received, bytes, firstByteNs > 0 ? firstByteNs : record::SteadyNowNs(),
          shortSilence);
}

void Tap::write(Kind kind, QByteArrayView bytes, qint64 steadyNs, bool shortSilence) {
    // The marker sees every record, even with no writer or a closed one, so lastFlags stays right
    // for a tap that only marks.
    m_lastFlags = m_marker.flagsFor(kind, bytes, shortSilence);
    if (!m_writer || !m_writer->isOpen())
        return;
    // The interface is added on the first record written. It gets a description only when that
    // record is an open row.
    if (m_interface < 0)
        m_interface =
            m_writer->addPort(m_port, kind == Kind::Opened ? QString::fromUtf8(bytes) : QString());
    // Example: a tap started at wall 1000000 µs and steady 5000000000 ns stamps a record at steady
    // 5002500000 ns as 1000000 + 2500000 / 1000 = 1002500 µs.
    m_writer->write(m_interface, kind, m_lastFlags,
                    m_startWallUs + (steadyNs - m_startSteadyNs) / 1000, bytes);
}

Reader::Reader(QByteArrayView bytes) {
    attach(bytes);
}

// All counters and the port list are reset, so reading starts again from the first section of the
// new bytes.
void Reader::attach(QByteArrayView bytes) {
    m_pcap = pcapng::Reader(bytes);
    m_ports.clear();
    m_sectionPorts.clear();
    m_section = 0;
    m_records = 0;
    m_skipped = 0;
}

bool Reader::open(const QString& path, QString* error) {
    m_file.setFileName(path);
    // A directory is refused before opening, with a fixed message rather than the system's.
    if (QFileInfo(path).isDir()) {
        if (error)
            *error = QStringLiteral("is a directory");
        return false;
    }
    if (!m_file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    const qint64 size = m_file.size();
    if (size > 0) {
        // The mapped bytes are viewed, not copied. An empty file skips mapping, reaches readAll,
        // opens, and then fails later as not pcapng.
        if (uchar* mapped = m_file.map(0, size)) {
            attach(QByteArrayView(mapped, size));
            return true;
        }
    }
    // Not mappable (a pipe, a special file): read it whole.
    m_copy = m_file.readAll();
    // An empty result counts as a failure only when the device reports an error.
    if (m_copy.isEmpty() && m_file.error() != QFileDevice::NoError) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    attach(m_copy);
    return true;
}

bool Reader::ours() const {
    // The answer is per section, taken from the section header read most recently.
    return m_pcap.section().userAppl.startsWith(QStringLiteral("ledbench"));
}

bool Reader::boardSide() const {
    // Every name that starts with ledbench-board also starts with ledbench, so boardSide implies
    // ours.
    return m_pcap.section().userAppl.startsWith(QStringLiteral("ledbench-board"));
}

bool Reader::next(Record* out) {
    pcapng::Packet p;
    while (m_pcap.next(&p)) {
        // A new section numbers its interfaces from zero again, so its interfaces get fresh
        // entries in m_ports after those of earlier sections.
        if (m_pcap.sections() != m_section) {
            m_section = m_pcap.sections();
            m_sectionPorts.clear();
        }
        // Interfaces come before their packets; number those this section has added.
        const QList<pcapng::Interface>& interfaces = m_pcap.interfaces();
        // Example: a first section with 2 interfaces gives ports 0 and 1, and the first interface
        // of a second section becomes port 2.
        while (m_sectionPorts.size() < interfaces.size()) {
            m_sectionPorts.append(int(m_ports.size()));
            m_ports.append(interfaces[m_sectionPorts.size() - 1].name);
        }
        const pcapng::Interface& i = interfaces[qsizetype(p.interface)];
        // Other link types are counted as skipped, and reading goes on.
        if (i.linkType != pcapng::LinkTypeUser0) {
            ++m_skipped;
            continue;
        }
        Record r;
        r.port = m_sectionPorts[qsizetype(p.interface)];
        r.wallUs = i.microseconds(p.timestamp);
        if (ours()) {
            // Packets in this layout start with the flag byte, so an empty one cannot be decoded.
            if (p.data.isEmpty()) {
                ++m_skipped;
                continue;
            }
            const auto first = quint8(p.data[0]);
            LineTap::Kind event{};
            // A one-byte packet whose comment names no event is read as a data record with no
            // bytes.
            if (p.data.size() == 1 && !p.comment.isEmpty() &&
                ParseEventComment(p.comment, &event, &r.bytes)) {
                r.kind = event;
            } else {
                r.kind = first & ReceivedBit ? LineTap::Kind::Received : LineTap::Kind::Sent;
                r.flags = first & record::FlagMask;
                r.bytes = p.data.mid(1);
            }
        } else {
            // In other writers' captures all bytes are data, only the epb_flags direction decides
            // the kind, and the flags stay 0.
            switch (p.direction()) {
            case pcapng::Direction::Inbound:
                r.kind = LineTap::Kind::Received;
                break;
            case pcapng::Direction::Outbound:
                r.kind = LineTap::Kind::Sent;
                break;
            default: // none given, or both bits set
                ++m_skipped;
                continue;
            }
            r.bytes = std::move(p.data);
        }
        ++m_records;
        *out = std::move(r);
        return true;
    }
    return false;
}

} // namespace capture
