/*
 * Runs one host lookup at a time without blocking the thread. With the GNU C library it uses
 * getaddrinfo_a, and m_poll checks gai_error every 20 ms until the answer is in; elsewhere
 * QHostInfo::lookupHost answers through a callback. start() abandons the previous lookup first,
 * and in each of its paths finished() comes from the event loop, even for an immediate failure. A
 * request the resolver still holds when abandoned is parked in a process-wide list, and a later
 * start frees it once the resolver is done.
 */
#include "link/HostLookup.h"

#include <QHostInfo>
#include <QTimer>

#ifdef __GLIBC__
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>
#include <vector>
#endif

namespace {
constexpr int PollIntervalMs = 20;
}

#ifdef __GLIBC__

// Owns the name bytes and hints that cb points into, so it must live as long as the resolver uses
// cb.
struct HostLookup::Request {
    QByteArray name;
    addrinfo hints{};
    gaicb cb{};
};

namespace {

// Lookups given up while the resolver still works on them: freed once it is done. Kept where
// the program can always reach them, so a lookup still running at exit is no leak.
std::mutex abandonedMutex;
std::vector<HostLookup::Request*>* abandoned = new std::vector<HostLookup::Request*>;

void freeRequest(HostLookup::Request* r) {
    if (r->cb.ar_result)
        ::freeaddrinfo(r->cb.ar_result);
    delete r;
}

// Frees each parked request whose lookup has ended; those still in progress stay for a later call.
void reapAbandoned() {
    std::lock_guard lock(abandonedMutex);
    std::erase_if(*abandoned, [](HostLookup::Request* r) {
        if (::gai_error(&r->cb) == EAI_INPROGRESS)
            return false;
        freeRequest(r);
        return true;
    });
}

} // namespace

#else

struct HostLookup::Request {};

#endif

HostLookup::HostLookup(QObject* parent)
    : QObject(parent)
    , m_poll(new QTimer(this)) {
    m_poll->setInterval(PollIntervalMs);
    connect(m_poll, &QTimer::timeout, this, &HostLookup::poll);
}

HostLookup::~HostLookup() {
    abandon();
}

bool HostLookup::isRunning() const {
    return m_request != nullptr || m_qtLookupId >= 0;
}

void HostLookup::start(const QString& host) {
    abandon();
#ifdef __GLIBC__
    reapAbandoned();
    auto* r = new Request;
    r->name = host.toUtf8();
    r->hints.ai_family = AF_UNSPEC;
    r->hints.ai_socktype = SOCK_STREAM;
    r->hints.ai_flags = AI_ADDRCONFIG;
    r->cb.ar_name = r->name.constData();
    r->cb.ar_request = &r->hints;
    gaicb* list[] = {&r->cb};
    // GAI_NOWAIT returns at once; a nonzero rc means nothing was queued, so the request is freed
    // here and now.
    const int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (rc != 0) {
        const QString error = QString::fromLocal8Bit(::gai_strerror(rc));
        freeRequest(r);
        // Queued so that finished() never fires inside start(), the same as in the asynchronous
        // paths.
        QMetaObject::invokeMethod(
            this, [this, error] { Q_EMIT finished({}, error); }, Qt::QueuedConnection);
        return;
    }
    m_request = r;
    m_poll->start();
#else
    // The id check drops an answer that belongs to a lookup replaced since.
    m_qtLookupId = QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
        if (info.lookupId() != m_qtLookupId)
            return;
        m_qtLookupId = -1;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            Q_EMIT finished({}, info.errorString());
        else
            Q_EMIT finished(info.addresses(), QString());
    });
#endif
}

void HostLookup::abandon() {
    m_poll->stop();
#ifdef __GLIBC__
    // gai_cancel may not stop a lookup already running; such a request is parked rather than freed
    // while the resolver still writes into it.
    if (Request* r = std::exchange(m_request, nullptr)) {
        ::gai_cancel(&r->cb);
        if (::gai_error(&r->cb) == EAI_INPROGRESS) {
            std::lock_guard lock(abandonedMutex);
            abandoned->push_back(r);
        } else {
            freeRequest(r);
        }
    }
#else
    if (m_qtLookupId >= 0)
        QHostInfo::abortHostLookup(std::exchange(m_qtLookupId, -1));
#endif
}

void HostLookup::poll() {
#ifdef __GLIBC__
    Request* r = m_request;
    if (!r) {
        m_poll->stop();
        return;
    }
    const int rc = ::gai_error(&r->cb);
    if (rc == EAI_INPROGRESS)
        return;
    m_poll->stop();
    m_request = nullptr;
    QList<QHostAddress> addresses;
    QString error;
    if (rc == 0) {
        // Null and repeated addresses are skipped, so the list keeps the resolver's order with
        // each address once.
        for (const addrinfo* a = r->cb.ar_result; a; a = a->ai_next) {
            const QHostAddress address(a->ai_addr);
            if (!address.isNull() && !addresses.contains(address))
                addresses << address;
        }
        // A success with no usable address is reported as EAI_NONAME, so an empty list in this
        // branch comes with an error text.
        if (addresses.isEmpty())
            error = QString::fromLocal8Bit(::gai_strerror(EAI_NONAME));
    } else {
        error = QString::fromLocal8Bit(::gai_strerror(rc));
    }
    freeRequest(r);
    Q_EMIT finished(addresses, error);
#endif
}
