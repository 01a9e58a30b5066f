// Arbitrary names and contents through the download frames: every frame carries its own
// length and checksum, the header its size, sum and the name cut to 12 bytes, and the blocks
// give the contents back in order.
#include "FuzzCheck.h"
#include "download/DownloadFrame.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>

namespace {

void checkFrame(const DownloadFrame& f, int length) {
    FUZZ_CHECK(f[0] == 0xAA && f[1] == 0x55 && f[2] == length);
    FUZZ_CHECK(f[3] == 0x11 && f[4] == 0x22 && f[5] == 0x33 && f[6] == 0x44);
    FUZZ_CHECK(f[length - 1] == quint8(ByteSum(f.data(), length - 1)));
}

quint32 le32(const DownloadFrame& f, int at) {
    return quint32(f[at]) | quint32(f[at + 1]) << 8 | quint32(f[at + 2]) << 16 |
           quint32(f[at + 3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t nameLength = size == 0 ? 0 : data[0] % 24;
    if (size < 1 + nameLength)
        return 0;
    const QByteArray name(reinterpret_cast<const char*>(data + 1), qsizetype(nameLength));
    const quint8* contents = data + 1 + nameLength;
    const int total = int(size - 1 - nameLength);

    DownloadFrame f;
    f.presetConstants();
    const quint32 sum = ByteSum(contents, total);
    const int headerLength = f.buildHeader(quint32(total), sum, name);
    FUZZ_CHECK(headerLength == 29 && f[7] == 0x90);
    checkFrame(f, headerLength);
    FUZZ_CHECK(le32(f, 8) == quint32(total) && le32(f, 12) == sum);
    const size_t kept = nameLength < 12 ? nameLength : 12;
    FUZZ_CHECK(std::memcmp(f.data() + 16, name.constData(), kept) == 0);
    for (size_t i = kept; i < 12; ++i)
        FUZZ_CHECK(f[int(16 + i)] == 0);

    QByteArray back;
    const int q = total / 128;
    for (int k = 0; k <= q; ++k) {
        const int n = k < q ? 128 : total % 128;
        const int length = f.buildBlock(quint32(k), contents + 128 * k, n);
        FUZZ_CHECK(length == n + 11 && f[7] == 0x91);
        FUZZ_CHECK(f[8] == quint8(k) && f[9] == n);
        checkFrame(f, length);
        back.append(reinterpret_cast<const char*>(f.data() + 10), n);
    }
    FUZZ_CHECK(back == QByteArray(reinterpret_cast<const char*>(contents), total));
    return 0;
}
