#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Debian's tshark with the project's dissector, run on a capture: the fields asked for, packet
// by packet. Where tshark is missing the tests that need it skip, except under CI, where the
// set-up script installs it and its absence is a failure.
namespace tshark {

// The program's path, or empty.
QString Program();

struct Packet {
    QJsonObject layers; // field name -> array of values, as tshark's JSON has them
    QString first(const QString& field) const;
    QStringList all(const QString& field) const;
};

// Runs tshark -r capture with the dissector loaded, -T json -e each field; false with *error
// set when tshark fails or says something went wrong in the dissector.
bool Read(const QString& capture, const QStringList& fields, QList<Packet>* packets,
          QString* error);

} // namespace tshark

// QSKIPs (or QFAILs under CI) when tshark is missing; use at the top of a test function.
#define TSHARK_REQUIRED()                                                                          \
    do {                                                                                           \
        if (tshark::Program().isEmpty()) {                                                         \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                               \
                QFAIL("tshark is not installed (scripts/setup.sh installs it)");                   \
            QSKIP("tshark is not installed");                                                      \
        }                                                                                          \
    } while (0)
