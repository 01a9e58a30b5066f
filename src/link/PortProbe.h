#pragma once

#include <QStringList>

class TComm;

// Opens and closes COM1 to COM16 in turn and returns the names of those that opened. Each
// port that opens is held for 30 ms; every failure is swallowed. CommName is left at COM16.
QStringList ProbePorts(TComm& comm);
