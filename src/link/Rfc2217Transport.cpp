/*
 * Carries a TCP transport's bytes as RFC 2217 Telnet. After the socket connects, it negotiates COM
 * Port Control and BINARY, then sends the opening line settings as a batch and ends the open on
 * the server's answers. takeIn decodes the incoming bytes, answers option talk, and routes server
 * COM-PORT replies to handleComPort. Answers are matched to requests through one queue of batch
 * ids per setting. Four single-shot timers bound negotiation, a batch's acknowledgement, follow-up
 * queries and a server suspension; reset() stops them all and clears the per-connection state.
 */
#include "link/Rfc2217Transport.h"

#include <QStringList>
#include <QTimer>

#include <algorithm>

using namespace telnet;

namespace {

// This is the short letter that describe() uses in its "8N1" form; any value outside 1 to 5 shows
// as "?".
QString parityLetter(quint32 value) {
    switch (value) {
    case 1:
        return QStringLiteral("N");
    case 2:
        return QStringLiteral("O");
    case 3:
        return QStringLiteral("E");
    case 4:
        return QStringLiteral("M");
    case 5:
        return QStringLiteral("S");
    }
    return QStringLiteral("?");
}

QString stopText(quint32 value) {
    switch (value) {
    case 1:
        return QStringLiteral("1");
    case 2:
        return QStringLiteral("2");
    case 3:
        return QStringLiteral("1.5");
    }
    return QStringLiteral("?");
}

// An unknown value is shown as its number, so a refusal still names what the server sent.
QString parityName(quint32 value) {
    switch (value) {
    case 1:
        return QStringLiteral("none");
    case 2:
        return QStringLiteral("odd");
    case 3:
        return QStringLiteral("even");
    case 4:
        return QStringLiteral("mark");
    case 5:
        return QStringLiteral("space");
    }
    return QString::number(value);
}

// Precise: a coarse timer gives up 5 % before the bound it is said to wait.
QTimer* singleShot(QObject* parent) {
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    return timer;
}

} // namespace

// The four timers are children of this object. The batch timer finishes the batch as timed out.
// The suspend timer ends the line with NoAnswer.
Rfc2217Transport::Rfc2217Transport(NetworkAddress address, QObject* parent)
    : TcpTransport(std::move(address), parent)
    , m_negotiationTimer(singleShot(this))
    , m_batchTimer(singleShot(this))
    , m_queryTimer(singleShot(this))
    , m_suspendTimer(singleShot(this)) {
    connect(m_negotiationTimer, &QTimer::timeout, this, &Rfc2217Transport::negotiationTimedOut);
    connect(m_batchTimer, &QTimer::timeout, this, [this] { finishBatch(true); });
    connect(m_queryTimer, &QTimer::timeout, this, &Rfc2217Transport::queryTimedOut);
    connect(m_suspendTimer, &QTimer::timeout, this, [this] {
        fail({LineLoss::Kind::NoAnswer, 0,
              QStringLiteral("the server held the line for more than %1 s")
                  .arg(SuspendLimitMs / 1000)});
    });
}

QByteArray Rfc2217Transport::encode(const QByteArray& data) const {
    return EscapeData(data);
}

// Run between connections so that a new socket starts with no negotiation, batch, deferred
// settings or remembered answers. m_nextBatch is not reset, so batch ids keep counting up.
void Rfc2217Transport::reset() {
    m_decoder.reset();
    m_negotiator = Negotiator();
    m_negotiating = false;
    for (QTimer* t : {m_negotiationTimer, m_batchTimer, m_queryTimer, m_suspendTimer})
        t->stop();
    m_batch.reset();
    m_deferred.reset();
    for (auto& asked : m_asked)
        asked.clear();
    m_value.fill(std::nullopt);
    m_flow.reset();
    m_dtr.reset();
    m_rts.reset();
}

