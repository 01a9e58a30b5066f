// Arbitrary sequences of chunks (each with the moment its first byte arrived), ticks and new
// waits: the first non-empty chunk that arrived after the frame decides the wait, accepted
// exactly when it began within 2 s and starts with 00; nothing else decides it, and a wait is
// decided at most once.
#include "FuzzCheck.h"
#include "download/ReplyWait.h"
#include "link/Comm.h"

#include <QCoreApplication>
#include <QObject>

#include <cstdint>
#include <optional>

namespace {

constexpr qint64 Ms = 1'000'000;

// The plain rule, for one wait.
struct Model {
    std::optional<ReplyWait::Outcome> outcome;
    void chunk(qint64 atMs, const QByteArray& bytes) {
        if (outcome || bytes.isEmpty() || atMs < 0)
            return;
        if (atMs > ReplyWait::WaitMs)
            outcome = ReplyWait::Outcome::NoReply;
        else
            outcome = bytes[0] == '\0' ? ReplyWait::Outcome::Accepted : ReplyWait::Outcome::Refused;
    }
};

} // namespace

// Bytes below 0x40 are a tick, 0x40..0x7F start a new wait, above that a chunk: two bytes of
// arrival in ms from the frame (signed), a byte whose double is its length, its first byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_replywait";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    ReplyWait reply;
    std::optional<ReplyWait::Outcome> seen;
    int decisions = 0;
    QObject::connect(&reply, &ReplyWait::decided, [&](ReplyWait::Outcome o) {
        seen = o;
        ++decisions;
    });
    const qint64 sent = TComm::SteadyNowNs() - 100'000 * Ms; // long ago: no timer runs out
    Model model;
    int waits = 0;
    reply.WaitForReply(sent);
    for (size_t at = 0; at < size && waits < 16; ++at) {
        const uint8_t b = data[at];
        if (b < 0x40) {
            const int before = reply.ReplyTicksLeft();
            reply.tmrSerialOverTimeTimer();
            FUZZ_CHECK(reply.ReplyTicksLeft() == (before > 0 ? before - 1 : 0));
        } else if (b < 0x80) {
            FUZZ_CHECK(decisions == (model.outcome ? 1 : 0));
            FUZZ_CHECK(!model.outcome || seen == model.outcome);
            FUZZ_CHECK(reply.isWaiting() == !model.outcome);
            reply.abort();
            model = {};
            seen.reset();
            decisions = 0;
            ++waits;
            reply.WaitForReply(sent);
            FUZZ_CHECK(reply.ReplyTicksLeft() == ReplyWait::WaitTicks);
        } else {
            const qint16 offset = qint16((at + 1 < size ? data[at + 1] : 0) |
                                         (at + 2 < size ? data[at + 2] : 0) << 8);
            const int length = at + 3 < size ? data[at + 3] * 2 : 0;
            QByteArray chunk(length, '\x01');
            if (length > 0)
                chunk[0] = char(at + 4 < size ? data[at + 4] : 0);
            at += 4;
            reply.cm1ReceiveData(chunk, sent + qint64(offset) * Ms);
            model.chunk(offset, chunk);
            FUZZ_CHECK(reply.ReplyLength() <= ReplyWait::BufferBytes);
        }
    }
    FUZZ_CHECK(decisions == (model.outcome ? 1 : 0));
    FUZZ_CHECK(!model.outcome || seen == model.outcome);
    return 0;
}
