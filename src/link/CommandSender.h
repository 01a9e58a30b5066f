#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>

class LineSession;

// The one way a command frame reaches the port: builds the frame, writes it while the line is
// open and works, and hands a log line to the send log. Otherwise it raises the reminder as a
// notice instead, for the window (or whoever runs it) to show. PortIsOpen is the line's own
// state, not a copy of it.
class CommandSender : public QObject {
    Q_OBJECT

public:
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
    // A frame that did not go out, and why: one of the NoticeText texts with its caption.
    void notice(const QString& text, const QString& caption);

private:
    LineSession& m_line;
    std::array<quint8, CommandBytesSize> m_commandBytes{};
};

namespace NoticeText {
inline const QString PleaseOpenPort = QStringLiteral("请打开串口！");
inline const QString Reminder = QStringLiteral("温馨提示：");
inline const QString DataTooLong = QStringLiteral("数据超过255字节，未发送！");
inline const QString FrameTooLong = QStringLiteral("命令帧超过512字节，未发送！");
inline const QString Hint = QStringLiteral("提示");
// %1 the port (its name as typed, and its device), %2 the system's reason.
// %1 the setting ("speed 1234567"), %2 the reason the device or server gives.
inline const QString LineRefused = QStringLiteral("串口不接受这个设置（%1）：%2");
inline const QString PortLost =
    QStringLiteral("串口 %1 已断开，已关闭该串口。\n原因：%2\n设备恢复后请重新打开串口。");
} // namespace NoticeText
