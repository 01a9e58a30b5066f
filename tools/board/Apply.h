#pragma once

#include "BoardState.h"

#include "protocol/Meaning.h"

#include <QByteArrayView>
#include <QString>

// How the board takes one well-formed frame: what it says about it and whether it applied it.
namespace vboard {

// text: plain words with the decoded values; problem: why the board did not apply the frame,
// empty when it did.
using Outcome = protocol::Meaning;

// Command frame: the description and, unless problem is set, its effect.
Outcome ApplyCommand(BoardState& state, quint8 code, QByteArrayView data);

// Download frame: its effect on the file being received (the frame by itself is described by
// protocol::DescribeDownload): text says what it adds to the description (progress,
// completion), problem why the board refuses the frame.
Outcome ApplyDownload(BoardState& state, quint8 cmd, QByteArrayView body);

} // namespace vboard
