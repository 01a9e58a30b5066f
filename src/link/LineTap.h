#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// Told of everything that crosses the line and of what happens to the line, as it happens, on
// the main thread. The serial component calls it after a write was queued and before a chunk
// is handed on; it must return quickly and must not call back into the component.
class LineTap {
public:
    enum class Kind : quint8 {
        Sent,         // bytes handed to the port: command and download frames alike
        Received,     // one chunk as the component delivers it
        Opened,       // the port opened; the text names it and its line settings
        Closed,       // the operator's or the download's close
        SpeedChanged, // the speed changed while the port was open
        DeviceLost,   // the device failed and the component closed the port; the text is why
        NoReply,      // a download frame went unanswered within the wait
    };
    static constexpr int Kinds = 7;

    virtual ~LineTap() = default;
    // bytes: what was written or received; for the other kinds their text in UTF-8.
    virtual void record(Kind kind, QByteArrayView bytes) = 0;
    // A received chunk with the time its first byte arrived, in nanoseconds of
    // std::chrono::steady_clock: a chunk is handed on only after the line has gone quiet;
    // `shortSilence` when a silence shorter than the line's own 100 ms ended it (a download
    // that judges its replies sooner).
    virtual void recordReceived(QByteArrayView bytes, qint64 firstByteNs,
                                bool shortSilence = false) {
        Q_UNUSED(firstByteNs);
        Q_UNUSED(shortSilence);
        record(Kind::Received, bytes);
    }
};