// The settings are kept because the first batch can only be sent once negotiation ends in
// checkNegotiation.
void Rfc2217Transport::connected(const LineSettings& settings) {
    m_openSettings = settings;
    m_negotiating = true;
    m_negotiationTimer->start(NegotiationTimeoutMs);
    sendRaw(m_negotiator.start());
}

// Every option answer from one chunk is gathered and sent in a single sendRaw after all of its
// events are handled.
void Rfc2217Transport::takeIn(const QByteArray& bytes, QByteArray& data) {
    QList<Event> events;
    m_decoder.feed(bytes, data, events);
    QByteArray answer;
    for (const Event& e : std::as_const(events)) {
        switch (e.kind) {
        case Event::Kind::Will:
        case Event::Kind::Wont:
        case Event::Kind::Do:
        case Event::Kind::Dont:
            answer += m_negotiator.handle(e);
            break;
        case Event::Kind::ComPort:
            handleComPort(e);
            break;
        default:
            break;
        }
        // It stops at once, and the gathered answers are never sent, when an event has just failed
        // the open or the line.
        if (!alive())
            return; // the open failed, or the line, on what this event said
    }
    sendRaw(answer);
    // After negotiation, a later refusal of BINARY still ends the open or the line, whichever is
    // in progress.
    if (m_negotiating) {
        checkNegotiation();
    } else if (m_negotiator.binaryRefused()) {
        // Frames would no longer pass as they are: 0D 00 would reach the board as 0D.
        const QString why = QStringLiteral("the server turned binary mode (Telnet BINARY) off");
        if (opening())
            failOpen(OpenFailure::BinaryRefused, why);
        else
            fail({LineLoss::Kind::Error, 0, why});
    }
}

// Runs after each chunk during negotiation. Refusals are checked before acceptance. While either
// option is still pending nothing happens, and the timer decides.
void Rfc2217Transport::checkNegotiation() {
    if (m_negotiator.comPortRefused()) {
        failOpen(OpenFailure::OptionRefused,
                 QStringLiteral("the server does not take the COM Port Control option"));
    } else if (m_negotiator.binaryRefused()) {
        // Without BINARY the server takes CR NUL for CR: frames would not pass as they are.
        failOpen(OpenFailure::BinaryRefused,
                 QStringLiteral("the server refused binary mode (Telnet BINARY) for the bytes %1")
                     .arg(m_negotiator.local(OptBinary) == Negotiator::State::No
                              ? QStringLiteral("it is sent")
                              : QStringLiteral("it sends")));
    } else if (m_negotiator.comPortAccepted() && m_negotiator.binaryAgreed()) {
        m_negotiating = false;
        m_negotiationTimer->stop();
        startBatch(m_openSettings, true);
    }
}

// Ignored once negotiation has ended. The failure names whichever option was still unanswered: COM
// Port Control first, then BINARY.
void Rfc2217Transport::negotiationTimedOut() {
    if (!m_negotiating)
        return;
    if (!m_negotiator.comPortAccepted())
        failOpen(OpenFailure::TimedOut,
                 QStringLiteral("no answer to the COM Port Control option within %1 s")
                     .arg(NegotiationTimeoutMs / 1000));
    else
        failOpen(OpenFailure::BinaryRefused,
                 QStringLiteral("no answer to binary mode (Telnet BINARY) within %1 s")
                     .arg(NegotiationTimeoutMs / 1000));
}

