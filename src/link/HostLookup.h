#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QTimer;

// Asks the system's resolver for a host's addresses without waiting for it, from the event
// loop of the thread it lives in. A lookup given up (an open cancelled, a port closed, the
// program ending) holds nothing up: its answer is dropped, and with the GNU C library the
// resolver's own thread ends with the process. (Qt's lookup would hold the program's exit
// until the resolver answers, which for a dead name server is many seconds.)
class HostLookup : public QObject {
    Q_OBJECT

public:
    explicit HostLookup(QObject* parent = nullptr);
    ~HostLookup() override;

    // Gives up a lookup under way first. finished() follows from the event loop.
    void start(const QString& host);
    // Gives up the lookup under way, if any: finished() does not follow.
    void abandon();
    bool isRunning() const;

    struct Request; // one question to the resolver, owned until it is answered

Q_SIGNALS:
    // `addresses` empty and `error` the resolver's reason when the name did not resolve.
    void finished(const QList<QHostAddress>& addresses, const QString& error);

private:
    void poll();

    Request* m_request = nullptr;
    QTimer* m_poll;
    int m_qtLookupId = -1;
};
