#include "app/PortGroup.h"

#include "common/Convert.h"
#include "link/Comm.h"
#include "link/CommandSender.h"
#include "link/LineSession.h"
#include "link/NetworkAddress.h"
#include "widgets/Guard.h"
#include "widgets/ItemLookup.h"
#include "widgets/Make.h"
#include "widgets/NoticeText.h"
#include "widgets/Notices.h"
#include "widgets/OpenFailureText.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

void PortComboBox::showPopup() {
    Q_EMIT popupAboutToShow();
    QComboBox::showPopup();
}

namespace {

// The port settings: each box shows its design text with no item selected.
template <typename Box = QComboBox>
Box* editableBox(QWidget* parent, const char* name, int top, const QStringList& items,
                 const QString& text) {
    return MakeEditableBox<Box>(parent, name, QRect(72, top, 81, 22), items, text);
}

// What the system says of a listed device, a line for each thing it says.
QString PortToolTip(const SystemPort& p) {
    QStringList lines;
    const auto add = [&lines](const QString& label, const QString& value) {
        if (!value.trimmed().isEmpty())
            lines << label + value.trimmed();
    };
    add(QStringLiteral("描述："), p.description);
    add(QStringLiteral("厂商："), p.manufacturer);
    add(QStringLiteral("序列号："), p.serialNumber);
    add(QStringLiteral("设备："), p.location);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

PortGroup::PortGroup(LineSession& line, Notices& notices, PortLister& ports, QWidget* parent)
    : QGroupBox(QStringLiteral("串口设置"), parent)
    , m_line(line)
    , m_notices(notices)
    , m_ports(ports) {
    setObjectName(QStringLiteral("grpCom1"));

    lblSelCom = Make<QLabel>(this, "lblSelCom", QRect(8, 24, 64, 16), QStringLiteral("选择串口："));
    cbbSelCom = editableBox<PortComboBox>(this, "cbbSelCom", 20, {}, QStringLiteral("COM6"));
    lblComBaud = Make<QLabel>(this, "lblComBaud", QRect(8, 48, 64, 16), QStringLiteral("波特率："));
    cbbComBaud =
        editableBox(this, "cbbComBaud", 44,
                    {QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"),
                     QStringLiteral("9600"), QStringLiteral("14400"), QStringLiteral("19200"),
                     QStringLiteral("38400"), QStringLiteral("57600"), QStringLiteral("115200")},
                    QStringLiteral("9600"));
    lblComBitNum =
        Make<QLabel>(this, "lblComBitNum", QRect(8, 72, 64, 16), QStringLiteral("数据位："));
    cbbComBitNum = editableBox(this, "cbbComBitNum", 68,
                               {QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")},
                               QStringLiteral("8"));
    lblComParity =
        Make<QLabel>(this, "lblComParity", QRect(8, 98, 64, 16), QStringLiteral("校验位："));
    cbbParity = editableBox(this, "cbbParity", 94,
                            {QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Odd"),
                             QStringLiteral("Mark"), QStringLiteral("Space")},
                            QStringLiteral("None"));
    btnOpenCom =
        Make<QPushButton>(this, "btnOpenCom", QRect(8, 120, 70, 25), QStringLiteral("打开串口"));
    btnCloseCom =
        Make<QPushButton>(this, "btnCloseCom", QRect(88, 120, 70, 25), QStringLiteral("关闭串口"));

    ConnectClicks(
        notices, this,
        {{btnOpenCom, &PortGroup::btnOpenComClick}, {btnCloseCom, &PortGroup::btnCloseComClick}});
    for (const auto& [box, handler] :
         {std::pair<QComboBox*, void (PortGroup::*)()>{cbbSelCom, &PortGroup::cbbSelComChange},
          {cbbComBaud, &PortGroup::cbbComBaudChange},
          {cbbComBitNum, &PortGroup::cbbComBitNumChange},
          {cbbParity, &PortGroup::cbbParityChange}})
        ConnectGuarded(notices, box, &QComboBox::currentTextChanged, this, handler);
    ConnectGuarded(notices, cbbSelCom, &PortComboBox::popupAboutToShow, this,
                   &PortGroup::refreshPortList);
    connect(&m_line, &LineSession::stateChanged, this, &PortGroup::showLineState);
    connect(&m_line, &LineSession::lineApplied, this, &PortGroup::lineApplied);
    connect(&m_line, &LineSession::opened, this, &PortGroup::opened);
    connect(&m_line, &LineSession::openFailed, this, &PortGroup::openFailed);
    // The box is narrow: what is typed into it can be read whole at the pointer.
    connect(cbbSelCom, &QComboBox::currentTextChanged, cbbSelCom, &QWidget::setToolTip);
    cbbSelCom->setToolTip(cbbSelCom->currentText());
}

void PortGroup::setProbedPorts(const QStringList& names) {
    m_probed = names;
    refreshPortList();
}

void PortGroup::refreshPortList() {
    const QList<SystemPort> others = m_ports.others();
    const QString text = cbbSelCom->currentText();
    const QSignalBlocker quiet(cbbSelCom); // the name is read only when the port opens
    cbbSelCom->clear();
    cbbSelCom->addItems(m_probed);
    for (const SystemPort& port : others) {
        cbbSelCom->addItem(port.name);
        cbbSelCom->setItemData(cbbSelCom->count() - 1, PortToolTip(port), Qt::ToolTipRole);
    }
    cbbSelCom->addItems(m_servers);
    cbbSelCom->setCurrentIndex(-1);
    cbbSelCom->setEditText(text);
    fitPopupWidth();
}

void PortGroup::fitPopupWidth() {
    int widest = 0;
    for (int i = 0; i < cbbSelCom->count(); ++i)
        widest =
            std::max(widest, cbbSelCom->fontMetrics().horizontalAdvance(cbbSelCom->itemText(i)));
    const int frame = 2 * cbbSelCom->view()->frameWidth() +
                      cbbSelCom->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 16;
    cbbSelCom->view()->setMinimumWidth(widest + frame);
}

void PortGroup::showLineState() {
    const LineSession::State state = m_line.state();
    const bool opening = state == LineSession::State::Opening;
    const bool open = state == LineSession::State::Open;
    btnCloseCom->setEnabled(open || opening);
    btnOpenCom->setEnabled(!open && !opening);
    // What is going on while the server is asked, and that 关闭串口 gives it up.
    setTitle(opening ? QStringLiteral("串口设置（正在连接…）") : QStringLiteral("串口设置"));
    const QString asking = QStringLiteral("正在连接 %1…").arg(m_line.port());
    btnCloseCom->setToolTip(opening ? asking + QStringLiteral("\n按“关闭串口”放弃连接。")
                                    : QString());
    setToolTip(opening ? asking : QString());
    if (opening)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// A speed the device or server would not take: the port keeps the one it had. Said for the
// speeds of the list; a number half typed key by key is no request yet.
void PortGroup::lineApplied(quint64 id, const ApplyResult& result) {
    if (id != 0 || result.ok)
        return;
    if (result.refusedBaud != 0 && cbbComBaud->findText(QString::number(result.refusedBaud)) < 0)
        return;
    m_notices.notice(NoticeText::LineRefused.arg(result.refused, result.systemText),
                     NoticeText::Hint);
}

void PortGroup::btnOpenComClick() {
    m_line.setBaudRate(quint32(StrToInt(cbbComBaud->currentText())));
    const QString name = cbbSelCom->currentText();
    try {
        // A serial server may take seconds to answer: its open ends on a signal, the window
        // live meanwhile. A local device opens at once.
        if (IsNetworkPortName(name))
            m_line.beginOpen(name);
        else
            m_line.open(name);
    } catch (const CommError& e) {
        openFailed(e);
    }
}

// The error report, with what the operator can do about it; the component's own refusals in
// their own words.
void PortGroup::openFailed(const CommError& error) {
    m_notices.reportError(error.hasFailure() ? DescribeOpenFailure(error.failure())
                                             : QString::fromUtf8(error.what()));
}

void PortGroup::opened() {
    const QString url = m_line.port();
    if (!IsNetworkPortName(url) || m_servers.contains(url))
        return;
    m_servers << url;
    const QString text = cbbSelCom->currentText();
    const QSignalBlocker quiet(cbbSelCom);
    cbbSelCom->addItem(url);
    cbbSelCom->setCurrentIndex(-1);
    cbbSelCom->setEditText(text);
    fitPopupWidth();
}

// Also gives up an open under way, without a word: the monitor notes it.
void PortGroup::btnCloseComClick() {
    m_line.close();
    showLineState();
}

// Runs at every keystroke: a half-typed speed changes nothing until it is a number.
void PortGroup::cbbComBaudChange() {
    int baud = 0;
    if (TryStrToInt(cbbComBaud->currentText(), &baud))
        m_line.setBaudRate(quint32(baud));
}

// Typed or picked, the text is looked up among the items; an unknown text keeps the setting.
void PortGroup::cbbComBitNumChange() {
    static constexpr TByteSize sizes[] = {TByteSize::_6, TByteSize::_7, TByteSize::_8};
    const int i = LookupItem(*cbbComBitNum);
    if (i >= 0)
        m_line.setByteSize(sizes[i]);
}

// The box lists Even before Odd; the mapping goes by name.
void PortGroup::cbbParityChange() {
    static constexpr TParity parities[] = {TParity::None, TParity::Even, TParity::Odd,
                                           TParity::Mark, TParity::Space};
    const int i = LookupItem(*cbbParity);
    if (i >= 0)
        m_line.setParity(parities[i]);
}
