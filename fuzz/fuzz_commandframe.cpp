// Arbitrary text as command code and data: building never fails, and a well-formed command
// gives 11 + D bytes whose length field and CRC are right, and which the virtual board decodes
// as that one command.
#include "FuzzCheck.h"
#include "link/CommandFrame.h"
#include "link/HexText.h"
#include "protocol/Crc16.h"
#include "protocol/FrameDecoder.h"

#include <QByteArray>

#include <cstdint>

namespace {

// True when every character is a hex digit of either case; an empty view also gives true, so an
// empty body counts as well-formed.
bool allHex(QByteArrayView t) {
    for (char c : t) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    // The first byte, taken mod 8, sets how many of the following bytes form the code (0 to 7);
    // for example, a first byte of 0x0A gives a split of 2, so bytes 1 and 2 are the code and the
    // rest is the data.
    const qsizetype split = input.isEmpty() ? 0 : qsizetype(quint8(input[0]) % 8);
    const QByteArray code = input.mid(1, split);
    const QByteArray body = input.mid(1 + split);

    (void)HexToInt(input);
    const QByteArray frame = BuildCommandFrame(code, body);
    const QByteArray bytes = HexTextToBytes(frame);
    // The frame is hex text with two characters per byte, so the bytes are half its length.
    FUZZ_CHECK(bytes.size() == frame.size() / 2);
    FUZZ_CHECK(frame.startsWith("AA55036400") && frame.endsWith("AF"));

    // Any other code or body is checked only for the fixed start and end above.
    if (code.size() == 2 && allHex(code) && body.size() % 2 == 0 && allHex(body)) {
        const qsizetype d = body.size() / 2;
        FUZZ_CHECK(bytes.size() == 11 + d);
        const auto* b = reinterpret_cast<const quint8*>(bytes.constData());
        // b[6] must stay 0 even past 255, so b[7] keeps D mod 256; a D of 300 gives 44.
        FUZZ_CHECK(b[6] == 0 && b[7] == quint8(d % 256));
        // The CRC covers bytes 2 through 7+D with two zero bytes added, and is stored high byte
        // first right after the data.
        QByteArray crcInput = bytes.mid(2, 6 + d);
        crcInput.append(2, '\0');
        const quint16 crc =
            Crc16::Compute(reinterpret_cast<const quint8*>(crcInput.constData()), crcInput.size());
        FUZZ_CHECK(b[8 + d] == quint8(crc >> 8) && b[9 + d] == quint8(crc & 0xFF));
        FUZZ_CHECK(b[10 + d] == 0xAF);
        FUZZ_CHECK(bytes.mid(8, d) == HexTextToBytes(body));

        // The length field holds D whole only up to 255.
        if (d <= 255) {
            protocol::FrameDecoder decoder;
            QList<protocol::DecodedFrame> found = decoder.feed(bytes);
            // The flush adds anything the decoder still holds after the input ends, so a frame it
            // held back is counted too.
            found += decoder.flush();
            FUZZ_CHECK(found.size() == 1);
            const protocol::DecodedFrame& f = found[0];
            FUZZ_CHECK(f.isCommand() && f.ok());
            FUZZ_CHECK(f.offset == 0 && f.length == bytes.size());
            FUZZ_CHECK(f.code == quint8(HexTextToBytes(code)[0]));
            FUZZ_CHECK(f.data == HexTextToBytes(body));
        }
    }
    return 0;
}
