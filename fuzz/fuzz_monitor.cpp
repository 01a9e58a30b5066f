// Arbitrary traffic through the monitor's recorder, kept small so its bounds are hit often:
// what it keeps is the newest records, byte for byte, and every one of them has words.
#include "FuzzCheck.h"
#include "monitor/RecordText.h"
#include "monitor/Recorder.h"

#include <QByteArray>

#include <cstdint>
#include <deque>

namespace {

// One recorder for the whole run, emptied after each input: building one per input costs
// its clock and its first arena block. Emptied after, not before, so that an input frees
// what it took (libFuzzer checks for a leak after any input that does not).
Recorder& recorder() {
    static Recorder r([] {
        Recorder::Limits limits;
        limits.records = 40;
        limits.blocks = 2;
        limits.blockBytes = 0; // the smallest there is
        return limits;
    }());
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Recorder& r = recorder();
    const quint64 base = r.end();
    std::deque<QByteArray> sent; // every record, newest last
    size_t i = 0;
    while (i + 2 <= size) {
        const auto kind = LineTap::Kind(data[i] % LineTap::Kinds);
        // A length byte, times 300 when its top bit is set: records from 0 to about 38 KB.
        const size_t want = (data[i + 1] & 0x7F) * (data[i + 1] & 0x80 ? 300u : 1u);
        i += 2;
        QByteArray bytes(reinterpret_cast<const char*>(data + i),
                         qsizetype(std::min(want, size - i)));
        if (bytes.size() < qsizetype(want)) // pad from the start: long records cost no input
            bytes.append(QByteArray(qsizetype(want) - bytes.size(), char(want)));
        i += std::min(want, size - i);
        r.record(kind, bytes);
        sent.push_back(bytes);
    }
    FUZZ_CHECK(r.end() - base == sent.size());
    FUZZ_CHECK(r.size() <= r.limits().records);
    FUZZ_CHECK(r.size() > 0 || sent.empty());
    FUZZ_CHECK(r.first() >= base);
    for (quint64 s = r.first(); s < r.end(); ++s) {
        const Recorder::Entry& e = r.entry(s);
        FUZZ_CHECK(r.bytes(e) == QByteArrayView(sent[size_t(s - base)]));
        (void)monitor::Meaning(e.kind, quint8(e.flags), r.bytes(e));
        (void)monitor::HexColumn(e.kind, r.bytes(e), 96);
    }
    r.clear();
    return 0;
}
