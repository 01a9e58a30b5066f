#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace protocol {

// One thing found on the line: a frame (good or malformed) or a run of stray bytes.
struct DecodedFrame {
    enum class Kind {
        Command,  // AA 55 03 64 00 code length data CRC AF
        Download, // AA 55 LEN 11 22 33 44 CMD body SUM
        Unknown,  // AA 55 followed by neither
        Noise,    // bytes before any AA 55, skipped
    };
    Kind kind = Kind::Noise;
    qint64 offset = 0; // position of the first byte in the whole stream
    qint64 length = 0; // bytes taken from the stream
    QByteArray raw;    // those bytes; of noise the first NoiseKept, of a malformed frame
                       // whose stray tail joined it the first 600
    quint8 code = 0;   // command code, or the download CMD (0x90, 0x91)
    QByteArray data;   // command data, or the download body between CMD and SUM
    QString error;     // empty for a good frame; otherwise what is wrong with it, without
                       // naming the kind (DescribeMalformed words the whole)

    bool ok() const { return error.isEmpty() && (kind == Kind::Command || kind == Kind::Download); }
    bool isCommand() const { return kind == Kind::Command; }
    bool isDownload() const { return kind == Kind::Download; }
    // "command frame", "download frame" or "frame", as a malformed one is named.
    QString kindName() const;

    static constexpr int NoiseKept = 32;
};

// Stream decoder for what the tool writes: fed arbitrary chunks, returns what it recognised,
// in stream order. A frame split across chunks is held until its rest arrives; flush() (the
// line went quiet) reports a held frame as cut short. Malformed frames are named, not
// guessed at: the decoder resynchronises at the next AA 55, so a good frame behind a broken
// one is still found. Memory stays bounded whatever the input: it never holds more than one
// frame's worth of bytes beyond the slice being scanned.
class FrameDecoder {
public:
    static constexpr int MaxCommandFrame = 512; // the tool's CommandBytes buffer
    static constexpr int MinDownloadFrame = 11;

    QList<DecodedFrame> feed(QByteArrayView chunk);
    QList<DecodedFrame> flush();

    qint64 bytesFed() const { return m_fed; }
    qsizetype pendingBytes() const { return m_buf.size(); }

private:
    void scan(bool final, QList<DecodedFrame>& out);
    qsizetype tryFrame(qsizetype p, bool final, QList<DecodedFrame>& out);
    qsizetype tryCommand(qsizetype p, bool final, QList<DecodedFrame>& out);
    qsizetype tryDownload(qsizetype p, bool final, QList<DecodedFrame>& out);

    // A frame whose own fields cannot be trusted to say where it ends: it takes the bytes
    // up to the next AA 55 in the buffer, where scanning resumes.
    qsizetype untrusted(qsizetype p, DecodedFrame::Kind kind, const QString& error,
                        QList<DecodedFrame>& out);
    qsizetype take(qsizetype p, qsizetype n, DecodedFrame::Kind kind, const QString& error,
                   QList<DecodedFrame>& out);

    // Skipped bytes join the open item: a malformed frame of untrusted extent, or noise.
    void skip(qsizetype p, qsizetype n);
    void closeOpen(QList<DecodedFrame>& out);

    qsizetype commandStartAt(qsizetype from, qsizetype startBefore) const;
    quint8 at(qsizetype i) const { return quint8(m_buf[i]); }

    QByteArray m_buf;
    qint64 m_bufOffset = 0; // stream position of m_buf[0]
    qint64 m_fed = 0;

    std::optional<DecodedFrame> m_open; // reported once the next frame starts, or at flush
};

} // namespace protocol
