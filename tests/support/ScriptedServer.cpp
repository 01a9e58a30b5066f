/*
 * Runs a scripted loopback server on a thread of its own. The constructor starts a thread that
 * builds a Serving object, hands back its port through a promise, and then runs its event loop.
 * Calls from the test cross to that thread through the shared State's call queue, and a queued
 * signal wakes the thread. What the server sees goes back into State under its mutex. Incoming
 * bytes are decoded as telnet, option and COM-PORT requests are answered as the script says, and
 * data goes to the virtual board, whose replies are queued with delays in send order.
 */
#include "support/ScriptedServer.h"

#include "link/Telnet.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <array>
#include <deque>
#include <future>
#include <mutex>

using namespace telnet;

// Shared between the test's thread and the server's, under the mutex.
struct ScriptedServer::State {
    explicit State(Script s)
        : script(std::move(s)) {}
    const Script script;
    mutable std::mutex mutex;
    QByteArray data;
    QList<quint32> speeds;
    QList<vboard::BoardEvent> events;
    int connections = 0;
    bool clientConnected = false;
    enum class Call { Suspend, Resume, Quit };
    std::deque<Call> calls;
};

namespace {

// The server itself, on its thread. Answers go out in the order they were made, each no
// sooner than its own delay.
class Serving : public QObject {
    Q_OBJECT

public:
    explicit Serving(std::shared_ptr<ScriptedServer::State> state)
        : m_state(std::move(state))
        , m_board(m_state->script.board) {
        // The connection is queued, so posted emitted on the test's thread runs runCalls on this
        // object's thread.
        connect(this, &Serving::posted, this, &Serving::runCalls, Qt::QueuedConnection);
        connect(&m_server, &QTcpServer::newConnection, this, &Serving::accept);
        m_talk.setSingleShot(true);
        connect(&m_talk, &QTimer::timeout, this, [this] {
            m_talking = true;
            talk();
        });
        m_out.setSingleShot(true);
        connect(&m_out, &QTimer::timeout, this, &Serving::flush);
        m_clock.start();
    }

    quint16 listen() {
        return m_server.listen(QHostAddress::LocalHost, 0) ? m_server.serverPort() : 0;
    }

    void suspend() { say(ComPortRequest(comport::ServerOffset + comport::FlowControlSuspend, {})); }
    void resume() { say(ComPortRequest(comport::ServerOffset + comport::FlowControlResume, {})); }

    QEventLoop loop;

Q_SIGNALS:
    void posted();

private:
    const ScriptedServer::Script& script() const { return m_state->script; }

    // Takes one call at a time and drops the mutex before acting on it, so the test's thread can
    // post meanwhile; Quit returns at once, and any later calls are left unrun.
    void runCalls() {
        using Call = ScriptedServer::State::Call;
        for (;;) {
            Call call;
            {
                std::lock_guard lock(m_state->mutex);
                if (m_state->calls.empty())
                    return;
                call = m_state->calls.front();
                m_state->calls.pop_front();
            }
            switch (call) {
            case Call::Suspend:
                suspend();
                break;
            case Call::Resume:
                resume();
                break;
            case Call::Quit:
                closeClient();
                loop.quit();
                return;
            }
        }
    }

    void accept() {
        // A new connection replaces the current client, and the per-connection state (decoder,
        // buffers, answered options, the first settings batch) is reset so each client starts
        // fresh.
        while (QTcpSocket* next = m_server.nextPendingConnection()) {
            closeClient();
            m_client = next;
            m_decoder.reset();
            m_waiting.clear();
            m_outbox.clear();
            m_answered = {};
            m_batchAnswered = false;
            {
                std::lock_guard lock(m_state->mutex);
                ++m_state->connections;
                m_state->clientConnected = true;
            }
            connect(m_client, &QIODevice::readyRead, this, &Serving::readable);
            // Captures next, so a replaced client's disconnect cannot clear the flag that belongs
            // to the current one.
            connect(m_client, &QAbstractSocket::disconnected, this, [this, next] {
                if (next != m_client)
                    return;
                std::lock_guard lock(m_state->mutex);
                m_state->clientConnected = false;
            });
            // Raw with closeWhenOpen closes straight after accepting; continue moves on to any
            // other pending connection.
            if (script().closeWhenOpen && script().kind == ScriptedServer::Kind::Raw) {
                closeClient();
                continue;
            }
            // With no delay the server answers at once; otherwise bytes build up in m_waiting
            // until the m_talk timer fires.
            m_talking = script().answerAfterMs <= 0;
            if (!m_talking)
                m_talk.start(script().answerAfterMs);
        }
    }

    void readable() {
        if (!m_client)
            return;
        m_waiting += m_client->readAll();
        if (script().silent) {
            m_waiting.clear();
            return;
        }
        if (m_talking)
            talk();
    }

