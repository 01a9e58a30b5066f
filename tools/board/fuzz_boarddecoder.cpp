// libFuzzer target for the virtual board's decoder and model, run by scripts/fuzz.sh with
// the project's other targets. The first byte of the input cuts the rest into chunks, so
// the splits are fuzzed too.
#include "board/VirtualBoard.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const quint8* data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype step = data[0] + 1;
    const QByteArrayView bytes(data + 1, qsizetype(size - 1));
    // One board for the run, switched off and on after each input (so that an input frees
    // what it took: libFuzzer checks for a leak after any input that does not).
    static vboard::VirtualBoard board = [] {
        vboard::VirtualBoard b;
        b.setHistoryLimit(8);
        return b;
    }();
    struct Off {
        ~Off() { board.reset(); }
    } off;
    qint64 accounted = 0;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        for (const vboard::BoardEvent& e :
             board.receive(bytes.sliced(at, std::min(step, bytes.size() - at))))
            accounted += e.frame.length;
    }
    for (const vboard::BoardEvent& e : board.lineQuiet())
        accounted += e.frame.length;
    // Every byte belongs to exactly one frame or noise item.
    FUZZ_CHECK(accounted == bytes.size());
    FUZZ_CHECK(board.state().counters.bytes == bytes.size());
    return 0;
}
