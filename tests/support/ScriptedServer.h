#pragma once

#include "board/ReplyPolicy.h"
#include "board/VirtualBoard.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QThread;

// A serial server on loopback that a test scripts, on a thread of its own, with the virtual
// board as the device behind it: for what ser2net in front of a pty will not do (answer late
// or never, refuse binary mode, answer a speed with another, hold the data, close at a chosen
// moment). Everything else it does as a plain RFC 2217 server does: every setting answered
// in the order asked, with the value it now has.
class ScriptedServer {
public:
    enum class Kind { Rfc2217, Raw };
    enum class Binary { Agree, RefuseToSend, RefuseToTake };

    struct SpeedAnswer {
        quint32 baud = 0;
        int delayMs = 0;
    };

    struct Script {
        Kind kind = Kind::Rfc2217;
        int answerAfterMs = 0; // says nothing for this long after taking a connection
        bool silent = false;   // takes the connection and never says a word
        Binary binary = Binary::Agree;
        // Closes the connection at once after answering the first settings (raw: as soon as
        // it takes the connection).
        bool closeWhenOpen = false;
        // FLOWCONTROL-SUSPEND just before the last answer to the first settings: the client's
        // data is held from the moment its open is complete.
        bool suspendWhenOpen = false;
        // The answer to the n-th request for a speed (from 0, the open's first; queries not
        // counted): which speed, and how late. Nothing: never answered. Unset: the speed
        // asked for, at once.
        std::function<std::optional<SpeedAnswer>(quint32 asked, int n)> speed;
        vboard::ReplyPolicy board;
    };

    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    quint16 port() const { return m_port; }
    QString hostPort() const;
    QString url() const; // rfc2217:// or socket://127.0.0.1:PORT

    // What it has seen so far; safe from any thread.
    QByteArray data() const;            // data bytes that reached the board
    QList<quint32> speedsAsked() const; // every SET-BAUDRATE value, 0 for a query
    QList<vboard::BoardEvent> events() const;
    int connections() const;
    bool clientConnected() const;

    // FLOWCONTROL-SUSPEND / RESUME, said to the client now.
    void suspend();
    void resume();

    struct State;

private:
    void post(int call);

    std::shared_ptr<State> m_state;
    std::unique_ptr<QThread> m_thread;
    QObject* m_serving = nullptr; // lives on m_thread
    quint16 m_port = 0;
    Kind m_kind;
};
