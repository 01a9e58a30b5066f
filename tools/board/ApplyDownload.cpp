/*
 * Tracks the file the board receives through download frames. A header frame appends a new
 * FileRecord, marking as abandoned the last one if it was still receiving. Each data block must
 * continue that last record with the next index and the expected length; the block that reaches
 * the full size triggers a byte-sum check against the header. Only the last FilesKept records are
 * kept. ApplyDownload notes frames that arrive outside download mode but does not refuse them.
 */
#include "Apply.h"

#include "protocol/Codepage936.h"
#include "protocol/DownloadLayout.h"
#include "protocol/Hex.h"

namespace vboard {

namespace DownloadFrame = protocol::download;

namespace {

// Little-endian: body bytes 10 20 30 40 give 0x40302010.
quint32 le32(QByteArrayView b, int offset) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | quint8(b[offset + i]);
    return v;
}

// The name field is padded with NULs; the name ends at the first NUL, or takes the whole field if
// there is none.
QByteArray nameOf(QByteArrayView nameBytes) {
    const qsizetype end = nameBytes.indexOf('\0');
    return (end < 0 ? nameBytes : nameBytes.first(end)).toByteArray();
}

// Body offsets (frame offset - 8): header size 0, sum 4, name 8..19; block index 0, n 1, data 2.
constexpr int NameAt = 8;

QString quotedName(const FileRecord& f) {
    return QLatin1Char('"') + f.name + QLatin1Char('"');
}

Outcome applyDownload(BoardState& s, quint8 cmd, QByteArrayView body);

} // namespace

Outcome ApplyDownload(BoardState& s, quint8 cmd, QByteArrayView body) {
    Outcome o = applyDownload(s, cmd, body);
    // This adds only to the text and not to problem, so a frame outside download mode is still
    // accepted.
    if (!s.downloadMode)
        o.text += QStringLiteral(" (not in download mode)");
    return o;
}

namespace {

Outcome applyDownload(BoardState& s, quint8 cmd, QByteArrayView body) {
    Outcome o;

    if (cmd == DownloadFrame::CmdHeader) {
        // Only a record still receiving is abandoned; complete or failed ones stay as they are.
        if (!s.files.isEmpty() && s.files.back().status == FileRecord::Status::Receiving) {
            FileRecord& old = s.files.back();
            old.status = FileRecord::Status::Abandoned;
            old.problem = QStringLiteral("a new file header came after %1 of %2 bytes")
                              .arg(old.data.size())
                              .arg(old.size);
            o.text += QStringLiteral(", %1 abandoned").arg(quotedName(old));
        }
        FileRecord f;
        f.nameBytes = body.sliced(NameAt, DownloadFrame::NameBytes).toByteArray();
        f.name = FromCp936(nameOf(f.nameBytes));
        f.size = le32(body, 0);
        f.sum = le32(body, 4);
        s.files.append(f);
        // Drops the oldest records first, so the newest file is always back().
        while (s.files.size() > BoardState::FilesKept)
            s.files.removeFirst();
        return o;
    }

    // A data block: it must continue the file of the last header, in order.
    if (s.files.isEmpty() || s.files.back().status != FileRecord::Status::Receiving) {
        // This also covers a block that follows a complete, failed or abandoned file.
        o.problem = QStringLiteral("no file header before this block");
        return o;
    }
    FileRecord& f = s.files.back();
    const quint8 index = quint8(body[0]);
    const int n = quint8(body[1]);
    // The index byte wraps, so the expected index is the block count modulo 256; after 256 blocks
    // it expects 0 again.
    const quint8 expectedIndex = quint8(f.blocks & 0xFF);
    const quint32 fullBlocks = f.size / DownloadFrame::BlockBytes;
    // All blocks but the last carry BlockBytes; the last carries the remainder. With 128-byte
    // blocks, a 300-byte file has 2 full blocks and expects 128, 128, then 44. A 256-byte file
    // ends with a block of 0 bytes.
    const int expectedN =
        f.blocks < fullBlocks ? DownloadFrame::BlockBytes : int(f.size % DownloadFrame::BlockBytes);
    if (index != expectedIndex) {
        o.problem = QStringLiteral("block index %1, expected %2 for %3")
                        .arg(index)
                        .arg(expectedIndex)
                        .arg(quotedName(f));
    } else if (n != expectedN) {
        o.problem =
            QStringLiteral("block %1 of %2 carries %3 bytes, expected %4 (file of %5 bytes)")
                .arg(f.blocks)
                .arg(quotedName(f))
                .arg(n)
                .arg(expectedN)
                .arg(f.size);
    }
    if (!o.problem.isEmpty()) {
        // A failed record no longer counts as receiving, so every later block is refused until a
        // new header arrives.
        f.status = FileRecord::Status::Failed;
        f.problem = o.problem;
        return o;
    }

    f.data.append(body.sliced(2, n));
    ++f.blocks;
    o.text +=
        QStringLiteral(", %1 %2 of %3 bytes").arg(quotedName(f)).arg(f.data.size()).arg(f.size);
    // The file is done at block fullBlocks + 1, the one carrying the remainder, even when that
    // remainder is 0.
    if (f.blocks == fullBlocks + 1) {
        const quint32 sum =
            ByteSum(reinterpret_cast<const quint8*>(f.data.constData()), qint32(f.data.size()));
        if (sum == f.sum) {
            f.status = FileRecord::Status::Complete;
            o.text += QStringLiteral(", complete");
        } else {
            f.status = FileRecord::Status::Failed;
            f.problem = QStringLiteral("file sum %1, the header says %2")
                            .arg(protocol::HexValue(sum, 8), protocol::HexValue(f.sum, 8));
            // A wrong sum becomes the frame's problem as well, so the block that finished the file
            // is refused.
            o.problem = f.problem;
        }
    }
    return o;
}

} // namespace

} // namespace vboard
