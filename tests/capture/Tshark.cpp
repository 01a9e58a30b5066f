/*
 * Runs tshark on a capture file with the project's Lua dissector loaded and returns, per packet,
 * the JSON layers object holding the requested fields. Program locates the executable on PATH.
 * Read builds the command line and keeps tshark away from the user's configuration. It rejects
 * failed runs, Lua complaints on stderr and output that is not an array, and only then fills the
 * packet list. Packet's first and all read one field's value array.
 */
#include "Tshark.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace tshark {

// findExecutable searches PATH and returns an empty string when tshark is absent, which
// TSHARK_REQUIRED tests for.
QString Program() {
    return QStandardPaths::findExecutable(QStringLiteral("tshark"));
}

QString Packet::first(const QString& field) const {
    const QJsonArray values = layers.value(field).toArray();
    // An absent or empty field gives an empty string rather than an error.
    return values.isEmpty() ? QString() : values.first().toString();
}

QStringList Packet::all(const QString& field) const {
    QStringList out;
    for (const QJsonValue& v : layers.value(field).toArray())
        out << v.toString();
    return out;
}

bool Read(const QString& capture, const QStringList& fields, QList<Packet>* packets,
          QString* error) {
    // LEDBENCH_DISSECTOR must expand to a string literal, since it is joined to the prefix at
    // compile time.
    QStringList args{QStringLiteral("-r"), capture,
                     QStringLiteral("-X"), QStringLiteral("lua_script:" LEDBENCH_DISSECTOR),
                     QStringLiteral("-T"), QStringLiteral("json")};
    for (const QString& f : fields)
        args << QStringLiteral("-e") << f;
    // A profile of its own: nothing of the user's Wireshark settings or plugins comes in.
    QTemporaryDir config;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WIRESHARK_CONFIG_DIR"), config.path());
    env.insert(QStringLiteral("HOME"), config.path());
    p.setProcessEnvironment(env);
    p.start(Program(), args);
    // Waits two minutes at most. A timeout, a crash or a nonzero exit code all fail, with tshark's
    // stderr in the message.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("tshark failed (%1): %2")
                     .arg(p.exitCode())
                     .arg(QString::fromUtf8(p.readAllStandardError()));
        return false;
    }
    // A Lua error shows in the packet, not in the exit status.
    const QString stderrText = QString::fromUtf8(p.readAllStandardError());
    if (stderrText.contains(QStringLiteral("Lua")) || stderrText.contains(QStringLiteral("lua"))) {
        *error = QStringLiteral("tshark: ") + stderrText;
        return false;
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &parse);
    // A parse error yields a null document, which is not an array, so malformed output lands here
    // too.
    if (!doc.isArray()) {
        *error = QStringLiteral("tshark's output is no JSON array: ") + parse.errorString();
        return false;
    }
    // The list is cleared only on success; on any failure the caller's packets are left as they
    // were.
    packets->clear();
    for (const QJsonValue& v : doc.array())
        packets->append(Packet{v.toObject()
                                   .value(QStringLiteral("_source"))
                                   .toObject()
                                   .value(QStringLiteral("layers"))
                                   .toObject()});
    return true;
}

} // namespace tshark
