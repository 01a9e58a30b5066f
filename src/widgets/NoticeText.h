#pragma once

#include <QString>

// The texts and captions of the window's fixed notices.
namespace NoticeText {
inline const QString PleaseOpenPort = QStringLiteral("请打开串口！");
inline const QString Reminder = QStringLiteral("温馨提示：");
inline const QString DataTooLong = QStringLiteral("数据超过255字节，未发送！");
inline const QString FrameTooLong = QStringLiteral("命令帧超过512字节，未发送！");
inline const QString Hint = QStringLiteral("提示");
// %1 the setting ("speed 1234567"), %2 the reason the device or server gives.
inline const QString LineRefused = QStringLiteral("串口不接受这个设置（%1）：%2");
// %1 the port (its name as typed, and its device), %2 the system's reason.
inline const QString PortLost =
    QStringLiteral("串口 %1 已断开，已关闭该串口。\n原因：%2\n设备恢复后请重新打开串口。");
} // namespace NoticeText
