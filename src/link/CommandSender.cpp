#include "link/CommandSender.h"

#include "link/CommandFrame.h"
#include "link/HexText.h"
#include "link/LineSession.h"
#include "protocol/Codepage936.h"

#include <QTime>

CommandSender::CommandSender(LineSession& line, QObject* parent)
    : QObject(parent)
    , m_line(line) {}

bool CommandSender::PortIsOpen() const {
    return m_line.isOpen();
}

QString CommandSender::LogLine(const QString& time, QByteArrayView frameText) {
    return time + QStringLiteral(" 发送数据->:") + FromCp936(frameText);
}

bool CommandSender::SendCommand(QByteArrayView code, QByteArrayView data) {
    // The length field holds one byte: longer data would go out mislabelled.
    if (data.size() / 2 > MaxDataBytes) {
        Q_EMIT refused(Refusal::DataTooLong);
        return false;
    }
    const QByteArray frame = BuildCommandFrame(code, data);
    const qsizetype count = frame.size() / 2;
    if (count > CommandBytesSize) { // only an overlong typed command code gets here
        Q_EMIT refused(Refusal::FrameTooLong);
        return false;
    }
    HexTextToBytes(frame, m_commandBytes.data());

    // Only a frame handed to an open, working port is logged as sent.
    if (!m_line.write(
            QByteArrayView(reinterpret_cast<const char*>(m_commandBytes.data()), count))) {
        // A line found failed just now is told of by its loss, not as a closed port.
        if (!m_line.lossUntold())
            Q_EMIT refused(Refusal::PortClosed);
        return false;
    }
    Q_EMIT frameLogged(LogLine(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), frame));
    return true;
}
