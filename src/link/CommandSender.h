#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>

class LineSession;

// The one way a command frame reaches the port: builds the frame, writes it while the line is
// open and works, and hands a log line to the send log. Otherwise it says why the frame did not
// go out, for the window (or whoever runs it) to word. PortIsOpen is the line's own state, not
// a copy of it.
class CommandSender : public QObject {
    Q_OBJECT

public:
    // Why a frame did not go out.
    enum class Refusal {
        PortClosed,   // no open, working line
        DataTooLong,  // over MaxDataBytes of data
        FrameTooLong, // over CommandBytesSize bytes in all
    };
    Q_ENUM(Refusal)

    static constexpr int CommandBytesSize = 512;
    static constexpr int MaxDataBytes = 255; // what the length field can tell

    explicit CommandSender(LineSession& line, QObject* parent = nullptr);

    bool PortIsOpen() const;

    // code and data are hex text, used exactly as given. True when the frame went out.
    bool SendCommand(QByteArrayView code, QByteArrayView data);

    // "HH:mm:ss 发送数据->:<frame text>", without the line end.
    static QString LogLine(const QString& time, QByteArrayView frameText);

Q_SIGNALS:
    void frameLogged(const QString& line);
    // A frame that did not go out, and why; said before SendCommand returns.
    void refused(CommandSender::Refusal reason);

private:
    LineSession& m_line;
    std::array<quint8, CommandBytesSize> m_commandBytes{};
};
