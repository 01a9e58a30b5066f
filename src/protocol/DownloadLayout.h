#pragma once

#include <QtGlobal>

// Sum of bytes taken as 0..255, in an unsigned 32-bit accumulator that wraps; count <= 0 gives 0.
quint32 ByteSum(const quint8* bytes, qint32 count);

// The download frame:  AA 55 LEN 11 22 33 44 CMD body... SUM
// SUM is the low byte of ByteSum over the frame's preceding bytes.
namespace protocol::download {

inline constexpr int HeaderLength = 29; // LEN of a file header
inline constexpr int NameBytes = 12;    // code page 936 name in the header, padded with 00
inline constexpr int BlockBytes = 128;  // most data bytes in one block
inline constexpr quint8 CmdHeader = 0x90;
inline constexpr quint8 CmdBlock = 0x91;
inline constexpr quint8 Accepted = 0x00; // the board's reply to a frame it took

} // namespace protocol::download
