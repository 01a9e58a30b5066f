// Arbitrary sequences of chunks and ticks, some before a wait and the rest in its passes:
// the wait's outcome is the one condition it promises (a kept chunk starting 00 after some
// pass, with a tick left), and every wait ends with the reply state reset.
#include "FuzzCheck.h"
#include "download/ReplyWait.h"

#include <QCoreApplication>

#include <cstdint>
#include <vector>

namespace {

struct Event {
    bool tick;
    QByteArray chunk;
};
using Passes = std::vector<std::vector<Event>>;

// Bytes below 0x40 are a tick, 0x40..0x7F end a pass, above that a chunk whose length
// (0..510) is the next byte doubled and whose first byte is the one after.
Passes parse(const uint8_t* data, size_t size, size_t& at, Passes& before) {
    Passes passes(1);
    Passes* into = &before;
    into->assign(1, {});
    for (; at < size; ++at) {
        const uint8_t b = data[at];
        if (b == 0xFF) { // the wait begins
            into = &passes;
            continue;
        }
        if (b < 0x40) {
            into->back().push_back({true, {}});
        } else if (b < 0x80) {
            if (into == &passes)
                into->emplace_back();
        } else {
            const int length = at + 1 < size ? data[at + 1] * 2 : 0;
            const char first = at + 2 < size ? char(data[at + 2]) : '\0';
            QByteArray chunk(length, '\x01');
            if (length > 0)
                chunk[0] = first;
            into->back().push_back({false, chunk});
            at += 2;
        }
        if (into == &passes && passes.size() > 64)
            break;
    }
    return passes;
}

bool model(const Passes& before, const Passes& passes) {
    int length = 0;
    char first = '\0';
    auto apply = [&](const Event& e, int& ticks) {
        if (e.tick) {
            if (ticks > 0)
                --ticks;
        } else {
            length = int(qMin<qsizetype>(e.chunk.size(), 255));
            if (length > 0)
                first = e.chunk[0];
        }
    };
    int idle = 0;
    for (const auto& pass : before)
        for (const Event& e : pass)
            apply(e, idle);
    int ticks = 20;
    for (size_t p = 0;; ++p) {
        if (p < passes.size())
            for (const Event& e : passes[p])
                apply(e, ticks);
        else
            apply({true, {}}, ticks); // once the script ends, only the timer speaks
        if (length > 0)
            return ticks > 0 && first == '\0';
        if (ticks == 0)
            return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_replywait";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    ReplyWait reply;
    size_t at = 0;
    for (int wait = 0; wait < 2 && at <= size; ++wait) {
        Passes before;
        const Passes passes = parse(data, size, at, before);
        for (const auto& pass : before)
            for (const Event& e : pass)
                e.tick ? reply.tmrSerialOverTimeTimer() : reply.cm1ReceiveData(e.chunk);
        size_t next = 0;
        reply.setPass([&] {
            if (next < passes.size()) {
                for (const Event& e : passes[next])
                    e.tick ? reply.tmrSerialOverTimeTimer() : reply.cm1ReceiveData(e.chunk);
            } else {
                reply.tmrSerialOverTimeTimer();
            }
            ++next;
        });
        const bool accepted = reply.WaitForReply();
        FUZZ_CHECK(accepted == model(before, passes));
        FUZZ_CHECK(reply.ReplyLength() == 0 && reply.ReplyTicksLeft() == 0);
        FUZZ_CHECK(reply.ReplyBuffer()[0] == 0xFF);
        ++at;
    }
    return 0;
}