    void talk() {
        if (!m_client || m_waiting.isEmpty())
            return;
        // Takes every buffered byte at once. Raw mode hands them to the board as they are, and
        // telnet mode splits them into data and events.
        const QByteArray bytes = std::exchange(m_waiting, QByteArray());
        if (script().kind == ScriptedServer::Kind::Raw) {
            toBoard(bytes);
            return;
        }
        QByteArray data;
        QList<Event> events;
        m_decoder.feed(bytes, data, events);
        for (const Event& e : std::as_const(events)) {
            if (e.kind == Event::Kind::ComPort)
                comPort(e);
            else
                negotiate(e);
            // An event may close the client, as closeWhenOpen does after the first settings; the
            // remaining events and the data are then dropped.
            if (!m_client)
                return;
        }
        toBoard(data);
    }

    // Each option answered once per direction, as the script has it.
    void negotiate(const Event& e) {
        const bool asksUs = e.kind == Event::Kind::Do;   // the client wants us to do it
        const bool offers = e.kind == Event::Kind::Will; // the client will do it
        if (!asksUs && !offers)
            return;
        // m_answered[0] tracks DO requests and m_answered[1] tracks WILL offers, with one flag per
        // option code, so a repeated request gets no second answer.
        bool& done = (asksUs ? m_answered[0] : m_answered[1])[e.option];
        if (done)
            return;
        done = true;
        bool yes = false;
        switch (e.option) {
        // Binary is agreed in each direction unless the script refuses that direction;
        // suppress-go-ahead is agreed to, and COM-PORT is accepted only as the client's offer.
        case OptBinary:
            yes = asksUs ? script().binary != ScriptedServer::Binary::RefuseToSend
                         : script().binary != ScriptedServer::Binary::RefuseToTake;
            break;
        case OptSuppressGoAhead:
            yes = true;
            break;
        case OptComPort:
            yes = offers;
            break;
        default:
            break;
        }
        // The first DO for an option is answered with WILL or WONT, and the first WILL with DO or
        // DONT.
        say(Negotiation(asksUs ? (yes ? WILL : WONT) : (yes ? DO : DONT), e.option));
    }

    void comPort(const Event& e) {
        // Ignores commands that already carry the server offset, and requests with no value.
        if (e.command >= comport::ServerOffset || e.payload.isEmpty())
            return;
        const quint8 first = quint8(e.payload[0]);
        const auto answer = [&](const QByteArray& value, int delayMs = 0) {
            say(ComPortRequest(e.command + comport::ServerOffset, value), delayMs);
        };
        switch (e.command) {
        case comport::SetBaudRate: {
            const quint32 asked = ComPortNumber(e.payload);
            {
                std::lock_guard lock(m_state->mutex);
                m_state->speeds << asked;
            }
            // By default the speed asked is answered at once. A query (0) gets the current speed
            // without consulting the script. The script may change the answer, or return nothing
            // to leave it unanswered, and its n counts only non-zero requests.
            std::optional<ScriptedServer::SpeedAnswer> a = ScriptedServer::SpeedAnswer{asked, 0};
            if (asked == 0)
                a = ScriptedServer::SpeedAnswer{m_baud, 0};
            else if (script().speed)
                a = script().speed(asked, m_speedRequests++);
            if (!a)
                return;
            // The answer becomes the current speed, so a later query reports it; it goes out as
            // four bytes, most significant first, e.g. 115200 as 00 01 C2 00.
            m_baud = a->baud;
            const char v[] = {char(m_baud >> 24), char(m_baud >> 16), char(m_baud >> 8),
                              char(m_baud)};
            answer(QByteArray(v, 4), a->delayMs);
            return;
        }
        case comport::SetDataSize:
        case comport::SetParity:
        case comport::SetStopSize: {
            // The three framing commands index m_framing by their distance from SetDataSize; a
            // value of 0 only queries and leaves the stored setting as it is.
            quint8& value = m_framing[e.command - comport::SetDataSize];
            if (first != 0)
                value = first;
            // The first SET-STOPSIZE ends the open's first settings batch; suspendWhenOpen says
            // SUSPEND before its answer, so the client's data is held once the open completes.
            const bool last = e.command == comport::SetStopSize && !m_batchAnswered;
            if (last && script().suspendWhenOpen)
                suspend();
            answer(QByteArray(1, char(value)));
            if (last) {
                m_batchAnswered = true;
                if (script().closeWhenOpen) {
                    flush();
                    closeClient();
                }
            }
            return;
        }
        case comport::SetControl:
            answer(QByteArray(1, char(first)));
            return;
        default:
            return;
        }
    }

