#pragma once

#include "cli/BoardRun.h"
#include "cli/Commands.h"
#include "cli/Terminal.h"

#include <QList>
#include <QString>
#include <QStringList>

// What ledbench-cli checks before anything is sent to any board: the ports, what each can do
// for the commands, the names the board will file the downloads under, and the files
// themselves, read once for every board. Each throws BadInput naming what is wrong.
namespace cli {

// A port to run on and where it was named: "--port" or "FILE:LINE" of a --ports file.
struct PortName {
    QString name;
    QString where;
};

// A --ports file: one name a line; blank lines and # comments (a # at the start of a line or
// after a blank) are skipped.
QList<PortName> ReadPortsFile(const QString& path, const TerminalCodec& terminal);

// At most MaxPorts, none twice (also under two names of one device), every network name a
// well-formed rfc2217:// or socket:// URL, and no download to a port that carries bytes only.
void CheckPorts(const QList<PortName>& ports, const QList<Step>& steps);

// The name a file reaches the board under: the code page 936 bytes of its name without the
// folder, cut to the header's 12, and how to show them.
struct BoardFileName {
    QByteArray bytes;
    QString shown; // "voice_prompt", or "一二三四五 and the first byte of “六”"
    bool cut = false;
};
BoardFileName BoardName(const QString& path);

// Refuses two files that reach the board under one name; returns a warning for each name
// the board will get cut, once per file.
QStringList CheckBoardNames(const QList<Step>& steps);

// Every file of the downloads, read whole once to check it, then shared by every board.
DownloadFileSources OpenDownloadFiles(const QList<Step>& steps);

} // namespace cli
