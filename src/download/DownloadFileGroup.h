#pragma once

#include <QGroupBox>

class CommandSender;
class Notices;
class OpenFilesDialog;
class TComm;

// "文件下载": choose files and download them to the board.
class DownloadFileGroup : public QGroupBox {
    Q_OBJECT

public:
    DownloadFileGroup(TComm& cm1, CommandSender& sender, Notices& notices,
                      OpenFilesDialog& dlgOpen1, QWidget* parent = nullptr);

    // Every chunk the port receives; the reply handshake keeps the last one.
    void cm1ReceiveData(const QByteArray& buffer);

private:
    TComm& m_cm1;
    CommandSender& m_sender;
    Notices& m_notices;
    OpenFilesDialog& m_dlgOpen1;
};
