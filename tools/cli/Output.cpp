#include "cli/Output.h"

#include "cli/ExitCode.h"
#include "link/CommandSender.h"
#include "monitor/RecordText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>

#include <algorithm>

#include <unistd.h>

namespace cli {

Output::Output(std::FILE* out, std::FILE* err, bool json, TerminalCodec codec)
    : m_out(out)
    , m_err(err)
    , m_json(json)
    , m_codec(std::move(codec))
    , m_terminal(::isatty(::fileno(out)) != 0) {}

QString Output::now() {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

void Output::line(const QByteArray& utf8) {
    if (m_barOpen) {
        std::fputc('\n', m_out);
        m_barOpen = false;
    }
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), m_out);
    std::fputc('\n', m_out);
}

void Output::textLine(const QString& text) {
    line(m_codec.encode(m_port.isEmpty() ? text : m_port + QLatin1Char(' ') + text));
}

void Output::jsonLine(QJsonObject object) {
    if (!m_port.isEmpty())
        object.insert(QStringLiteral("port"), m_port);
    line(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void Output::sent(const QString& command, const QByteArray& frameHex) {
    const QString time = now();
    if (m_json) {
        jsonLine({{QStringLiteral("time"), time},
                  {QStringLiteral("command"), command},
                  {QStringLiteral("sent"), QString::fromLatin1(frameHex)},
                  {QStringLiteral("meaning"),
                   monitor::Meaning(LineTap::Kind::Sent, 0, QByteArray::fromHex(frameHex))}});
    } else {
        textLine(CommandSender::LogLine(time, frameHex));
    }
    if (m_terminal)
        std::fflush(m_out);
}

void Output::received(const QByteArray& bytes, const QStringList& decoded, quint8 flags) {
    const QString time = now();
    const QString hex = QString::fromLatin1(bytes.toHex().toUpper());
    if (m_json) {
        QJsonObject o{{QStringLiteral("time"), time},
                      {QStringLiteral("received"), hex},
                      {QStringLiteral("decoded"), QJsonArray::fromStringList(decoded)}};
        // The monitor's words for the chunk, as the Wireshark dissector has them too.
        if (!bytes.isEmpty())
            o.insert(QStringLiteral("meaning"),
                     monitor::Meaning(LineTap::Kind::Received, flags, bytes));
        jsonLine(o);
    } else {
        QString text = time + QStringLiteral(" 接收数据<-:") + hex;
        if (!decoded.isEmpty())
            text += QStringLiteral("  (") + decoded.join(QStringLiteral("; ")) + QLatin1Char(')');
        textLine(text);
    }
    std::fflush(m_out);
}

void Output::progress(const QString& file, qint64 done, qint64 total) {
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    if (m_json) {
        jsonLine({{QStringLiteral("time"), now()},
                  {QStringLiteral("file"), file},
                  {QStringLiteral("done"), done},
                  {QStringLiteral("total"), total}});
    } else if (m_terminal && m_port.isEmpty()) {
        constexpr int Width = 30;
        const int filled = percent * Width / 100;
        const QString bar = QStringLiteral("\r%1 [%2%3] %4%")
                                .arg(file, QString(filled, u'#'), QString(Width - filled, u' '))
                                .arg(percent, 3);
        const QByteArray b = m_codec.encode(bar);
        std::fwrite(b.constData(), 1, size_t(b.size()), m_out);
        m_barOpen = done < total;
        if (!m_barOpen)
            std::fputc('\n', m_out);
    } else if (done >= total) {
        textLine(QStringLiteral("%1 %2 %3 bytes").arg(now(), file).arg(total));
    }
    std::fflush(m_out);
}

void Output::error(const QString& message) {
    if (m_barOpen) {
        std::fputc('\n', m_out);
        m_barOpen = false;
    }
    std::fflush(m_out);
    const QString named = m_port.isEmpty() ? message : m_port + QStringLiteral(": ") + message;
    const QByteArray b =
        m_codec.encode(QStringLiteral("ledbench-cli: ") + named + QLatin1Char('\n'));
    std::fwrite(b.constData(), 1, size_t(b.size()), m_err);
    std::fflush(m_err);
}

void Output::text(const QString& text) {
    const QByteArray b = m_codec.encode(text);
    std::fwrite(b.constData(), 1, size_t(b.size()), m_out);
    std::fflush(m_out);
}

QString OutcomeText(int status) {
    switch (status) {
    case ExitCode::Done:
        return QStringLiteral("done");
    case ExitCode::BadInput:
        return QStringLiteral("refused");
    case ExitCode::PortFailed:
        return QStringLiteral("port failed");
    case ExitCode::Download:
        return QStringLiteral("download failed");
    case ExitCode::Lost:
        return QStringLiteral("device lost");
    default:
        return QStringLiteral("failed");
    }
}

void Output::summary(const QList<BoardOutcome>& boards) {
    const auto outcome = [](const BoardOutcome& b) {
        const QString words = OutcomeText(b.status);
        return b.status == ExitCode::Done ? words
                                          : QStringLiteral("%1 (exit %2)").arg(words).arg(b.status);
    };
    qsizetype portWidth = 0;
    qsizetype outcomeWidth = 0;
    for (const BoardOutcome& b : boards) {
        portWidth = std::max(portWidth, b.port.size());
        outcomeWidth = std::max(outcomeWidth, outcome(b).size());
    }
    for (const BoardOutcome& b : boards) {
        if (m_json) {
            QJsonObject o{{QStringLiteral("port"), b.port},
                          {QStringLiteral("status"), b.status},
                          {QStringLiteral("outcome"), OutcomeText(b.status)},
                          {QStringLiteral("seconds"), double(b.elapsedMs) / 1000.0},
                          {QStringLiteral("summary"), true}};
            if (!b.message.isEmpty())
                o.insert(QStringLiteral("message"), b.message);
            line(QJsonDocument(o).toJson(QJsonDocument::Compact));
        } else {
            line(m_codec.encode(QStringLiteral("%1  %2  %3 s")
                                    .arg(b.port, -int(portWidth))
                                    .arg(outcome(b), -int(outcomeWidth))
                                    .arg(double(b.elapsedMs) / 1000.0, 0, 'f', 2)));
        }
    }
    std::fflush(m_out);
}

} // namespace cli
