/*
 * Splits a byte stream into command frames, download frames, malformed frames and runs of stray
 * bytes. feed appends each chunk in slices, and scan walks the buffer to each AA 55 and hands it
 * to tryFrame, which classifies it and passes it on to tryCommand or tryDownload; each returns the
 * bytes it consumed, or 0 to wait for more. Frames whose fields delimit them go straight to the
 * output through take. Others become the single open item through untrusted or skip, and closeOpen
 * appends that item before anything found after it, so the output keeps stream order. flush
 * repeats the scan as final, where nothing waits.
 */
#include "protocol/FrameDecoder.h"

#include "protocol/Crc16.h"
#include "protocol/DownloadLayout.h"
#include "protocol/Hex.h"

#include <algorithm>
#include <cstring>

namespace protocol {
namespace {

constexpr quint8 Start1 = 0xAA;
constexpr quint8 Start2 = 0x55;
constexpr quint8 End = 0xAF;
constexpr quint8 CommandConst[3] = {0x03, 0x64, 0x00}; // offsets 2, 3, 4
constexpr quint8 Tag[4] = {0x11, 0x22, 0x33, 0x44};    // offsets 3 to 6
constexpr qsizetype Slice = 4096;                      // bytes appended per scan
// Raw bytes kept of a malformed frame together with the stray bytes that joined it; its length
// still counts them all.
constexpr qsizetype MalformedKept = 600;

// CRC-16/MODBUS carried byte by byte with the tables of link/Crc16, so a running value can
// be tried at every candidate end of a frame without starting over.
struct Crc {
    quint8 high = 0xFF;
    quint8 low = 0xFF;
    void add(quint8 b) {
        const quint8 index = b ^ low;
        low = Crc16::LowTable[index] ^ high;
        high = Crc16::HighTable[index];
    }
    // The value with the CRC field taken as 00 00, as the frame's CRC input ends.
    quint16 closed() const {
        // A copy, so the running value goes on unchanged after a candidate end is tried.
        Crc c = *this;
        c.add(0);
        c.add(0);
        return quint16(c.high << 8 | c.low);
    }
};

QString dataBytes(int n) {
    return n == 1 ? QStringLiteral("1 data byte") : QStringLiteral("%1 data bytes").arg(n);
}

QString cutByNext(qsizetype at, int n) {
    return QStringLiteral("cut short: a new frame starts at offset %1 (length field says %2)")
        .arg(at)
        .arg(dataBytes(n));
}

} // namespace

QString DecodedFrame::kindName() const {
    switch (kind) {
    case Kind::Command:
        return QStringLiteral("command frame");
    case Kind::Download:
        return QStringLiteral("download frame");
    default:
        return QStringLiteral("frame");
    }
}

// The first whole AA 55 03 64 00 in the buffer that starts in [from, startBefore), or -1.
qsizetype FrameDecoder::commandStartAt(qsizetype from, qsizetype startBefore) const {
    static const char start[] = {char(0xAA), 0x55, 0x03, 0x64, 0x00};
    // The end is stretched four bytes past startBefore so that a match starting just before it is
    // seen whole, but never past the buffer; e.g. from 2 and startBefore 14 search up to 18.
    const qsizetype end = std::min(m_buf.size(), startBefore + 4);
    if (end - from < 5)
        return -1;
    const qsizetype q =
        QByteArrayView(m_buf).sliced(from, end - from).indexOf(QByteArrayView(start, 5));
    return q < 0 ? -1 : from + q;
}

// Each slice is scanned before the next is appended, so the buffer keeps only what a waiting frame
// still needs, not a whole large chunk; m_fed counts every byte given, pending or not.
QList<DecodedFrame> FrameDecoder::feed(QByteArrayView chunk) {
    QList<DecodedFrame> out;
    m_fed += chunk.size();
    for (qsizetype i = 0; i < chunk.size(); i += Slice) {
        m_buf.append(chunk.sliced(i, std::min(Slice, chunk.size() - i)));
        scan(false, out);
    }
    return out;
}

// The final scan reports any frame still waiting as cut short; closeOpen then emits the open item,
// which nothing later would close.
QList<DecodedFrame> FrameDecoder::flush() {
    QList<DecodedFrame> out;
    scan(true, out);
    closeOpen(out);
    return out;
}

// p is the first byte not yet consumed; everything before it is removed at the end, and
// m_bufOffset advances by the same count, so stream offsets stay right across calls.
void FrameDecoder::scan(bool final, QList<DecodedFrame>& out) {
    qsizetype p = 0;
    const qsizetype size = m_buf.size();
    while (p < size) {
        // Bytes up to the next AA cannot start a frame, and they join the open item in one skip.
        if (at(p) != Start1) {
            const void* hit = std::memchr(m_buf.constData() + p, Start1, size_t(size - p));
            const qsizetype next = hit ? static_cast<const char*>(hit) - m_buf.constData() : size;
            skip(p, next - p);
            p = next;
            continue;
        }
        if (p + 1 >= size) {
            if (!final)
                break; // AA at the end: its 55 may be in the next chunk
            skip(p, 1);
            ++p;
            continue;
        }
        // An AA that is not followed by 55 is skipped alone, so an AA right behind it is still
        // tried as a start.
        if (at(p + 1) != Start2) {
            skip(p, 1);
            ++p;
            continue;
        }
        // tryFrame consumes at least the AA 55 unless it waits, so the loop always moves on.
        const qsizetype used = tryFrame(p, final, out);
        if (used == 0)
            break; // wait for the rest of the frame
        p += used;
    }
    m_buf.remove(0, p);
    m_bufOffset += p;
}

qsizetype FrameDecoder::tryFrame(qsizetype p, bool final, QList<DecodedFrame>& out) {
    using Kind = DecodedFrame::Kind;
    const qsizetype avail = m_buf.size() - p;
    // Offsets 2 to 6 are needed to tell the kinds apart, so seven bytes are waited for unless
    // final.
    if (avail < 7 && !final)
        return 0;
    // No frame has AA 55 at offsets 2 to 5 (constants, code, and a length high byte of 00
    // stand there), so one there is the next frame's start.
    for (qsizetype k = 2; k <= 5 && k + 1 < avail; ++k)
        if (at(p + k) == Start1 && at(p + k + 1) == Start2) {
            closeOpen(out);
            // Because the search stops at k + 1 < avail, it never reads past a short final buffer;
            // e.g. AA 55 03 AA 55 gives an Unknown frame cut short at offset 3.
            return untrusted(p, Kind::Unknown,
                             QStringLiteral("cut short: a new frame starts at offset %1").arg(k),
                             out);
        }
    // Reached only at flush: the kind comes from whichever telling byte is present, e.g. AA 55 03
    // 64 has 64 at offset 3 but 03 at offset 2, so it is a Command.
    if (avail < 7) {
        closeOpen(out);
        const Kind kind = avail >= 4 && at(p + 3) == Tag[0]            ? Kind::Download
                          : avail >= 3 && at(p + 2) == CommandConst[0] ? Kind::Command
                                                                       : Kind::Unknown;
        return untrusted(p, kind,
                         QStringLiteral("cut short: %1 bytes arrived, no frame is "
                                        "shorter than 11")
                             .arg(avail),
                         out);
    }
    // The open item must be appended before take adds this frame, since the callers then fill in
    // out.back().
    closeOpen(out);

    int tagMatches = 0;
    int firstTagMiss = -1;
    for (int i = 0; i < 4; ++i) {
        if (at(p + 3 + i) == Tag[i])
            ++tagMatches;
        else if (firstTagMiss < 0)
            firstTagMiss = i;
    }
    // Download is tested first: its offsets 3 and 4 hold 11 22, so it can match at most one
    // command constant.
    if (tagMatches == 4)
        return tryDownload(p, final, out);

    int constMatches = 0;
    int firstConstMiss = -1;
    for (int i = 0; i < 3; ++i) {
        if (at(p + 2 + i) == CommandConst[i])
            ++constMatches;
        else if (firstConstMiss < 0)
            firstConstMiss = i;
    }
    if (constMatches == 3)
        return tryCommand(p, final, out);
    // Two of the three constants, e.g. 03 64 01, make a command frame with one wrong byte, here at
    // offset 4: got 01, expected 00.
    if (constMatches == 2) {
        const int off = 2 + firstConstMiss;
        return untrusted(p, Kind::Command,
                         QStringLiteral("wrong constant at offset %1: got %2, expected %3")
                             .arg(off)
                             .arg(HexByte(at(p + off)), HexByte(CommandConst[firstConstMiss])),
                         out);
    }
    if (tagMatches >= 2) {
        const int off = 3 + firstTagMiss;
        return untrusted(p, Kind::Download,
                         QStringLiteral("wrong tag byte at offset %1: got %2, expected %3")
                             .arg(off)
                             .arg(HexByte(at(p + off)), HexByte(Tag[firstTagMiss])),
                         out);
    }
    QString next;
    for (int i = 2; i < 7; ++i)
        next += (i > 2 ? QStringLiteral(" ") : QString()) + HexByte(at(p + i));
    return untrusted(p, Kind::Unknown,
                     QStringLiteral("AA 55 followed by %1: neither a command frame (03 64 00) "
                                    "nor a download frame (tag 11 22 33 44)")
                         .arg(next),
                     out);
}

// Layout: AA 55, three constants, the code at 5, the length high and low bytes at 6 and 7, n data
// bytes, the CRC high and low bytes, then AF; so total = 11 + n.
qsizetype FrameDecoder::tryCommand(qsizetype p, bool final, QList<DecodedFrame>& out) {
    using Kind = DecodedFrame::Kind;
    const qsizetype avail = m_buf.size() - p;
    if (avail < 8) {
        if (!final)
            return 0;
        return untrusted(p, Kind::Command,
                         QStringLiteral("cut short: %1 bytes arrived, the length "
                                        "field is incomplete")
                             .arg(avail),
                         out);
    }
    if (at(p + 6) != 0)
        return untrusted(p, Kind::Command,
                         QStringLiteral("length field %1 %2: the high byte must be 00")
                             .arg(HexByte(at(p + 6)), HexByte(at(p + 7))),
                         out);

    const int n = at(p + 7);
    // E.g. n = 4 gives 15 bytes, with the CRC at offsets 12 and 13 and AF at 14.
    const qsizetype total = 11 + n;
    if (avail < total) {
        if (!final)
            return 0;
        // At flush, a command start inside the missing extent means the next frame cut this one;
        // the search begins at p + 2 so that this frame's own start is passed over.
        const qsizetype q = commandStartAt(p + 2, p + total);
        return untrusted(p, Kind::Command,
                         q >= 0 ? cutByNext(q - p, n)
                                : QStringLiteral("cut short: %1 of %2 bytes arrived "
                                                 "(length field says %3)")
                                      .arg(avail)
                                      .arg(total)
                                      .arg(dataBytes(n)),
                         out);
    }

    Crc crc;
    for (int i = 2; i < 8; ++i)
        crc.add(at(p + i));

    if (at(p + 10 + n) != End) {
        // Wait for the first bytes behind the frame, so a frame start that overlaps its end
        // is seen the same way whatever the chunking.
        if (avail < total + 4 && !final)
            return 0;
        // The CRC covers the length field as sent, so a frame that ends earlier with a
        // matching CRC and its end byte proves a length field that counts wrong.
        Crc run = crc;
        // After d steps run covers d data bytes, so it is the CRC that a frame with d data bytes
        // would carry at 8 + d and 9 + d; e.g. length 10 with AF and a matching CRC at offset 13
        // means 3 data bytes.
        for (int d = 0; d < n; ++d) {
            if (at(p + 10 + d) == End &&
                run.closed() == quint16(at(p + 8 + d) << 8 | at(p + 9 + d))) {
                const qsizetype used =
                    take(p, 11 + d, Kind::Command,
                         QStringLiteral("length field says %1, but the frame ends after %2 "
                                        "(CRC and end byte AF found there)")
                             .arg(n)
                             .arg(dataBytes(d)),
                         out);
                out.back().code = at(p + 5);
                out.back().data = m_buf.mid(p + 8, d);
                return used;
            }
            run.add(at(p + 8 + d));
        }
        const qsizetype q = commandStartAt(p + 2, p + total);
        if (q >= 0)
            return untrusted(p, Kind::Command, cutByNext(q - p, n), out);
        // Data of more than 255 bytes with the length taken modulo 256.
        // It is waited for only until the next command frame starts, so a frame broken by
        // the line does not hold back the good ones behind it.
        const qsizetype longTotal = total + 256;
        // With MaxCommandFrame at 512, n up to 245 can be tried this way (11 + 245 + 256 = 512);
        // the search window runs to the end of the bytes present or to longTotal.
        if (longTotal <= MaxCommandFrame &&
            commandStartAt(p + 2, p + std::min(avail, longTotal) - 4) < 0) {
            if (avail < longTotal && !final)
                return 0;
            // The data then runs to longTotal - 4, with the CRC just before the AF at longTotal -
            // 1; e.g. n = 4 means 260 data bytes and longTotal 271.
            if (avail >= longTotal && at(p + longTotal - 1) == End) {
                // run already holds the header and the first n data bytes, so only the remaining
                // 256 are added.
                for (int d = n; d < n + 256; ++d)
                    run.add(at(p + 8 + d));
                if (run.closed() == quint16(at(p + longTotal - 3) << 8 | at(p + longTotal - 2))) {
                    const qsizetype used =
                        take(p, longTotal, Kind::Command,
                             QStringLiteral("length field says %1, but %2 data bytes follow: "
                                            "the field holds the count modulo 256")
                                 .arg(n)
                                 .arg(n + 256),
                             out);
                    out.back().code = at(p + 5);
                    out.back().data = m_buf.mid(p + 8, n + 256);
                    return used;
                }
            }
        }
        // Reached when neither a shorter end nor the long form fits, and at flush when the long
        // form never arrived.
        return untrusted(p, Kind::Command,
                         QStringLiteral("missing end byte AF at offset %1: got %2 (length "
                                        "field says %3)")
                             .arg(10 + n)
                             .arg(HexByte(at(p + 10 + n)), dataBytes(n)),
                         out);
    }

    for (int d = 0; d < n; ++d)
        crc.add(at(p + 8 + d));
    const quint16 expected = crc.closed();
    const quint16 got = quint16(at(p + 8 + n) << 8 | at(p + 9 + n));
    QString error;
    if (got != expected)
        error = QStringLiteral("bad CRC: got %1, expected %2")
                    .arg(HexValue(got, 4), HexValue(expected, 4));
    // The end byte stands where the length puts it, so the frame is taken whole even with a bad
    // CRC, which is reported without a rescan.
    const qsizetype used = take(p, total, Kind::Command, error, out);
    out.back().code = at(p + 5);
    out.back().data = m_buf.mid(p + 8, n);
    return used;
}

// LEN counts the whole frame from AA to SUM; the sum is checked first, then the fields that its
// CMD defines.
qsizetype FrameDecoder::tryDownload(qsizetype p, bool final, QList<DecodedFrame>& out) {
    using Kind = DecodedFrame::Kind;
    const int len = at(p + 2);
    // A LEN this small cannot delimit a frame, so only the AA 55 is consumed.
    if (len < MinDownloadFrame)
        return untrusted(p, Kind::Download,
                         QStringLiteral("download LEN %1 is below %2, the shortest download "
                                        "frame")
                             .arg(len)
                             .arg(MinDownloadFrame),
                         out);
    const qsizetype avail = m_buf.size() - p;
    if (avail < len) {
        if (!final)
            return 0;
        return untrusted(p, Kind::Download,
                         QStringLiteral("cut short: %1 of %2 bytes arrived").arg(avail).arg(len),
                         out);
    }

    const auto* bytes = reinterpret_cast<const quint8*>(m_buf.constData() + p);
    // The field checks run only once the sum matches, so a corrupted frame gets a single error,
    // the one about the sum.
    const quint8 expected = quint8(ByteSum(bytes, len - 1));
    const quint8 got = bytes[len - 1];
    const quint8 cmd = bytes[7];
    QString error;
    if (got != expected) {
        error = QStringLiteral("bad sum: got %1, expected %2").arg(HexByte(got), HexByte(expected));
    } else if (cmd == download::CmdHeader) {
        if (len != download::HeaderLength)
            error = QStringLiteral("file header LEN %1, expected %2")
                        .arg(len)
                        .arg(download::HeaderLength);
    } else if (cmd == download::CmdBlock) {
        // Offset 9 holds the block's data length; e.g. 128 data bytes need LEN 139.
        const int n = bytes[9];
        if (n > download::BlockBytes)
            error =
                QStringLiteral("block data length %1 is above %2").arg(n).arg(download::BlockBytes);
        else if (len != n + 11)
            error = QStringLiteral("LEN %1 does not match data length %2 (expected LEN %3)")
                        .arg(len)
                        .arg(n)
                        .arg(n + 11);
    } else {
        error = QStringLiteral("unknown download command %1").arg(HexByte(cmd));
    }
    // The tag and LEN delimit the frame well enough to step over it whole: a file's own
    // bytes must never be rescanned as frames.
    const qsizetype used = take(p, len, Kind::Download, error, out);
    out.back().code = cmd;
    // data is everything from offset 8 up to SUM, not including it: len - 9 bytes, e.g. 20 for the
    // 29-byte header.
    out.back().data = m_buf.mid(p + 8, len - 9);
    return used;
}

// Only one item can be open, so the previous one is closed first; this one then takes every
// skipped byte until a later frame or flush closes it.
qsizetype FrameDecoder::untrusted(qsizetype p, DecodedFrame::Kind kind, const QString& error,
                                  QList<DecodedFrame>& out) {
    closeOpen(out);
    DecodedFrame f;
    f.kind = kind;
    f.offset = m_bufOffset + p;
    f.length = 2;
    f.raw = m_buf.mid(p, 2);
    f.error = error;
    m_open = f;
    return 2; // only AA 55: what follows is scanned again, and stray bytes join this frame
}

// Appends a frame of trusted extent straight to out; tryFrame has already closed the open item,
// and the caller sets code and data on out.back().
qsizetype FrameDecoder::take(qsizetype p, qsizetype n, DecodedFrame::Kind kind,
                             const QString& error, QList<DecodedFrame>& out) {
    DecodedFrame f;
    f.kind = kind;
    f.offset = m_bufOffset + p;
    f.length = n;
    f.raw = m_buf.mid(p, n);
    f.error = error;
    out.append(f);
    return n;
}

void FrameDecoder::skip(qsizetype p, qsizetype n) {
    if (n <= 0)
        return;
    // Noise is opened only when nothing is open, so bytes after a malformed frame join that frame
    // instead.
    if (!m_open) {
        DecodedFrame f;
        f.kind = DecodedFrame::Kind::Noise;
        f.offset = m_bufOffset + p;
        m_open = f;
    }
    DecodedFrame& f = *m_open;
    const qsizetype keep =
        f.kind == DecodedFrame::Kind::Noise ? DecodedFrame::NoiseKept : MalformedKept;
    // raw stops growing at the cap while length counts every byte; e.g. 100 stray bytes keep 32 in
    // raw and have length 100.
    const qsizetype room = std::max<qsizetype>(0, keep - f.raw.size());
    f.raw.append(m_buf.constData() + p, std::min(room, n));
    f.length += n;
}

void FrameDecoder::closeOpen(QList<DecodedFrame>& out) {
    if (!m_open)
        return;
    DecodedFrame f = std::move(*m_open);
    m_open.reset();
    // Noise gets its error text only here, once its full length is known.
    if (f.kind == DecodedFrame::Kind::Noise)
        f.error = f.length == 1 ? QStringLiteral("1 stray byte that is no frame")
                                : QStringLiteral("%1 stray bytes that are no frame").arg(f.length);
    out.append(std::move(f));
}

} // namespace protocol
