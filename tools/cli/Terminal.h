#pragma once

#include <QByteArray>
#include <QString>

// The terminal's character set, from the locale: arguments, scripts and what is printed go
// through it. Qt's own local 8-bit conversion is UTF-8 whatever the locale says, which would
// garble the texts of a terminal set to GBK.
namespace cli {

class TerminalCodec {
public:
    // UTF-8 for an empty name and for the C locale's ASCII, as Qt itself does.
    explicit TerminalCodec(const QByteArray& codeset = {});
    // LC_CTYPE of the environment.
    static TerminalCodec fromLocale();

    QByteArray name() const { return m_name; }
    bool isUtf8() const { return m_utf8; }
    QString decode(const QByteArray& bytes) const;
    QByteArray encode(const QString& text) const;

private:
    QByteArray m_name;
    bool m_utf8 = true;
};

} // namespace cli
