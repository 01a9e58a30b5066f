/*
 * Builds the two lookup tables once and computes the checksum either through them or bit by bit;
 * both ways give the same value.
 */
#include "protocol/Crc16.h"

namespace Crc16 {
namespace {

constexpr quint16 shiftEight(quint16 value) {
    for (int bit = 0; bit < 8; ++bit)
        value = (value & 1) ? quint16((value >> 1) ^ 0xA001) : quint16(value >> 1);
    return value;
}

// Entry i is what eight reflected shifts make of i alone, and high picks which byte of that 16-bit
// result is kept.
constexpr std::array<quint8, 256> makeTable(bool high) {
    std::array<quint8, 256> table{};
    for (int i = 0; i < 256; ++i) {
        const quint16 v = shiftEight(quint16(i));
        table[i] = high ? quint8(v >> 8) : quint8(v & 0xFF);
    }
    return table;
}

} // namespace

const std::array<quint8, 256> LowTable = makeTable(false);
const std::array<quint8, 256> HighTable = makeTable(true);

quint16 Compute(const quint8* bytes, qsizetype count) {
    quint8 high = 0xFF;
    quint8 low = 0xFF;
    for (qsizetype i = 0; i < count; ++i) {
        // The incoming byte meets the register's low byte; the old high byte is XORed into the new
        // low, which is the shift down by eight bits.
        const quint8 index = bytes[i] ^ low;
        low = LowTable[index] ^ high;
        high = HighTable[index];
    }
    return quint16(high << 8 | low);
}

quint16 ComputeBitwise(const quint8* bytes, qsizetype count) {
    quint16 crc = 0xFFFF;
    for (qsizetype i = 0; i < count; ++i)
        crc = shiftEight(crc ^ bytes[i]);
    return crc;
}

} // namespace Crc16
