#include "download/DownloadFileGroup.h"

DownloadFileGroup::DownloadFileGroup(TComm& cm1, CommandSender& sender, Notices& notices,
                                     OpenFilesDialog& dlgOpen1, QWidget* parent)
    : QGroupBox(QStringLiteral("文件下载"), parent)
    , m_cm1(cm1)
    , m_sender(sender)
    , m_notices(notices)
    , m_dlgOpen1(dlgOpen1) {
    setObjectName(QStringLiteral("grpDownloadFile"));
}

void DownloadFileGroup::cm1ReceiveData(const QByteArray& buffer) {
    Q_UNUSED(buffer);
}
