/*
 * Converts between QString and code page 936 bytes, using one stateless encoder and one decoder
 * per thread, each created on first use in that thread. Each accessor throws std::runtime_error
 * when Qt cannot provide the codec. Empty input returns early and never reaches an accessor. State
 * is reset after every call so that no partial sequence carries into the next one.
 */
#include "link/Codepage936.h"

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
    thread_local QStringDecoder dec(kName, QStringConverter::Flag::Stateless);
    if (!dec.isValid())
        throw std::runtime_error("code page 936 converter unavailable");
    return dec;
}

} // namespace

QByteArray ToCp936(QStringView text) {
    if (text.isEmpty())
        return {};
    QStringEncoder& enc = encoder();
    QByteArray bytes = enc(text);
    enc.resetState();
    // The converter holds back a high surrogate at the end, waiting for its pair.
    if (text.back().isHighSurrogate())
        bytes.append('?');
    return bytes;
}

QString FromCp936(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return {};
    QStringDecoder& dec = decoder();
    QString text = dec(bytes);
    dec.resetState();
    return text;
}
