#pragma once

#include "capture/Capture.h"

#include <QObject>

#include <memory>

class Recorder;

// Reads a capture into a recorder a slice at a time from the event loop, so a window shows
// the first rows at once and stays responsive while a large file comes in.
namespace capture {

class Loader : public QObject {
    Q_OBJECT

public:
    static constexpr int SliceMs = 20;

    // The reader has the file open; the recorder takes its records, timed from the first.
    Loader(std::unique_ptr<Reader> reader, Recorder& recorder, QObject* parent = nullptr);
    ~Loader() override;

    // Starts reading on the event loop; finished() comes after the last slice.
    void start();
    // Reads up to maxRecords (all when negative) at once, without the event loop.
    void readSome(qint64 maxRecords = -1);

    bool isDone() const { return m_done; }
    const Reader& reader() const { return *m_reader; }
    qint64 records() const { return m_reader->records(); }
    // Of 1000: how much of the file has been read.
    int permille() const;

Q_SIGNALS:
    void progressed(int permille);
    void finished();

private:
    void slice();

    std::unique_ptr<Reader> m_reader;
    Recorder& m_recorder;
    bool m_started = false;
    bool m_done = false;
};

} // namespace capture
