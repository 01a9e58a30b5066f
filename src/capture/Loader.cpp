/*
 * Feeds a Reader's records into a Recorder, either all at once through readSome or in timed slices
 * that start posts to the event loop. The first record read sets the recorder's start time.
 * Reading stops for good at the first next() that fails, whether at the end or on an error; the
 * reader keeps that error.
 */
#include "capture/Loader.h"

#include "monitor/Recorder.h"

#include <QElapsedTimer>
#include <QTimer>

namespace capture {

Loader::Loader(std::unique_ptr<Reader> reader, Recorder& recorder, QObject* parent)
    : QObject(parent)
    , m_reader(std::move(reader))
    , m_recorder(recorder) {}

Loader::~Loader() = default;

void Loader::start() {
    QTimer::singleShot(0, this, &Loader::slice);
}

int Loader::permille() const {
    // A finished load, or an empty file, reports the full 1000.
    if (m_done || m_reader->size() == 0)
        return 1000;
    return int(m_reader->offset() * 1000 / m_reader->size());
}

void Loader::readSome(qint64 maxRecords) {
    if (m_done)
        return;
    Record r;
    // A negative maxRecords makes the count test always true.
    for (qint64 n = 0; maxRecords < 0 || n < maxRecords; ++n) {
        if (!m_reader->next(&r)) {
            m_done = true;
            return;
        }
        if (!m_started) {
            m_recorder.setStart(r.wallUs);
            m_started = true;
        }
        m_recorder.add(r.kind, r.flags, r.bytes, r.wallUs);
    }
}

// As many records as SliceMs allows, checked every few hundred, then back to the event loop.
void Loader::slice() {
    QElapsedTimer clock;
    clock.start();
    // Each slice reads at least one batch of 256 unless loading is already done.
    while (!m_done && clock.elapsed() < SliceMs)
        readSome(256);
    Q_EMIT progressed(permille());
    if (m_done)
        Q_EMIT finished();
    else
        QTimer::singleShot(0, this, &Loader::slice);
}

} // namespace capture
