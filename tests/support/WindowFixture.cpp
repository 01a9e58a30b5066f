/*
 * Builds the real main window with test seams, then drives it through its widgets the way an
 * operator would. The constructor always replaces the notices seam with the fixture's recorder. It
 * supplies the fixture's own port list only when the caller gave none. The window must be exposed,
 * or the test records a failure.
 */
#include "support/WindowFixture.h"

#include "app/PortGroup.h"
#include "app/SendLogGroup.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

WindowFixture::WindowFixture(WindowSeams seams) {
    seams.notices = &m_notices;
    if (!seams.ports)
        seams.ports = &m_ports;
    m_window = std::make_unique<MainWindow>(seams);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

bool WindowFixture::openPort() {
    m_window->grpCom1->cbbSelCom->setEditText(m_pty.portName());
    click("btnOpenCom");
    // Success is read from the window's sender port state, not from anything the click returned.
    return m_window->sender().PortIsOpen();
}

void WindowFixture::closePort() {
    click("btnCloseCom");
}

void WindowFixture::click(const char* buttonName) {
    auto* button = find<QAbstractButton>(buttonName);
    Q_ASSERT_X(button, "WindowFixture::click", buttonName);
    button->setFocus(Qt::MouseFocusReason); // as a mouse press moves the focus
    QTest::mouseClick(button, Qt::LeftButton);
}

QStringList WindowFixture::logLines() const {
    // The log text ends in "\n" while an empty line waits for the next frame: "a\nb\n" splits to
    // a, b and an empty string, which is dropped.
    QStringList lines = m_window->grpShowInfo->edtShowInfo->toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
