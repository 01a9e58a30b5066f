/*
 * Builds expected bytes with the tool's own encoders, so the tests compare against what the tool
 * really sends. fileFrames gives one header, one frame per full block, and then a final block
 * holding size % 128 bytes. That final block is sent even when empty: 300 bytes end in a block of
 * 44, and 256 bytes end in a block of 0.
 */
#include "BoardFrames.h"

#include "download/DownloadFrame.h"
#include "link/CommandFrame.h"
#include "link/HexText.h"
#include "protocol/Codepage936.h"

namespace boardtest {
namespace {

const quint8* u8(const QByteArray& b) {
    return reinterpret_cast<const quint8*>(b.constData());
}

} // namespace

QByteArray command(const char* code, const QByteArray& dataHex) {
    return HexTextToBytes(BuildCommandFrame(code, dataHex));
}

QByteArray hex(const QString& text) {
    return TextToHex(text);
}

quint32 fileSum(const QByteArray& contents) {
    return ByteSum(u8(contents), qint32(contents.size()));
}

QList<QByteArray> fileFrames(const QString& name, const QByteArray& contents) {
    DownloadFrame f;
    f.presetConstants();
    // Each build call returns the length of the frame it put in f's buffer. QByteArray copies
    // those bytes out before the next build.
    auto bytes = [&f](int len) { return QByteArray(reinterpret_cast<const char*>(f.data()), len); };
    QList<QByteArray> frames;
    const int size = int(contents.size());
    frames << bytes(f.buildHeader(quint32(size), fileSum(contents), ToCp936(name)));
    const int q = size / DownloadFrame::BlockBytes;
    for (int k = 0; k < q; ++k)
        frames << bytes(f.buildBlock(quint32(k), u8(contents) + 128 * k, 128));
    frames << bytes(f.buildBlock(quint32(q), u8(contents) + 128 * q, size % 128));
    return frames;
}

} // namespace boardtest
