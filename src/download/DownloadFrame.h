#pragma once

#include "protocol/DownloadLayout.h"

#include <QByteArrayView>
#include <QtGlobal>

#include <array>

// The one buffer every download frame is built in and written from:
//   AA 55 LEN 11 22 33 44 CMD body... SUM
// where SUM is the low byte of ByteSum over the frame's preceding bytes. The constant bytes
// are preset once; each frame writes LEN, CMD, its body and its SUM. Bytes beyond a frame's
// length may still hold parts of earlier frames.
class DownloadFrame {
public:
    static constexpr int Size = 256;
    static constexpr int HeaderLength = protocol::download::HeaderLength;
    static constexpr int NameBytes = protocol::download::NameBytes;
    static constexpr int BlockBytes = protocol::download::BlockBytes;
    static constexpr quint8 CmdHeader = protocol::download::CmdHeader;
    static constexpr quint8 CmdBlock = protocol::download::CmdBlock;

    // Stores AA 55 and 11 22 33 44 at their offsets; the buffer is all zero until then.
    void presetConstants();

    // File header (LEN 29): size and file sum little-endian, then the name's code page 936
    // bytes cut to 12 or padded with 00. Returns the frame's length.
    int buildHeader(quint32 fileSize, quint32 fileSum, QByteArrayView name936);

    // Data block (LEN n + 11): block number modulo 256, n, then n <= 128 data bytes.
    // Returns the frame's length.
    int buildBlock(quint32 blockNumber, const quint8* data, int n);

    const quint8* data() const { return m_bytes.data(); }
    quint8 operator[](int i) const { return m_bytes[i]; }

private:
    void finish(int length, quint8 cmd);
    void putLe32(int offset, quint32 value);

    std::array<quint8, Size> m_bytes{};
};