    void toBoard(const QByteArray& data) {
        if (data.isEmpty())
            return;
        // The board gets the data already unescaped, and the bytes and its events are recorded for
        // the test.
        const QList<vboard::BoardEvent> events = m_board.receive(data);
        {
            std::lock_guard lock(m_state->mutex);
            m_state->data += data;
            m_state->events += events;
        }
        for (const vboard::BoardEvent& e : events) {
            if (!e.reply)
                continue;
            const QByteArray bytes = script().kind == ScriptedServer::Kind::Raw
                                         ? e.reply->bytes
                                         : EscapeData(e.reply->bytes);
            say(bytes, e.reply->delayMs);
        }
    }

    void say(const QByteArray& bytes, int delayMs = 0) {
        if (!m_client || bytes.isEmpty())
            return;
        // The delivery time is now plus the delay, but never earlier than the previous entry's,
        // which keeps send order: a reply due at 500 ms followed by an undelayed one at 100 ms
        // means both go at 500 ms.
        qint64 at = m_clock.elapsed() + delayMs;
        if (!m_outbox.empty())
            at = std::max(at, m_outbox.back().first);
        m_outbox.emplace_back(at, bytes);
        flush();
    }

    // Sends each entry that is due, then arms the single-shot timer for the next one, whose
    // timeout calls flush again.
    void flush() {
        m_out.stop();
        while (m_client && !m_outbox.empty()) {
            const qint64 wait = m_outbox.front().first - m_clock.elapsed();
            if (wait > 0) {
                m_out.start(int(wait));
                return;
            }
            m_client->write(m_outbox.front().second);
            m_client->flush();
            m_outbox.pop_front();
        }
    }

    void closeClient() {
        if (!m_client)
            return;
        QTcpSocket* client = std::exchange(m_client, nullptr);
        // Its signals are disconnected first, so the handlers do not run for a client already
        // dropped; deleteLater frees it through the event loop.
        client->disconnect(this);
        client->close();
        client->deleteLater();
        std::lock_guard lock(m_state->mutex);
        m_state->clientConnected = false;
    }

    std::shared_ptr<ScriptedServer::State> m_state;
    vboard::VirtualBoard m_board;
    QTcpServer m_server;
    QTcpSocket* m_client = nullptr;
    Decoder m_decoder;
    QByteArray m_waiting;
    QElapsedTimer m_clock;
    bool m_talking = false; // answers, once answerAfterMs has passed
    QTimer m_talk;
    QTimer m_out;
    std::deque<std::pair<qint64, QByteArray>> m_outbox;
    std::array<std::array<bool, 256>, 2> m_answered{};
    bool m_batchAnswered = false;
    // The current speed and framing, reported to queries; accept does not reset them, so they
    // carry over from one connection to the next.
    quint32 m_baud = 9600;
    std::array<quint8, 3> m_framing{8, 1, 1};
    int m_speedRequests = 0;
};

} // namespace

ScriptedServer::ScriptedServer(Script script)
    : m_state(std::make_shared<State>(std::move(script)))
    , m_kind(m_state->script.kind) {
    // The promise hands back the port and the Serving pointer once it listens, so the constructor
    // returns with the server ready.
    std::promise<std::pair<quint16, QObject*>> listening;
    auto started = listening.get_future();
    // Serving lives on the thread function's stack and exists only while its loop runs; the state
    // is captured by shared pointer.
    m_thread.reset(QThread::create([state = m_state, &listening] {
        Serving s(state);
        listening.set_value({s.listen(), &s});
        s.loop.exec();
    }));
    m_thread->start();
    const auto [port, serving] = started.get();
    m_port = port;
    m_serving = serving;
}

ScriptedServer::~ScriptedServer() {
    // Quit closes the client and ends the loop; waiting lets Serving be destroyed on its own
    // thread before the thread object goes.
    post(int(State::Call::Quit));
    m_thread->wait();
}

// The call crosses in the mailbox; the queued signal only wakes the server's thread.
void ScriptedServer::post(int call) {
    // Under the mutex: the server's thread cannot take a Quit, and end, while it is woken.
    std::lock_guard lock(m_state->mutex);
    m_state->calls.push_back(State::Call(call));
    Q_EMIT static_cast<Serving*>(m_serving)->posted();
}

QString ScriptedServer::hostPort() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString ScriptedServer::url() const {
    return (m_kind == Kind::Raw ? QStringLiteral("socket://") : QStringLiteral("rfc2217://")) +
           hostPort();
}

QByteArray ScriptedServer::data() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->data;
}

QList<quint32> ScriptedServer::speedsAsked() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->speeds;
}

QList<vboard::BoardEvent> ScriptedServer::events() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->events;
}

int ScriptedServer::connections() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->connections;
}

bool ScriptedServer::clientConnected() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->clientConnected;
}

void ScriptedServer::suspend() {
    post(int(State::Call::Suspend));
}

void ScriptedServer::resume() {
    post(int(State::Call::Resume));
}

#include "ScriptedServer.moc"
