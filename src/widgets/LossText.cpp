/*
 * Words a lost line for the operator. Reasons that carry system detail show it in parentheses.
 * Error, or any unlisted kind, shows the system's text, or a fixed fallback when that text is
 * empty.
 */
#include "widgets/LossText.h"

QString LossReasonText(const LineLoss& loss) {
    switch (loss.kind) {
    case LineLoss::Kind::HungUp:
        return QStringLiteral("设备已挂断（hang-up）");
    case LineLoss::Kind::Removed:
        return QStringLiteral("设备已被拔出或移除（%1）").arg(loss.systemText);
    case LineLoss::Kind::ConnectionClosed:
        return QStringLiteral("串口服务器关闭了连接");
    case LineLoss::Kind::ConnectionReset:
        return QStringLiteral("与串口服务器的连接中断（%1）").arg(loss.systemText);
    case LineLoss::Kind::NoAnswer:
        return QStringLiteral("串口服务器没有应答（%1）").arg(loss.systemText);
    case LineLoss::Kind::Error:
        break;
    }
    return loss.systemText.isEmpty() ? QStringLiteral("设备出错") : loss.systemText;
}
