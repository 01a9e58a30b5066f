// Arbitrary names and contents through the download frames: every frame carries its own
// length and checksum, the header its size, sum and the name cut to 12 bytes, and the blocks
// give the contents back in order. The virtual board, fed the frames one by one as the tool
// writes them, accepts each and ends with the file complete and byte-identical.
#include "FuzzCheck.h"
#include "board/VirtualBoard.h"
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

    // One board for the run, switched off and on after each input (so that an input frees
    // what it took: libFuzzer checks for a leak after any input that does not).
    static vboard::VirtualBoard board = [] {
        vboard::VirtualBoard b;
        b.setHistoryLimit(0);
        return b;
    }();
    struct Off {
        ~Off() { board.reset(); }
    } off;
    // One frame as the tool writes it: the board takes it whole and answers 00.
    auto toBoard = [](const DownloadFrame& frame, int length) {
        const QList<vboard::BoardEvent> events =
            board.receive(QByteArrayView(frame.data(), length));
        FUZZ_CHECK(events.size() == 1);
        FUZZ_CHECK(events[0].frame.isDownload() && events[0].applied());
        FUZZ_CHECK(events[0].reply && events[0].reply->bytes == QByteArray(1, '\0'));
    };

    DownloadFrame f;
    f.presetConstants();
    const quint32 sum = ByteSum(contents, total);
    const int headerLength = f.buildHeader(quint32(total), sum, name);
    toBoard(f, headerLength);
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
        toBoard(f, length);
    }
    const QByteArray original(reinterpret_cast<const char*>(contents), total);
    FUZZ_CHECK(back == original);

    const vboard::BoardState& state = board.state();
    FUZZ_CHECK(state.files.size() == 1);
    const vboard::FileRecord& file = state.files[0];
    FUZZ_CHECK(file.complete());
    FUZZ_CHECK(file.size == quint32(total) && file.sum == sum);
    FUZZ_CHECK(file.data == original);
    QByteArray cut = name.left(12);
    cut.append(12 - cut.size(), '\0');
    FUZZ_CHECK(file.nameBytes == cut);
    FUZZ_CHECK(state.counters.framesMalformed == 0 && state.counters.noiseBytes == 0);
    return 0;
}
