#pragma once

#include "link/Transport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

#include <array>

// The Telnet layer of a port behind a serial server, with the COM Port Control option:
// a streaming decoder for what the server sends, the option negotiation a client does, and
// the bytes of what a client sends. No I/O here.
namespace telnet {

inline constexpr quint8 IAC = 255;
inline constexpr quint8 DONT = 254;
inline constexpr quint8 DO = 253;
inline constexpr quint8 WONT = 252;
inline constexpr quint8 WILL = 251;
inline constexpr quint8 SB = 250;
inline constexpr quint8 GA = 249;
inline constexpr quint8 NOP = 241;
inline constexpr quint8 SE = 240;

inline constexpr quint8 OptBinary = 0;
inline constexpr quint8 OptEcho = 1;
inline constexpr quint8 OptSuppressGoAhead = 3;
inline constexpr quint8 OptComPort = 44;

// COM Port Control commands as a client sends them; the server answers with code + 100.
namespace comport {
inline constexpr quint8 Signature = 0;
inline constexpr quint8 SetBaudRate = 1;
inline constexpr quint8 SetDataSize = 2;
inline constexpr quint8 SetParity = 3;
inline constexpr quint8 SetStopSize = 4;
inline constexpr quint8 SetControl = 5;
inline constexpr quint8 NotifyLineState = 6;
inline constexpr quint8 NotifyModemState = 7;
inline constexpr quint8 FlowControlSuspend = 8;
inline constexpr quint8 FlowControlResume = 9;
inline constexpr quint8 SetLineStateMask = 10;
inline constexpr quint8 SetModemStateMask = 11;
inline constexpr quint8 PurgeData = 12;
inline constexpr quint8 ServerOffset = 100;

// SET-CONTROL values the client sends and the server echoes when it did them.
inline constexpr quint8 NoFlowControl = 1;
inline constexpr quint8 XonXoffFlowControl = 2;
inline constexpr quint8 HardwareFlowControl = 3;
inline constexpr quint8 DtrOn = 8;
inline constexpr quint8 DtrOff = 9;
inline constexpr quint8 RtsOn = 11;
inline constexpr quint8 RtsOff = 12;
} // namespace comport

// What the decoder found besides data bytes.
struct Event {
    enum class Kind {
        Will,           // option: the server offers or agrees to do it
        Wont,           // option
        Do,             // option: the server asks us to do it or agrees
        Dont,           // option
        Command,        // command: NOP, GA, DM, BRK... (any IAC byte that is none of the above)
        Subnegotiation, // option, payload: IAC SB option payload IAC SE, IAC IAC undone
        ComPort,        // command (as received, the server's are 100..112), payload: its value
    };
    Kind kind = Kind::Command;
    quint8 option = 0;
    quint8 command = 0;
    QByteArray payload;
    bool truncated = false; // the subnegotiation was longer than the decoder keeps

    bool operator==(const Event&) const = default;
};

// The value of a COM-PORT answer read as a big-endian number (SET-BAUDRATE's four bytes, the
// one byte of the others); 0 for an empty value.
quint32 ComPortNumber(const QByteArray& value);

// Removes the Telnet layer from the server's byte stream, whatever the stream holds and
// wherever it is cut: the state survives between feeds. CR is data like any other byte (we
// run in BINARY both ways). Inside a subnegotiation, IAC followed by anything but IAC or SE
// ends it and starts that command, so a lost SE costs one subnegotiation, not the stream.
class Decoder {
public:
    // What a subnegotiation keeps; the rest of a longer one is dropped up to its end.
    static constexpr qsizetype MaxSubnegotiation = 64;

    // Appends the data bytes to `data` and what else was found to `events`.
    void feed(QByteArrayView bytes, QByteArray& data, QList<Event>& events);
    void reset() { *this = Decoder(); }

private:
    enum class State { Data, Iac, Verb, SbOption, Sb, SbIac };
    void endSubnegotiation(QList<Event>& events);

    State m_state = State::Data;
    quint8 m_verb = 0;
    quint8 m_sbOption = 0;
    QByteArray m_sb;
    bool m_sbTruncated = false;
};

// Doubles every 0xFF so the server takes it as data.
QByteArray EscapeData(QByteArrayView data);
// IAC verb option.
QByteArray Negotiation(quint8 verb, quint8 option);
// IAC SB 44 command value IAC SE, 0xFF in the value doubled.
QByteArray ComPortRequest(quint8 command, QByteArrayView value);

QByteArray SetBaudRate(quint32 baud); // four bytes, network order
QByteArray SetDataSize(TByteSize size);
QByteArray SetParity(TParity parity);
QByteArray SetStopSize(TStopBits stop);
QByteArray SetControl(quint8 value);

// The values those commands carry (and the server's acknowledgement echoes).
quint8 DataSizeValue(TByteSize size); // 5..8
quint8 ParityValue(TParity parity);   // 1 none, 2 odd, 3 even, 4 mark, 5 space
quint8 StopSizeValue(TStopBits stop); // 1 one, 2 two, 3 one and a half

// The client's side of the option negotiation, without loops: an option is answered only
// when its state changes. We want BINARY and SUPPRESS-GO-AHEAD both ways and do COM-PORT
// ourselves; every other option is refused.
class Negotiator {
public:
    enum class State : quint8 { No, Yes, WantYes, WantNo };

    // What a client sends first: WILL and DO BINARY, WILL and DO SGA, WILL COM-PORT.
    QByteArray start();
    // Handles one of the decoder's option events; returns the bytes to answer with.
    QByteArray handle(const Event& event);

    State local(quint8 option) const { return m_us[option]; }   // what we do
    State remote(quint8 option) const { return m_him[option]; } // what the server does
    // The server agreed that we do COM-PORT.
    bool comPortAccepted() const { return m_us[OptComPort] == State::Yes; }
    // The server answered our COM-PORT offer with DONT (or said WONT COM-PORT) before agreeing.
    bool comPortRefused() const { return m_comPortRefused; }
    // No option we asked for is still unanswered.
    bool settled() const;
    // Bytes go as they are both ways: the server agreed to BINARY in both directions.
    bool binaryAgreed() const;
    // The server refused BINARY in a direction (or turned it off again) since start().
    bool binaryRefused() const;

private:
    static bool wantLocal(quint8 option);
    static bool wantRemote(quint8 option);

    std::array<State, 256> m_us{};
    std::array<State, 256> m_him{};
    bool m_comPortRefused = false;
    bool m_started = false;
};

} // namespace telnet