void Rfc2217Transport::handleComPort(const Event& event) {
    // Server replies carry the command plus ServerOffset; anything lower is not a reply and is
    // dropped.
    if (event.command < comport::ServerOffset)
        return;
    const quint8 command = event.command - comport::ServerOffset;
    // Suspend and resume carry nothing that is read, so they are handled before the empty-payload
    // check.
    if (command == comport::FlowControlSuspend) {
        suspend();
        return;
    }
    if (command == comport::FlowControlResume) {
        resume();
        return;
    }
    if (event.payload.isEmpty())
        return;
    const quint8 first = quint8(event.payload[0]);
    switch (command) {
    case comport::SetBaudRate:
        // A speed answer shorter than four bytes is ignored, so that setting stays unanswered.
        if (event.payload.size() >= 4)
            answered(Baud, ComPortNumber(event.payload));
        break;
    case comport::SetDataSize:
        answered(DataSize, first);
        break;
    case comport::SetParity:
        answered(Parity, first);
        break;
    case comport::SetStopSize:
        answered(StopSize, first);
        break;
    case comport::SetControl:
        // One command, several settings: told apart by the value's range.
        if (first >= comport::NoFlowControl && first <= comport::HardwareFlowControl) {
            m_flow = first;
            if (m_batch)
                m_batch->flow = first;
        } else if (first >= 7 && first <= comport::DtrOff) {
            m_dtr = first;
            if (m_batch)
                m_batch->dtr = first;
        } else if (first >= 10 && first <= comport::RtsOff) {
            m_rts = first;
            if (m_batch)
                m_batch->rts = first;
        }
        break;
    default:
        break;
    }
}

// The result always arrives through the applied signal, even when the port is not open.
void Rfc2217Transport::apply(const LineSettings& settings) {
    if (!isOpen()) {
        ApplyResult result;
        result.ok = false;
        result.refused = QStringLiteral("speed %1").arg(settings.baud);
        result.systemText = QStringLiteral("the port is not open");
        Q_EMIT applied(result);
        return;
    }
    // Data held back by the server's suspension goes first, at the speed it was written for.
    if (outputHeld()) {
        // Only the latest settings are kept; a second apply during a suspension replaces the
        // first.
        m_deferred = settings;
        return;
    }
    startBatch(settings, false);
}

// The batch id is pushed onto every setting's queue, so each answer pops the request it belongs
// to. A batch replaced here leaves its ids in the queues, and their answers are later dropped by
// the id check in answered().
void Rfc2217Transport::startBatch(const LineSettings& settings, bool forOpen) {
    Batch batch;
    batch.id = m_nextBatch++;
    batch.settings = settings;
    batch.forOpen = forOpen;
    m_batch = batch;
    for (auto& asked : m_asked)
        asked.push_back(batch.id);
    // The modem lines and flow control go first: once the framing is answered, every answer
    // the server was going to give to those has come before it.
    sendRaw(SetControl(comport::NoFlowControl) + SetControl(comport::DtrOn) +
            SetControl(comport::RtsOn) + SetBaudRate(settings.baud) +
            SetDataSize(settings.byteSize) + SetParity(settings.parity) +
            SetStopSize(settings.stopBits));
    m_batchTimer->start(AcknowledgeTimeoutMs);
}

// For example, with batch 3 in flight and Baud's queue [3], an answer of 9600 pops 3 and fills the
// batch's speed. Once all four framing answers are present, the batch finishes. The remembered
// value is updated even for unsolicited answers, which is what describe() shows.
void Rfc2217Transport::answered(Setting setting, quint32 value) {
    m_value[setting] = value;
    std::deque<quint64>& asked = m_asked[setting];
    if (asked.empty())
        return; // a word of the server's own
    const quint64 batch = asked.front();
    asked.pop_front();
    // The query timer runs only while some queue still holds a Query marker; it is checked after
    // the pop.
    bool queries = false;
    for (const auto& a : m_asked)
        queries = queries || std::find(a.begin(), a.end(), Query) != a.end();
    if (!queries)
        m_queryTimer->stop();
    if (!m_batch || batch != m_batch->id)
        return; // the answer to a request given up on, or to a query
    m_batch->answers[setting] = value;
    for (const auto& a : m_batch->answers)
        if (!a)
            return;
    finishBatch(false);
}

