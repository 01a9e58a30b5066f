/*
 * Splits the server's byte stream into data bytes and events, builds the bytes a client sends, and
 * keeps the client's side of the option negotiation. Decoder::feed runs a byte-at-a-time state
 * machine whose state lasts across calls, so a command cut between two reads still decodes.
 * Finished subnegotiations go through endSubnegotiation, which gives COM-PORT ones their own event
 * kind. The Set* builders map line settings to COM-PORT values and wrap them with ComPortRequest,
 * which escapes the value. Negotiator::start makes the first offers, handle answers each option
 * event, and settled, binaryAgreed and binaryRefused read the outcome.
 */
#include "link/Telnet.h"

namespace telnet {

// Only the first four bytes count, high byte first: 00 00 25 80 gives 0x2580 = 9600, and a
// one-byte value 03 gives 3.
quint32 ComPortNumber(const QByteArray& value) {
    quint32 n = 0;
    for (char c : value.left(4))
        n = (n << 8) | quint8(c);
    return n;
}

void Decoder::feed(QByteArrayView bytes, QByteArray& data, QList<Event>& events) {
    // The index is signed so the lost-SE case below can step it back by one and read the same byte
    // again.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint8 b = quint8(bytes[i]);
        switch (m_state) {
        case State::Data:
            if (b == IAC)
                m_state = State::Iac;
            else
                data.append(char(b));
            break;
        case State::Iac:
            // IAC IAC is one escaped 0xFF data byte.
            if (b == IAC) {
                data.append(char(b));
                m_state = State::Data;
            } else if (b >= WILL && b <= DONT) {
                m_verb = b;
                m_state = State::Verb;
            } else if (b == SB) {
                m_state = State::SbOption;
            } else {
                Event e;
                e.kind = Event::Kind::Command;
                e.command = b;
                events.append(e);
                m_state = State::Data;
            }
            break;
        case State::Verb: {
            Event e;
            e.kind = m_verb == WILL   ? Event::Kind::Will
                     : m_verb == WONT ? Event::Kind::Wont
                     : m_verb == DO   ? Event::Kind::Do
                                      : Event::Kind::Dont;
            e.option = b;
            events.append(e);
            m_state = State::Data;
            break;
        }
        // The first byte after IAC SB names the option; the buffer is cleared so nothing left over
        // from an earlier subnegotiation leaks in.
        case State::SbOption:
            m_sbOption = b;
            m_sb.clear();
            m_sbTruncated = false;
            m_state = State::Sb;
            break;
        case State::Sb:
        case State::SbIac:
            // An IAC inside a subnegotiation may be an escaped 0xFF, the SE that ends it, or the
            // start of a new command.
            if (m_state == State::Sb && b == IAC) {
                m_state = State::SbIac;
                break;
            }
            if (m_state == State::SbIac && b == SE) {
                endSubnegotiation(events);
                m_state = State::Data;
                break;
            }
            // Stepping i back re-reads this byte in state Iac, so IAC SB 44 x IAC WILL 3 yields
            // the subnegotiation and then a Will event for option 3.
            if (m_state == State::SbIac && b != IAC) {
                // A lost SE: this IAC starts a command of its own.
                endSubnegotiation(events);
                m_state = State::Iac;
                --i;
                break;
            }
            // This is also reached for the second IAC of an escaped pair, so 0xFF is kept once.
            // Bytes past MaxSubnegotiation are dropped and only flagged; the subnegotiation still
            // ends at IAC SE.
            if (m_sb.size() < MaxSubnegotiation)
                m_sb.append(char(b));
            else
                m_sbTruncated = true;
            m_state = State::Sb;
            break;
        }
    }
}

void Decoder::endSubnegotiation(QList<Event>& events) {
    Event e;
    e.option = m_sbOption;
    e.truncated = m_sbTruncated;
    // A COM-PORT subnegotiation's first byte is its command and the rest its value; an empty one
    // has no command and stays a plain Subnegotiation.
    if (m_sbOption == OptComPort && !m_sb.isEmpty()) {
        e.kind = Event::Kind::ComPort;
        e.command = quint8(m_sb[0]);
        e.payload = m_sb.mid(1);
    } else {
        e.kind = Event::Kind::Subnegotiation;
        e.payload = m_sb;
    }
    events.append(e);
    m_sb.clear();
    m_sbTruncated = false;
}

QByteArray EscapeData(QByteArrayView data) {
    QByteArray out;
    // Exact size: one extra byte for each 0xFF.
    out.reserve(data.size() + data.count(char(IAC)));
    for (char c : data) {
        out.append(c);
        if (quint8(c) == IAC)
            out.append(c);
    }
    return out;
}

QByteArray Negotiation(quint8 verb, quint8 option) {
    const char bytes[] = {char(IAC), char(verb), char(option)};
    return QByteArray(bytes, 3);
}

QByteArray ComPortRequest(quint8 command, QByteArrayView value) {
    QByteArray out;
    out.append(char(IAC)).append(char(SB)).append(char(OptComPort)).append(char(command));
    out.append(EscapeData(value));
    out.append(char(IAC)).append(char(SE));
    return out;
}

QByteArray SetBaudRate(quint32 baud) {
    // High byte first: 115200 = 0x0001C200 goes as 00 01 C2 00.
    const char value[] = {char(baud >> 24), char(baud >> 16), char(baud >> 8), char(baud)};
    return ComPortRequest(comport::SetBaudRate, QByteArrayView(value, 4));
}

