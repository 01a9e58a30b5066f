// A deliberate data race between a worker on a QThread and the main thread, on a plain int.
//
// Built always and never run by ctest: scripts/sanitize.sh tsan runs it under ThreadSanitizer
// with the project's suppressions and fails unless the race below is reported. It proves the
// suppressions leave races in our own code reported, wherever our code runs: the worker's side
// is a slot reached through a queued connection on a thread QThread started, the main side a
// test function called by QtTest.

#include <QTest>
#include <QThread>

#include <atomic>

namespace {

class Worker : public QObject {
    Q_OBJECT

public:
    int count = 0;
    // Relaxed on both sides: it fixes the order of the two writes in time without ordering
    // them for the memory model, so the race is there, and reported, on every run. (Waiting
    // on anything that synchronises would make the writes ordered, and no race at all.)
    std::atomic<bool> bumped{false};

    void bump() { // on the worker's thread
        ++count;
        bumped.store(true, std::memory_order_relaxed);
    }

Q_SIGNALS:
    void go();
};

} // namespace

class TestTsanCanary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void workerAndMainThreadWriteOneIntUnsynchronised() {
        QThread thread;
        Worker worker;
        connect(&worker, &Worker::go, &worker, &Worker::bump, Qt::QueuedConnection);
        worker.moveToThread(&thread);
        thread.start();
        Q_EMIT worker.go();
        while (!worker.bumped.load(std::memory_order_relaxed))
            QThread::yieldCurrentThread();
        ++worker.count; // the race: nothing orders this after bump() on the worker's thread
        thread.quit();
        thread.wait();
    }
};

QTEST_GUILESS_MAIN(TestTsanCanary)
#include "tst_tsan_canary.moc"