// The batch is copied and cleared before applied is emitted, so a handler that calls apply can
// start a new batch.
void Rfc2217Transport::finishBatch(bool timedOut) {
    if (!m_batch)
        return;
    m_batchTimer->stop();
    const Batch batch = *m_batch;
    m_batch.reset();
    const ApplyResult result = judge(batch);
    // Only a timed-out apply asks again. Each unanswered setting is sent once in the query form
    // with a zero value: four bytes for speed, one for the others. The setting's queue then gets a
    // Query marker.
    if (timedOut && !batch.forOpen) {
        // Ask again in the query form: until its answer comes, the answers are late ones.
        static constexpr quint8 commands[Settings] = {comport::SetBaudRate, comport::SetDataSize,
                                                      comport::SetParity, comport::SetStopSize};
        for (int s = 0; s < Settings; ++s) {
            if (batch.answers[s])
                continue;
            const QByteArray zero(s == Baud ? 4 : 1, '\0');
            sendRaw(ComPortRequest(commands[s], zero));
            m_asked[s].push_back(Query);
            if (!m_queryTimer->isActive())
                m_queryTimer->start(AcknowledgeTimeoutMs);
        }
    }
    if (!batch.forOpen) {
        Q_EMIT applied(result);
        return;
    }
    // An opening batch emits nothing; it either completes the open or fails it with LineRefused,
    // naming the refused settings and the reasons.
    if (result.ok)
        openDone();
    else
        failOpen(OpenFailure::LineRefused,
                 result.refused + QStringLiteral(": ") + result.systemText);
}

// Fails the line for the first setting still waiting, in the order speed, data bits, parity, stop
// bits.
void Rfc2217Transport::queryTimedOut() {
    static const QString names[Settings] = {QStringLiteral("speed"), QStringLiteral("data bits"),
                                            QStringLiteral("parity"), QStringLiteral("stop bits")};
    for (int s = 0; s < Settings; ++s) {
        if (std::find(m_asked[s].begin(), m_asked[s].end(), Query) == m_asked[s].end())
            continue;
        fail({LineLoss::Kind::NoAnswer, 0,
              QStringLiteral("the server did not say which %1 it has within %2 s")
                  .arg(names[s])
                  .arg(AcknowledgeTimeoutMs / 1000)});
        return;
    }
}

// A missing or differing speed is refused and also recorded in refusedBaud. For framing, only a
// differing answer is refused; a missing one becomes a note. For example, wanting 8 data bits and
// getting 7 refuses "data bits 8" because "the server answered 7".
ApplyResult Rfc2217Transport::judge(const Batch& batch) const {
    ApplyResult result;
    QStringList refused;
    QStringList why;
    const auto refuse = [&](const QString& setting, const QString& reason) {
        refused << setting;
        why << reason;
    };
    const LineSettings& settings = batch.settings;
    const QString speed = QStringLiteral("speed %1").arg(settings.baud);
    const std::optional<quint32>& baud = batch.answers[Baud];
    if (!baud)
        refuse(speed, QStringLiteral("the server did not acknowledge it within %1 s")
                          .arg(AcknowledgeTimeoutMs / 1000));
    else if (*baud != settings.baud)
        refuse(speed, QStringLiteral("the server answered speed %1").arg(*baud));
    if (!baud || *baud != settings.baud)
        result.refusedBaud = settings.baud;

    const auto framing = [&](Setting s, quint32 wanted, const QString& name,
                             const QString& wantedText, const QString& answeredText) {
        const std::optional<quint32>& ack = batch.answers[s];
        if (!ack)
            result.notes << name;
        else if (*ack != wanted)
            refuse(name + QLatin1Char(' ') + wantedText,
                   QStringLiteral("the server answered %1").arg(answeredText));
    };
    const quint8 dataSize = DataSizeValue(settings.byteSize);
    const quint8 parity = ParityValue(settings.parity);
    const quint8 stop = StopSizeValue(settings.stopBits);
    // The fallback 0 is only formatted into text, and framing reads that text only when an answer
    // is present.
    const auto answer = [&](Setting s) { return batch.answers[s].value_or(0); };
    framing(DataSize, dataSize, QStringLiteral("data bits"), QString::number(dataSize),
            QString::number(answer(DataSize)));
    framing(Parity, parity, QStringLiteral("parity"), parityName(parity),
            parityName(answer(Parity)));
    framing(StopSize, stop, QStringLiteral("stop bits"), stopText(stop),
            stopText(answer(StopSize)));

    // Flow control left on would swallow the bytes 0x11 and 0x13 of our frames.
    if (!batch.flow)
        result.notes << QStringLiteral("flow control off");
    else if (*batch.flow != comport::NoFlowControl)
        refuse(QStringLiteral("flow control off"),
               QStringLiteral("the server answered SET-CONTROL %1").arg(*batch.flow));
    // DTR and RTS never refuse the settings; a missing or other answer only adds a note.
    if (batch.dtr != comport::DtrOn)
        result.notes << QStringLiteral("DTR");
    if (batch.rts != comport::RtsOn)
        result.notes << QStringLiteral("RTS");

    if (!refused.isEmpty()) {
        result.ok = false;
        result.refused = refused.join(QStringLiteral(", "));
        result.systemText = why.join(QStringLiteral("; "));
    }
    return result;
}

