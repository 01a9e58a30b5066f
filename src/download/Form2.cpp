/*
 * Builds a fixed-size window holding a label, a progress bar and a button. The bar runs from 0 to
 * 100, starts empty and shows no text. Clicking the button only hides the window.
 */
#include "download/Form2.h"

#include "widgets/Fonts.h"
#include "widgets/Make.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

Form2::Form2(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Form2"));
    resize(DesignWidth, DesignHeight);
    setFont(UiFont(GroupFontPx));

    lblDownloading =
        Make<QLabel>(this, "lblDownloading", QRect(24, 32, 267, 18), QStringLiteral("正在下载："));
    pbDownloadFile = Make<QProgressBar>(this, "pbDownloadFile", QRect(24, 64, 267, 18));
    pbDownloadFile->setRange(0, 100);
    pbDownloadFile->setValue(0);
    pbDownloadFile->setTextVisible(false);
    btnFinishDownload = Make<QPushButton>(this, "btnFinishDownload", QRect(112, 112, 91, 27),
                                          QStringLiteral("下载完毕"));

    // Nothing here can fail, so no error report is needed around the handler.
    connect(btnFinishDownload, &QPushButton::clicked, this, [this] { btnFinishDownloadClick(); });
}

// Hides the window without deleting it, so the widget and its controls stay available to be shown
// again.
void Form2::btnFinishDownloadClick() {
    hide();
}
