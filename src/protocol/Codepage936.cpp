#include "protocol/Codepage936.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <stdexcept>

namespace {

constexpr const char* kName = "windows-936";

QStringEncoder& encoder() {
    thread_local QStringEncoder enc(kName, QStringConverter::Flag::Stateless);
    if (!enc.isValid())
        throw std::runtime_error("code page 936 converter unavailable");
    return enc;
}

QStringDecoder& decoder() {
    thread_local QStringDecoder dec(kName); // stateful: a cut character is kept for the flush
    if (!dec.isValid())
        throw std::runtime_error("code page 936 converter unavailable");
    return dec;
}

} // namespace

// One code point at a time: the converter drops some characters silently (the invisible
// "default ignorable" ones), where the system converter writes '?'. Texts are short.
QByteArray ToCp936(QStringView text) {
    QByteArray bytes;
    if (text.isEmpty())
        return bytes;
    QStringEncoder& enc = encoder();
    bytes.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n =
            (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2
                                                                                               : 1;
        const QByteArray one = enc(text.sliced(i, n));
        enc.resetState();
        if (one.isEmpty())
            bytes.append('?');
        else
            bytes.append(one);
        i += n;
    }
    return bytes;
}

QString FromCp936(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return {};
    // A line feed after the bytes flushes a lead byte left without its second half (a name
    // cut at 12 bytes can end so) as U+FFFD instead of losing it; then it goes again.
    QStringDecoder& dec = decoder();
    QString text = dec(bytes);
    text += dec(QByteArrayView("\n", 1));
    dec.resetState();
    text.chop(1);
    return text;
}