// Repeated suspends do not restart the timer, so the limit counts from the first one.
void Rfc2217Transport::suspend() {
    holdOutput(true);
    if (!m_suspendTimer->isActive())
        m_suspendTimer->start(SuspendLimitMs);
}

// Deferred settings start only when the port is open and no batch is in flight; otherwise they
// stay deferred.
void Rfc2217Transport::resume() {
    m_suspendTimer->stop();
    holdOutput(false);
    if (m_deferred && isOpen() && !m_batch)
        startBatch(*std::exchange(m_deferred, std::nullopt), false);
}

// When open, this lists what the server last acknowledged. Speed 9600 with data 8, parity 1 and
// stop 1 reads "9600 baud 8N1 acknowledged".
QString Rfc2217Transport::describe() const {
    const QString url = address().url();
    if (!isOpen())
        return url;
    QStringList acknowledged;
    QStringList missing;
    const auto& v = m_value;
    const bool framing = v[DataSize] && v[Parity] && v[StopSize];
    if (v[Baud]) {
        QString text = QStringLiteral("%1 baud").arg(*v[Baud]);
        if (framing)
            text += QString::number(*v[DataSize]).prepend(QLatin1Char(' ')) +
                    parityLetter(*v[Parity]) + stopText(*v[StopSize]);
        acknowledged << text;
    } else {
        missing << QStringLiteral("speed");
    }
    // When the speed or any framing answer is missing, the framing is listed setting by setting.
    if (!framing || !v[Baud]) {
        if (v[DataSize])
            acknowledged << QStringLiteral("%1 data bits").arg(*v[DataSize]);
        else
            missing << QStringLiteral("data bits");
        if (v[Parity])
            acknowledged << QStringLiteral("parity %1").arg(parityName(*v[Parity]));
        else
            missing << QStringLiteral("parity");
        if (v[StopSize])
            acknowledged << QStringLiteral("%1 stop bits").arg(stopText(*v[StopSize]));
        else
            missing << QStringLiteral("stop bits");
    }
    // An unanswered flow, DTR or RTS compares unequal to the wanted value, so it is listed as not
    // acknowledged.
    if (m_flow != comport::NoFlowControl)
        missing << QStringLiteral("flow control off");
    if (m_dtr != comport::DtrOn)
        missing << QStringLiteral("DTR");
    if (m_rts != comport::RtsOn)
        missing << QStringLiteral("RTS");

    QString text = url;
    if (!acknowledged.isEmpty())
        text += QStringLiteral(", ") + acknowledged.join(QStringLiteral(", ")) +
                QStringLiteral(" acknowledged");
    if (!missing.isEmpty())
        text += (acknowledged.isEmpty() ? QStringLiteral(", ") : QStringLiteral("; ")) +
                missing.join(QStringLiteral(", ")) + QStringLiteral(" not acknowledged");
    return text;
}
