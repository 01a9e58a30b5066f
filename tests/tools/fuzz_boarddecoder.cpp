// libFuzzer target for the virtual board's decoder and model. Built only with
// -DLEDBENCH_FUZZ=ON under clang, the whole tree instrumented, e.g.:
//   CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLEDBENCH_FUZZ=ON \
//       -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
//   ninja -C build-fuzz fuzz_boarddecoder && build-fuzz/tests/tools/fuzz_boarddecoder
//   -max_total_time=60
// The first byte of the input cuts the rest into chunks, so splits are fuzzed too.
#include "board/VirtualBoard.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const quint8* data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype step = data[0] + 1;
    const QByteArrayView bytes(data + 1, qsizetype(size - 1));
    vboard::VirtualBoard board;
    board.setHistoryLimit(8);
    qint64 accounted = 0;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        for (const vboard::BoardEvent& e :
             board.receive(bytes.sliced(at, std::min(step, bytes.size() - at))))
            accounted += e.frame.length;
    }
    for (const vboard::BoardEvent& e : board.lineQuiet())
        accounted += e.frame.length;
    if (accounted != bytes.size() || board.state().counters.bytes != bytes.size())
        std::abort(); // every byte belongs to exactly one frame or noise item
    return 0;
}
