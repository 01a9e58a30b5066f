/*
 * Builds every download frame in one buffer: presetConstants writes the fixed bytes once, then
 * buildHeader or buildBlock fills the body, and finish sets LEN, CMD and the sum in the frame's
 * last byte.
 */
#include "download/DownloadFrame.h"

#include <algorithm>
#include <cstring>

void DownloadFrame::presetConstants() {
    m_bytes[0] = 0xAA;
    m_bytes[1] = 0x55;
    m_bytes[3] = 0x11;
    m_bytes[4] = 0x22;
    m_bytes[5] = 0x33;
    m_bytes[6] = 0x44;
}

void DownloadFrame::putLe32(int offset, quint32 value) {
    // Low byte first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        m_bytes[offset + i] = quint8(value >> (8 * i));
}

void DownloadFrame::finish(int length, quint8 cmd) {
    m_bytes[2] = quint8(length);
    m_bytes[7] = cmd;
    // The sum covers every byte before it, so a 128-byte block (length 139) keeps its sum at index
    // 138.
    m_bytes[length - 1] = quint8(ByteSum(m_bytes.data(), length - 1));
}

int DownloadFrame::buildHeader(quint32 fileSize, quint32 fileSum, QByteArrayView name936) {
    // Zeroing bytes 8 to 27 pads a short name with 00 and clears what an earlier block left there.
    std::fill(m_bytes.begin() + 8, m_bytes.begin() + 28, quint8(0));
    putLe32(8, fileSize);
    putLe32(12, fileSum);
    const qsizetype n = std::min<qsizetype>(name936.size(), NameBytes);
    if (n > 0)
        std::memcpy(m_bytes.data() + 16, name936.data(), size_t(n));
    finish(HeaderLength, CmdHeader);
    return HeaderLength;
}

int DownloadFrame::buildBlock(quint32 blockNumber, const quint8* data, int n) {
    n = std::clamp(n, 0, int(BlockBytes));
    const int length = n + 11;
    m_bytes[8] = quint8(blockNumber & 0xFF);
    m_bytes[9] = quint8(n);
    if (n > 0)
        std::memcpy(m_bytes.data() + 10, data, size_t(n));
    finish(length, CmdBlock);
    return length;
}
