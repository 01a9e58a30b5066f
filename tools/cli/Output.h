#pragma once

#include "cli/Terminal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>

class QJsonObject;

// What ledbench-cli prints: each frame sent as the send log writes it, each chunk the board
// answered with its decoding, download progress; or all of it as JSON lines. Messages go to
// the error stream.
namespace cli {

// How one board's run ended, for the summary of a run on several ports.
struct BoardOutcome {
    QString port;
    int status = 0;
    qint64 elapsedMs = 0;
    QString message; // what went wrong; empty when done
};

// The few words the summary gives an exit status: "done", "device lost".
QString OutcomeText(int status);

class Output {
public:
    Output(std::FILE* out, std::FILE* err, bool json, TerminalCodec codec = TerminalCodec());

    // Marks everything printed with the port, for runs on several ports: text lines start with
    // the name and a blank, JSON objects get a "port" key, messages name it after the program,
    // and progress is one line per file done since bars of several boards cannot share a line.
    // A run on one port leaves it empty and prints as it always did.
    void setPort(const QString& port) { m_port = port; }
    const QString& port() const { return m_port; }

    void sent(const QString& command, const QByteArray& frameHex);
    // flags: what the tool took the bytes for (record::Flag), for the JSON "meaning".
    void received(const QByteArray& bytes, const QStringList& decoded, quint8 flags = 0);
    // A bar redrawn in place on a terminal, one plain line per file otherwise.
    void progress(const QString& file, qint64 done, qint64 total);
    void error(const QString& message);
    void text(const QString& text); // to the output as it is
    // The table at the end of a run on several ports: one row or JSON object per port.
    void summary(const QList<BoardOutcome>& boards);

    static QString now();

private:
    void line(const QByteArray& utf8);
    void textLine(const QString& text);
    void jsonLine(QJsonObject object);

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_json;
    TerminalCodec m_codec; // text lines; JSON is always UTF-8
    bool m_terminal;
    bool m_barOpen = false;
    QString m_port;
};

} // namespace cli