QByteArray SetDataSize(TByteSize size) {
    const char value = char(DataSizeValue(size));
    return ComPortRequest(comport::SetDataSize, QByteArrayView(&value, 1));
}

QByteArray SetParity(TParity parity) {
    const char value = char(ParityValue(parity));
    return ComPortRequest(comport::SetParity, QByteArrayView(&value, 1));
}

QByteArray SetStopSize(TStopBits stop) {
    const char value = char(StopSizeValue(stop));
    return ComPortRequest(comport::SetStopSize, QByteArrayView(&value, 1));
}

QByteArray SetControl(quint8 value) {
    const char v = char(value);
    return ComPortRequest(comport::SetControl, QByteArrayView(&v, 1));
}

// In these three mappings, the case that gives the common value leaves the switch, and the return
// after it also covers any value outside the enum.
quint8 DataSizeValue(TByteSize size) {
    switch (size) {
    case TByteSize::_5:
        return 5;
    case TByteSize::_6:
        return 6;
    case TByteSize::_7:
        return 7;
    case TByteSize::_8:
        break;
    }
    return 8;
}

quint8 ParityValue(TParity parity) {
    switch (parity) {
    case TParity::None:
        break;
    case TParity::Odd:
        return 2;
    case TParity::Even:
        return 3;
    case TParity::Mark:
        return 4;
    case TParity::Space:
        return 5;
    }
    return 1;
}

quint8 StopSizeValue(TStopBits stop) {
    switch (stop) {
    case TStopBits::_1:
        break;
    case TStopBits::_2:
        return 2;
    case TStopBits::_1_5:
        return 3;
    }
    return 1;
}

// COM-PORT is something only the client does, so it is wanted locally but not remotely; a server's
// WILL COM-PORT gets DONT.
bool Negotiator::wantLocal(quint8 option) {
    return option == OptBinary || option == OptSuppressGoAhead || option == OptComPort;
}

bool Negotiator::wantRemote(quint8 option) {
    return option == OptBinary || option == OptSuppressGoAhead;
}

// Only options still in No get an offer, so a second call sends nothing for options already asked
// or agreed. m_started lets binaryRefused tell "not yet asked" from "refused".
QByteArray Negotiator::start() {
    m_started = true;
    QByteArray out;
    for (quint8 option : {OptBinary, OptSuppressGoAhead}) {
        if (m_us[option] == State::No) {
            m_us[option] = State::WantYes;
            out += Negotiation(WILL, option);
        }
        if (m_him[option] == State::No) {
            m_him[option] = State::WantYes;
            out += Negotiation(DO, option);
        }
    }
    if (m_us[OptComPort] == State::No) {
        m_us[OptComPort] = State::WantYes;
        out += Negotiation(WILL, OptComPort);
    }
    return out;
}

// Will/Wont move the server's side (m_him), Do/Dont ours (m_us); a reply is sent only when a state
// changes, which keeps the two sides from answering each other forever.
QByteArray Negotiator::handle(const Event& event) {
    const quint8 opt = event.option;
    switch (event.kind) {
    case Event::Kind::Will:
    case Event::Kind::Wont: {
        State& s = m_him[opt];
        const bool will = event.kind == Event::Kind::Will;
        if (!will && opt == OptComPort && m_us[OptComPort] != State::Yes)
            m_comPortRefused = true;
        // In No, an unasked WILL gets DO when wanted and DONT otherwise; WONT changes nothing and
        // is not answered.
        if (s == State::No) {
            if (will) {
                if (!wantRemote(opt))
                    return Negotiation(DONT, opt);
                s = State::Yes;
                return Negotiation(DO, opt);
            }
        } else if (s == State::Yes) {
            if (!will) {
                s = State::No;
                return Negotiation(DONT, opt);
            }
        } else {
            // In the Want states the event answers our own request, so nothing is sent back: WILL
            // to WantYes gives Yes, anything else No.
            s = will && s == State::WantYes ? State::Yes : State::No;
        }
        return {};
    }
    case Event::Kind::Do:
    case Event::Kind::Dont: {
        State& s = m_us[opt];
        const bool doIt = event.kind == Event::Kind::Do;
        if (!doIt && opt == OptComPort && s != State::Yes)
            m_comPortRefused = true;
        if (s == State::No) {
            if (doIt) {
                if (!wantLocal(opt))
                    return Negotiation(WONT, opt);
                s = State::Yes;
                return Negotiation(WILL, opt);
            }
        } else if (s == State::Yes) {
            if (!doIt) {
                s = State::No;
                return Negotiation(WONT, opt);
            }
        } else {
            s = doIt && s == State::WantYes ? State::Yes : State::No;
        }
        return {};
    }
    // Command, Subnegotiation and ComPort events need no negotiation reply.
    default:
        return {};
    }
}

// Only WantYes counts as unanswered; a refused option ends in No and counts as settled.
bool Negotiator::settled() const {
    for (quint8 option : {OptBinary, OptSuppressGoAhead, OptComPort})
        if (m_us[option] == State::WantYes || m_him[option] == State::WantYes)
            return false;
    return true;
}

bool Negotiator::binaryAgreed() const {
    return m_us[OptBinary] == State::Yes && m_him[OptBinary] == State::Yes;
}

bool Negotiator::binaryRefused() const {
    // Before start() every state is No, so without m_started a fresh Negotiator would read as
    // refused.
    return m_started && (m_us[OptBinary] == State::No || m_him[OptBinary] == State::No);
}

} // namespace telnet
