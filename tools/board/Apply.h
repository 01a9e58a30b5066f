#pragma once

#include "BoardState.h"

#include <QByteArrayView>
#include <QString>

// How the board takes one well-formed frame: what it says about it and whether it applied it.
namespace vboard {

struct Outcome {
    QString text;    // plain words with the decoded values
    QString problem; // why the board did not apply the frame; empty when it did
};

// Command frame: the description and, unless problem is set, its effect.
Outcome ApplyCommand(BoardState& state, quint8 code, QByteArrayView data);

// Download frame: the description of the frame by itself ...
QString DescribeDownload(quint8 cmd, QByteArrayView body);
// ... and its effect on the file being received: text says what it adds to the description
// (progress, completion), problem why the board refuses the frame.
Outcome ApplyDownload(BoardState& state, quint8 cmd, QByteArrayView body);

} // namespace vboard
