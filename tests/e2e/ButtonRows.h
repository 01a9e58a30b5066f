#pragma once

#include "BoardRig.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What the operator does before the button under test: a name alone presses that control,
// a name with text types the text into that edit.
struct Step {
    QByteArray name;
    QString text;
};
using Steps = QList<Step>;

// One command button of the window pressed at its start values (with the FixedClock at
// 2024-02-29 23:59:58), and what a board fresh from the box makes of it.
struct ButtonRow {
    QString tag;
    Steps before;
    QByteArray button;
    QStringList decoded; // the button's frames, as the board names them
    QStringList state;   // the board's facts after all the row's frames, as FactsOf() says them
};

// Every command button of the window; in this order, one window can press them all in turn.
QList<ButtonRow> ButtonRows();

// Performs the steps in the rig's window (a failed QVERIFY when a control is missing).
void Perform(BoardRig& rig, const Steps& steps);

// Everything the board holds that differs from a board fresh from the box, one fact a line.
QStringList FactsOf(const vboard::BoardState& s);
