// Arbitrary bytes from a serial server through the Telnet decoder, fed in pieces the input
// chooses: the data handed on is exactly the stream with the Telnet layer removed, as a plain
// whole-buffer reading of it says, and the pieces change neither data nor events.
//
// Input: a byte whose low four bits count the piece lengths that follow (each 0..255, used in
// turn), then the stream.
#include "FuzzCheck.h"
#include "link/Telnet.h"

#include <cstdint>
#include <vector>

using namespace telnet;

namespace {

// The whole stream at once: data bytes, IAC IAC as one 0xFF; commands, negotiations and
// subnegotiations dropped, an IAC inside a subnegotiation before anything but IAC or SE
// ending it and starting that command.
QByteArray reference(const uint8_t* in, size_t n) {
    QByteArray out;
    size_t i = 0;
    while (i < n) {
        if (in[i] != IAC) {
            out.append(char(in[i++]));
            continue;
        }
        size_t c = i + 1; // the byte after an IAC
        for (;;) {
            if (c >= n)
                return out;
            const uint8_t b = in[c];
            if (b == IAC) {
                out.append(char(0xFF));
                i = c + 1;
                break;
            }
            if (b >= WILL && b <= DONT) {
                i = c + 2;
                break;
            }
            if (b != SB) {
                i = c + 1;
                break;
            }
            size_t j = c + 2; // past the option
            bool command = false;
            while (j < n) {
                if (in[j] != IAC) {
                    ++j;
                } else if (j + 1 >= n) {
                    j = n;
                } else if (in[j + 1] == IAC) {
                    j += 2;
                } else if (in[j + 1] == SE) {
                    j += 2;
                    break;
                } else {
                    c = j + 1;
                    command = true;
                    break;
                }
            }
            if (command)
                continue;
            i = j;
            break;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t count = data[0] & 0x0F;
    if (size < 1 + count)
        return 0;
    std::vector<size_t> lengths(data + 1, data + 1 + count);
    const uint8_t* stream = data + 1 + count;
    const size_t n = size - 1 - count;
    const QByteArrayView all(reinterpret_cast<const char*>(stream), qsizetype(n));

    Decoder whole;
    QByteArray wholeData;
    QList<Event> wholeEvents;
    whole.feed(all, wholeData, wholeEvents);

    Decoder pieces;
    QByteArray pieceData;
    QList<Event> pieceEvents;
    bool anyLength = false;
    for (size_t l : lengths)
        anyLength = anyLength || l > 0;
    size_t at = 0;
    for (size_t k = 0; at < n; ++k) {
        const size_t length = anyLength ? qMin(lengths[k % lengths.size()], n - at) : n - at;
        pieces.feed(all.sliced(qsizetype(at), qsizetype(length)), pieceData, pieceEvents);
        at += length;
    }

    const QByteArray expected = reference(stream, n);
    FUZZ_CHECK(wholeData == expected);
    FUZZ_CHECK(pieceData == expected);
    FUZZ_CHECK(pieceEvents == wholeEvents);
    Negotiator negotiator;
    negotiator.start();
    for (const Event& e : wholeEvents) {
        FUZZ_CHECK(e.payload.size() <= Decoder::MaxSubnegotiation);
        const QByteArray answer = negotiator.handle(e);
        FUZZ_CHECK(answer.isEmpty() || (answer.size() == 3 && quint8(answer[0]) == IAC));
    }
    // What is sent escaped comes back as it was.
    QByteArray back;
    QList<Event> none;
    Decoder().feed(EscapeData(all), back, none);
    FUZZ_CHECK(back == all && none.isEmpty());
    return 0;
}
