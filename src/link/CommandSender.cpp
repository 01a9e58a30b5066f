#include "link/CommandSender.h"

#include "link/Comm.h"
#include "link/CommandFrame.h"
#include "link/HexText.h"
#include "protocol/Codepage936.h"

#include <QTime>

CommandSender::CommandSender(TComm& comm, QObject* parent)
    : QObject(parent)
    , m_comm(comm) {
    // A lost device closes the port as the close button would: nothing more goes out.
    connect(&m_comm, &TComm::OnDeviceLost, this, [this] { m_portIsOpen = false; });
}

QString CommandSender::LogLine(const QString& time, QByteArrayView frameText) {
    return time + QStringLiteral(" 发送数据->:") + FromCp936(frameText);
}

void CommandSender::SendCommand(QByteArrayView code, QByteArrayView data) {
    // The length field holds one byte: longer data would go out mislabelled.
    if (data.size() / 2 > MaxDataBytes) {
        Q_EMIT notice(NoticeText::DataTooLong, NoticeText::Reminder);
        return;
    }
    const QByteArray frame = BuildCommandFrame(code, data);
    const qsizetype count = frame.size() / 2;
    if (count > CommandBytesSize) { // only an overlong typed command code gets here
        Q_EMIT notice(NoticeText::FrameTooLong, NoticeText::Reminder);
        return;
    }
    HexTextToBytes(frame, m_commandBytes.data());

    // Only a frame handed to an open, working port is logged as sent.
    if (!m_portIsOpen || !m_comm.WriteBytes(m_commandBytes.data(), quint16(count))) {
        Q_EMIT notice(NoticeText::PleaseOpenPort, NoticeText::Reminder);
        return;
    }
    Q_EMIT frameLogged(LogLine(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), frame));
}
