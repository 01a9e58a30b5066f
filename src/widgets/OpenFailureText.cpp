/*
 * Builds the open-failure message from the component's own lines, followed by a hint chosen by
 * failure kind. Other adds no hint, so its message is only those lines. The NoPermission hint
 * depends on the platform: only non-Windows builds get the dialout group command.
 */
#include "widgets/OpenFailureText.h"

#include "link/Comm.h"

QString DescribeOpenFailure(const OpenFailure& f) {
    QString hint;
    switch (f.kind) {
    case OpenFailure::Missing:
        hint = QStringLiteral("没有这个串口设备：请检查串口名，以及串口线或USB转串口是否插好。");
        break;
    case OpenFailure::NotASerialDevice:
        hint = QStringLiteral("这不是串口设备：请选择或输入一个串口。");
        break;
    case OpenFailure::NoPermission:
#ifdef Q_OS_WIN
        hint = QStringLiteral("没有权限打开这个串口。");
#else
        hint = QStringLiteral("没有权限打开这个串口：请把当前用户加入 dialout 组，"
                              "然后注销并重新登录：\nsudo usermod -aG dialout $USER");
#endif
        break;
    case OpenFailure::Held:
        hint = QStringLiteral("串口正被其他程序占用：请先关闭占用它的程序，再打开串口。");
        break;
    case OpenFailure::LineRefused:
        hint = QStringLiteral("设备不接受这个串口设置：请换一个波特率或设置。");
        break;
    case OpenFailure::BadAddress:
        hint = QStringLiteral("网络串口的写法是 rfc2217://主机:端口 或 socket://主机:端口，"
                              "端口为 1 到 65535。");
        break;
    case OpenFailure::UnknownScheme:
        hint = QStringLiteral("只认 rfc2217://主机:端口 和 socket://主机:端口 两种网络串口。");
        break;
    case OpenFailure::HostNotFound:
        hint = QStringLiteral("找不到这个主机：请检查主机名或 IP 地址。");
        break;
    case OpenFailure::Refused:
        hint = QStringLiteral("连接被拒绝：这个地址和端口上没有串口服务器在监听。");
        break;
    case OpenFailure::TimedOut:
        hint = QStringLiteral("没有应答：请检查网络、地址和串口服务器。");
        break;
    case OpenFailure::OptionRefused:
        hint = QStringLiteral("串口服务器不支持 COM 端口控制（RFC 2217）：请在服务器上启用它，"
                              "或改用 socket://（不能切换波特率，不能下载文件）。");
        break;
    case OpenFailure::BinaryRefused:
        hint = QStringLiteral("串口服务器不肯按二进制方式（Telnet BINARY）原样传送字节，"
                              "帧里的 0D 00 到控制卡会变成 0D：请检查服务器的设置。");
        break;
    case OpenFailure::ConnectionLost:
        hint = QStringLiteral("串口服务器在打开时关闭了连接。");
        break;
    case OpenFailure::Other:
        break;
    }
    // The hint always comes last, on its own line, after everything OpenFailureLines gives.
    QString text = OpenFailureLines(f);
    if (!hint.isEmpty())
        text += QLatin1Char('\n') + hint;
    return text;
}
