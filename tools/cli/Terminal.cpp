/*
 * Chooses the character set used for terminal text and converts with it. UTF-8 goes through Qt's
 * UTF-8 functions; any other set builds a QStringDecoder or QStringEncoder from the stored name on
 * each call.
 */
#include "cli/Terminal.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <clocale>
#include <langinfo.h>

namespace cli {

TerminalCodec::TerminalCodec(const QByteArray& codeset)
    : m_name(codeset) {
    const QByteArray n = codeset.toUpper();
    // A name Qt cannot decode also falls back to UTF-8. Any other name stored is therefore one Qt
    // accepts.
    m_utf8 = n.isEmpty() || n == "UTF-8" || n == "UTF8" || n == "ANSI_X3.4-1968" || n == "ASCII" ||
             n == "US-ASCII" || !QStringDecoder(codeset.constData()).isValid();
    if (m_utf8)
        m_name = "UTF-8";
}

TerminalCodec TerminalCodec::fromLocale() {
    // The program's LC_CTYPE is saved and put back afterwards, so reading the environment's
    // codeset changes no locale. A failed setlocale yields an empty name, which means UTF-8.
    const QByteArray saved = std::setlocale(LC_CTYPE, nullptr);
    const bool set = std::setlocale(LC_CTYPE, "") != nullptr;
    const TerminalCodec codec(set ? QByteArray(nl_langinfo(CODESET)) : QByteArray());
    std::setlocale(LC_CTYPE, saved.constData());
    return codec;
}

QString TerminalCodec::decode(const QByteArray& bytes) const {
    if (m_utf8)
        return QString::fromUtf8(bytes);
    QStringDecoder dec(m_name.constData());
    return dec(bytes);
}

QByteArray TerminalCodec::encode(const QString& text) const {
    if (m_utf8)
        return text.toUtf8();
    QStringEncoder enc(m_name.constData());
    return enc(text);
}

} // namespace cli
