// Arbitrary bytes as a capture file: the reader takes in only blocks whose lengths, alignment
// and options add up, moves on block by block, stops for good at the first error, and every
// record it gives belongs to a port it named and has words.
#include "FuzzCheck.h"
#include "capture/Capture.h"
#include "monitor/RecordText.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    capture::Reader reader(QByteArrayView(data, qsizetype(size)));
    capture::Record r;
    qint64 offset = 0;
    while (reader.next(&r)) {
        FUZZ_CHECK(reader.offset() > offset && reader.offset() <= qint64(size));
        FUZZ_CHECK(reader.offset() % 4 == 0);
        offset = reader.offset();
        FUZZ_CHECK(r.port >= 0 && r.port < reader.ports().size());
        FUZZ_CHECK((r.flags & ~record::FlagMask) == 0);
        (void)monitor::Meaning(r.kind, r.flags, r.bytes);
    }
    if (reader.error() == pcapng::Reader::Error::None)
        FUZZ_CHECK(reader.atEnd() && reader.offset() == qint64(size));
    else
        FUZZ_CHECK(!reader.errorText().isEmpty() && (reader.offset() < qint64(size) || size == 0));
    FUZZ_CHECK(!reader.next(&r));
    return 0;
}
