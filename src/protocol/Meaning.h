#pragma once

#include <QByteArrayView>
#include <QString>

// What a well-formed frame says, in plain words, and what keeps a board from taking it.
namespace protocol {

struct DecodedFrame;

struct Meaning {
    QString text;    // the command or download frame with its decoded values
    QString problem; // why a board would not apply it (no such line, bad mode...); empty if fine
};

// A command frame's code and data: line, colour, code page 936 text, mode names, clock
// values, voice codes; a free command as its hex and, when printable, its text.
Meaning DescribeCommand(quint8 code, QByteArrayView data);

// A download frame's CMD and body (the bytes between CMD and SUM): header or block fields.
QString DescribeDownload(quint8 cmd, QByteArrayView body);

// The board's reply to a download frame: "00 accepted", "01 refused".
QString DescribeDownloadReply(quint8 code);

// A malformed frame as the monitor, the virtual board and ledbench-cli all word it:
// "malformed command frame: bad CRC: got 954B, expected 954A".
QString DescribeMalformed(const DecodedFrame& frame);

// Bytes that form no frame: their hex, with the printable text beside it.
QString DescribeBytes(QByteArrayView bytes);

} // namespace protocol
