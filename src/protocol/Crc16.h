#pragma once

#include <QtGlobal>

#include <array>

// CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF, no final XOR), computed
// byte-wise with two 256-entry tables: the low and the high byte of what eight bit-shifts
// make of each index.
namespace Crc16 {

extern const std::array<quint8, 256> LowTable;
extern const std::array<quint8, 256> HighTable;

quint16 Compute(const quint8* bytes, qsizetype count);

// The same CRC with the eight shifts per byte spelled out; kept to check the tables against.
quint16 ComputeBitwise(const quint8* bytes, qsizetype count);

} // namespace Crc16
