#pragma once

#include "link/TcpTransport.h"
#include "link/Telnet.h"

#include <array>
#include <deque>
#include <optional>

class QTimer;

// rfc2217://HOST:PORT: Telnet with the COM Port Control option, in binary mode both ways, so
// the server sets its serial line as asked. The open is complete once the server has taken
// COM-PORT and BINARY and acknowledged the first settings.
//
// An answer to a setting carries its value and nothing else, and the server answers in the
// order asked: each answer is paired with the oldest request of its kind not yet answered. A
// setting left unanswered in time is asked for again in its query form, and the line is lost
// when that query is not answered either, so a late answer never passes for a later one.
class Rfc2217Transport : public TcpTransport {
    Q_OBJECT

public:
    static constexpr int NegotiationTimeoutMs = 5000; // the answer to COM-PORT and BINARY
    static constexpr int AcknowledgeTimeoutMs = 2000; // the answer to settings, or to a query
    static constexpr int SuspendLimitMs = 15000;      // the longest the server may hold our data

    explicit Rfc2217Transport(NetworkAddress address, QObject* parent = nullptr);

    void apply(const LineSettings& settings) override;
    bool canSetLine() const override { return true; }
    QString describe() const override;

protected:
    void connected(const LineSettings& settings) override;
    void takeIn(const QByteArray& bytes, QByteArray& data) override;
    QByteArray encode(const QByteArray& data) const override;
    void reset() override;

private:
    // The settings answered one for one.
    enum Setting { Baud, DataSize, Parity, StopSize, Settings };
    struct Batch {
        quint64 id = 0;
        LineSettings settings;
        bool forOpen = false;
        std::array<std::optional<quint32>, Settings> answers;
        std::optional<quint8> flow;
        std::optional<quint8> dtr;
        std::optional<quint8> rts;
    };
    static constexpr quint64 Query = 0; // in m_asked: a query, not a batch

    void checkNegotiation();
    void negotiationTimedOut();
    void handleComPort(const telnet::Event& event);
    void startBatch(const LineSettings& settings, bool forOpen);
    void answered(Setting setting, quint32 value);
    void finishBatch(bool timedOut);
    void queryTimedOut();
    ApplyResult judge(const Batch& batch) const;
    void suspend();
    void resume();
    bool alive() const { return isOpen() || opening(); }

    telnet::Decoder m_decoder;
    telnet::Negotiator m_negotiator;
    LineSettings m_openSettings;
    bool m_negotiating = false;
    QTimer* m_negotiationTimer;
    QTimer* m_batchTimer;
    QTimer* m_queryTimer;
    QTimer* m_suspendTimer;
    std::optional<Batch> m_batch;
    std::optional<LineSettings> m_deferred; // a change waiting for held data to go first
    quint64 m_nextBatch = 1;
    // Per setting, the batch of each request not yet answered, oldest first (Query: a query).
    std::array<std::deque<quint64>, Settings> m_asked;
    // The server's last word on each setting.
    std::array<std::optional<quint32>, Settings> m_value;
    std::optional<quint8> m_flow;
    std::optional<quint8> m_dtr;
    std::optional<quint8> m_rts;
};
