#pragma once

#include "cli/Terminal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>

// What ledbench-cli prints: each frame sent as the send log writes it, each chunk the board
// answered with its decoding, download progress; or all of it as JSON lines. Messages go to
// the error stream.
namespace cli {

class Output {
public:
    Output(std::FILE* out, std::FILE* err, bool json, TerminalCodec codec = TerminalCodec());

    void sent(const QString& command, const QByteArray& frameHex);
    void received(const QByteArray& bytes, const QStringList& decoded);
    // A bar redrawn in place on a terminal, one plain line per file otherwise.
    void progress(const QString& file, qint64 done, qint64 total);
    void error(const QString& message);
    void text(const QString& text); // to the output as it is

    static QString now();

private:
    void line(const QByteArray& utf8);

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_json;
    TerminalCodec m_codec; // text lines; JSON is always UTF-8
    bool m_terminal;
    bool m_barOpen = false;
};

} // namespace cli
