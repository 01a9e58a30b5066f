#pragma once

#include "cli/Progress.h"
#include "cli/Terminal.h"
#include "cli/TestPlan.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>

class QJsonObject;

// What ledbench-cli prints: each frame sent as the send log writes it, each chunk the board
// answered with its decoding, download progress; or all of it as JSON lines. Messages go to
// the error stream. Once standard output is found closed, nothing more is written to it.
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
    // the name and a blank, JSON objects get a "port" key, messages name it after the program.
    // A run on one port leaves it empty.
    void setPort(const QString& port) { m_port = port; }
    const QString& port() const { return m_port; }
    // On a terminal, download progress shows on this line, which every line printed clears
    // first and restores after; `board` is this output's among the line's boards.
    void setStatusLine(StatusLine* line, int board) {
        m_status = line;
        m_board = board;
    }
    // True when download progress goes to a status line rather than lines of its own.
    bool isTerminal() const { return m_terminal && !m_json; }

    void sent(const QString& command, const QByteArray& frameHex);
    // flags: what the tool took the bytes for (record::Flag), for the JSON "meaning".
    void received(const QByteArray& bytes, const QStringList& decoded, quint8 flags = 0);
    // A file under way, at each tenth: a line, or a JSON object; nothing on a terminal, whose
    // status line shows it.
    void fileProgress(const FileProgress& file);
    // A file the board accepted whole: a line, or a JSON object.
    void fileDone(const FileProgress& file);
    // Where a terminal shows progress: on its status line.
    void boardProgress(const BoardProgress& board);
    // Before a download that takes long: how long at the least.
    void estimate(const QString& command, int files, qint64 bytes, qint64 ms);
    void error(const QString& message);
    void text(const QString& text); // to the output as it is
    // The table at the end of a run on several ports: one row or JSON object per port.
    void summary(const QList<BoardOutcome>& boards);

    // A check of a test run as it decided: "PASS|FAIL|SKIP CASE: detail", or a JSON object
    // with its "port" whatever the number of boards. A case's step kind prints as PASS.
    void check(const QString& port, const QString& testCase, const CheckOutcome& check);
    // A case that did not run to its end: "ERROR CASE: reason".
    void caseError(const QString& port, const QString& testCase, const QString& reason);
    // A board's test cases at the end: "tests: 3 passed, 1 failed, 0 skipped, 0 errors, 2.41 s".
    void testCounts(const QString& port, const TestCounts& counts, qint64 elapsedMs);

    static QString now();

private:
    void line(const QByteArray& utf8);
    void write(std::FILE* f, const QByteArray& bytes);
    void flush();
    void textLine(const QString& text);
    void jsonLine(QJsonObject object);

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_json;
    TerminalCodec m_codec; // text lines; JSON is always UTF-8
    bool m_terminal;
    QString m_port;
    StatusLine* m_status = nullptr;
    int m_board = 0;
};

} // namespace cli
