// Arbitrary UTF-16 (lone surrogates included) through the code page 936 path: every code
// point becomes one or two bytes, written as upper-case hex.
#include "FuzzCheck.h"
#include "link/HexText.h"
#include "protocol/Codepage936.h"

#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.append(QChar(char16_t(data[i] | data[i + 1] << 8)));

    const QByteArray hex = TextToHex(text);
    FUZZ_CHECK(hex.size() % 2 == 0);
    for (char c : hex)
        FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));

    qsizetype codePoints = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++codePoints;
    }
    const qsizetype bytes = hex.size() / 2;
    FUZZ_CHECK(bytes >= codePoints && bytes <= 2 * codePoints);
    (void)FromCp936(QByteArray::fromHex(hex));
    return 0;
}
