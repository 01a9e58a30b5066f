#pragma once

#include "cli/Expect.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The command table of ledbench-cli: each command is one row of the window, its arguments the
// row's fields in the order the frame carries them. Parsing builds the frame's code and data
// through the window's own builders, so the bytes are the window's bytes.
namespace cli {

// Bad usage or bad input: the message names the argument; nothing has been sent.
struct BadInput {
    QString message;
};

struct Step {
    // Frame, Download: what goes to the board; Wait: a pause. Expect, Ask: a check of a test
    // run; Case: `step NAME`, naming the checks that follow.
    enum class Kind { Frame, Wait, Download, Expect, Ask, Case };
    Kind kind = Kind::Frame;
    QString command;         // the command's name, as typed
    QByteArray code;         // hex text, as the window hands it to the sender
    QByteArray data;         // hex text
    int pauseBeforeMs = 0;   // the window's 20 ms before line rows 2 to 4
    int waitMs = 0;          // a wait step
    QStringList files;       // a download step
    Expectation expectation; // an expect step
    QString text;            // an ask's question, a step's name
    QString where;           // "gate.txt:4" for a script's line; empty on the command line
    QString script;          // the script's name without its extension, or "ledbench-cli"

    bool sends() const { return kind == Kind::Frame || kind == Kind::Download; }
};

struct CommandInfo {
    QString name;
    QString synopsis; // "ad LINE COLOUR TEXT"
    QString summary;  // one line
    QString details;  // the arguments, one per line
};

// Every command, in the order --help lists them.
const QList<CommandInfo>& Commands();
const CommandInfo* FindCommand(const QString& name);

// Pause the window takes before each of line rows 2 to 4.
inline constexpr int LinePauseMs = 20;
// The clock frame carries the year in two digits: clock-set takes only these years.
inline constexpr int ClockFirstYear = 2000;
inline constexpr int ClockLastYear = 2099;
// Files the download takes must stay below 4 GiB: the frames count bytes in 32 bits.
inline constexpr qint64 MaxDownloadFileSize = (qint64(1) << 32) - 1;

// One command with its arguments (words[0] is the name) into a step; `now` is the moment a
// clock-set without a time sends. Throws BadInput.
Step ParseCommand(const QStringList& words, const QDateTime& now);

// The command line after the options: commands separated by a word "--".
QList<QStringList> SplitCommands(const QStringList& words);

// One script line into words as a POSIX shell splits them, without its expansions: blanks
// (space, tab) part words; '...' keeps everything literally; "..." too, except that \" \\ \$
// and \` stand for the character after the backslash; outside quotes a backslash takes the
// next character literally; quoted and unquoted parts next to each other are one word, '' is
// an empty word; # at the start of a word comments out the rest of the line. Throws BadInput
// for a quote not closed on the line and for a backslash at its end: a command is one line.
QStringList SplitScriptWords(const QString& line);

// A script: one command per line, lines without words (blank, comment only) skipped. Each
// entry keeps its line number; a line that cannot be split has its error instead of words.
struct ScriptLine {
    int number = 0;
    QStringList words;
    QString error;
};
QList<ScriptLine> SplitScript(const QString& text);

// Hex text of the code page 936 bytes of a text; throws BadInput naming the first character
// the code page cannot hold.
QByteArray Cp936Hex(const QString& command, const QString& argument, const QString& text);

} // namespace cli
