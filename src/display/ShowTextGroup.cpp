/*
 * Builds the display-settings group. It holds four line rows, each with text, a colour box, a
 * time, a tick box and a colour swatch, along with six command buttons, the display-type and
 * interface radio groups, and the page-style box. Each command button goes through sendTickedRows,
 * which reads every ticked row into a LineRow and lets LineData build the code and payload before
 * CommandSender sends it. The page-style buttons work the same way through sendPageStyle and
 * PageStyleData. The radio handlers keep the colour controls in step with the display type, and
 * the 75 interface forces full colour. Swatch clicks open the ColorDialog.
 */
#include "display/ShowTextGroup.h"

#include "display/ColorDialog.h"
#include "display/ColorSwatch.h"
#include "display/PageStyleData.h"
#include "display/SmallGroupBox.h"
#include "link/CommandSender.h"
#include "widgets/Fonts.h"
#include "widgets/Guard.h"
#include "widgets/Make.h"
#include "widgets/NoticeText.h"
#include "widgets/Notices.h"
#include "widgets/SpinEdit.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>

#include <algorithm>
#include <tuple>

namespace {

// Notice texts: the first for a send with no row ticked, the second for choosing the 75 interface
// while single/dual colour is on, the third for a page-mode text that matches no item.
const QString TickLinesText = QStringLiteral("请勾选行号！^_^ 朕知道了！");
const QString Interface75Text = QStringLiteral("75接口对应的屏为炫彩屏！");
const QString PickPageStyleText = QStringLiteral("请选择换页模式！");

// Row i sits at RowTop + i * RowPitch, so the four rows start at y 20, 50, 80 and 110, each 22 px
// high, with 8 px between them.
constexpr int RowTop = 20;
constexpr int RowPitch = 30;
constexpr int RowHeight = 22;

// Object names for a row's nine widgets in the order makeRow returns them, then the row's caption,
// its starting text and its swatch's starting colour.
struct RowDesign {
    const char* label;
    const char* text;
    const char* colorLabel;
    const char* color;
    const char* show;
    const char* time;
    const char* seconds;
    const char* tick;
    const char* swatch;
    QString caption;
    QString startText;
    QColor swatchColor;
};

// One line row, left to right: its name, text, colour, time, tick box and swatch.
auto makeRow(QWidget* parent, int index, const RowDesign& d) {
    // Example: index 2 gives y = 20 + 2 * 30 = 80. Labels sit 3 px lower and the tick and swatch 2
    // px lower, to line up with the 22 px edits.
    const int y = RowTop + index * RowPitch;
    auto* label = Make<QLabel>(parent, d.label, QRect(8, y + 3, 52, 16), d.caption);
    auto* text = Make<QLineEdit>(parent, d.text, QRect(60, y, 170, RowHeight), d.startText);
    auto* colorLabel =
        Make<QLabel>(parent, d.colorLabel, QRect(238, y + 3, 38, 16), QStringLiteral("颜色："));
    auto* color = MakeEditableBox(parent, d.color, QRect(276, y, 50, RowHeight), LineColorItems());
    auto* show = Make<QLabel>(parent, d.show, QRect(334, y + 3, 26, 16), QStringLiteral("显示"));
    auto* time = Make<SpinEdit>(parent, d.time, QRect(360, y, 50, RowHeight), 0, 100, 2);
    auto* seconds =
        Make<QLabel>(parent, d.seconds, QRect(414, y + 3, 38, 16), QStringLiteral("秒/次"));
    auto* tick = Make<QCheckBox>(parent, d.tick, QRect(456, y + 2, 18, 18));
    // Every row starts ticked, so on a fresh window a command button sends all four lines.
    tick->setChecked(true);
    auto* swatch = Make<ColorSwatch>(parent, d.swatch, QRect(480, y + 2, 112, 18), d.swatchColor);
    // Disabled to match single/dual colour, the display type that starts checked; rbXuanCaiClick
    // enables the swatches and rbPuTongClick disables them again.
    swatch->setEnabled(false);
    // The tuple order must match the std::tie in makeLineRows. The four labels share one type, so
    // swapping two of them would still compile and leave the wrong widget in a member.
    return std::make_tuple(label, text, colorLabel, color, show, time, seconds, tick, swatch);
}

} // namespace

ShowTextGroup::ShowTextGroup(CommandSender& sender, Notices& notices, ColorDialog& dlgColor,
                             QWidget* parent)
    : QGroupBox(QStringLiteral("显示设置"), parent)
    , m_sender(sender)
    , m_notices(notices)
    , m_dlgColor(dlgColor) {
    setObjectName(QStringLiteral("grpShowText"));
    // Order matters here. The type groups set their starting radio buttons before connectHandlers
    // attaches the toggled handlers, so those first checks run no handler. The enabled colour
    // boxes and disabled swatches come from makeRow instead.
    makeLineRows();
    makeButtons();
    makeTypeGroups();
    makePageStyleGroup();
    connectHandlers(notices);
}

void ShowTextGroup::makeLineRows() {
    // The starting swatch colours are red, green, blue and magenta. Nothing in sendTickedRows
    // reads a swatch, so a row's colour code comes from its colour box only.
    std::tie(lblLine1, edtLine1, lblLine1Color, cbbLine1Color, lblLine1Show, seLine1Time,
             lblLine1Time, chkLine1, lblMultiColor1) =
        makeRow(this, 0,
                {"lblLine1", "edtLine1", "lblLine1Color", "cbbLine1Color", "lblLine1Show",
                 "seLine1Time", "lblLine1Time", "chkLine1", "lblMultiColor1",
                 QStringLiteral("第一行："), QStringLiteral("欢迎光临"), QColor(255, 0, 0)});
    std::tie(lblLine2, edtLine2, lblLine2Color, cbbLine2Color, lblLine2Show, seLine2Time,
             lblLine2Time, chkLine2, lblSelMultiColor2) =
        makeRow(this, 1,
                {"lblLine2", "edtLine2", "lblLine2Color", "cbbLine2Color", "lblLine2Show",
                 "seLine2Time", "lblLine2Time", "chkLine2", "lblSelMultiColor2",
                 QStringLiteral("第二行："), QStringLiteral("车牌识别"), QColor(0, 255, 0)});
    std::tie(lblLine3, edtLine3, lblLin3Color, cbbLine3Color, lblLine3Show, seLine3Time,
             lblLine3Time, chkLine3, lblMultiColor3) =
        makeRow(this, 2,
                {"lblLine3", "edtLine3", "lblLin3Color", "cbbLine3Color", "lblLine3Show",
                 "seLine3Time", "lblLine3Time", "chkLine3", "lblMultiColor3",
                 QStringLiteral("第三行："), QStringLiteral("一车一杆"), QColor(0, 0, 255)});
    std::tie(lblLine4, edtLine4, lblLine4Color, cbbLine4Color, lblLine4Show, seLine4Time,
             lblLine4Time, chkLine4, lblMultiColor4) =
        makeRow(this, 3,
                {"lblLine4", "edtLine4", "lblLine4Color", "cbbLine4Color", "lblLine4Show",
                 "seLine4Time", "lblLine4Time", "chkLine4", "lblMultiColor4",
                 QStringLiteral("第四行："), QStringLiteral("减速慢行"), QColor(255, 0, 255)});
}

// Two rows of three, level with the display type and interface groups on the right.
void ShowTextGroup::makeButtons() {
    // Column c and row r put a 128 by 28 button at x = 8 + 134c, y = 152 + 36r. The third column
    // starts at x 276 and the second row at y 188.
    const auto button = [this](const char* name, int column, int row, const QString& caption) {
        return Make<QPushButton>(this, name, QRect(8 + column * 134, 152 + row * 36, 128, 28),
                                 caption);
    };
    btnSetAd = button("btnSetAd", 0, 0, QStringLiteral("设置广告"));
    btnLinShiMesg = button("btnLinShiMesg", 1, 0, QStringLiteral("临时信息"));
    btnLinShiMsgNoColor = button("btnLinShiMsgNoColor", 2, 0, QStringLiteral("临时信息(不带颜色)"));
    btnCancelAd = button("btnCancelAd", 0, 1, QStringLiteral("取消广告"));
    btnLinShiMesg2 = button("btnLinShiMesg2", 1, 1, QStringLiteral("临时信息(时限)"));
    btnCancelLinShiText = button("btnCancelLinShiText", 2, 1, QStringLiteral("取消临时信息"));
}

void ShowTextGroup::makeTypeGroups() {
    grpLedType = Make<SmallGroupBox>(this, "grpLedType", QRect(422, 150, 173, 33),
                                     QStringLiteral("显示屏类型"));
    rbPuTong = Make<QRadioButton>(grpLedType, "rbPuTong", QRect(10, 14, 72, 18),
                                  QStringLiteral("单/双色"));
    rbXuanCai =
        Make<QRadioButton>(grpLedType, "rbXuanCai", QRect(96, 14, 60, 18), QStringLiteral("炫彩"));
    // Both starting checks run before connectHandlers, so they reach no handler.
    rbPuTong->setChecked(true);

    grpInterfaceType = Make<SmallGroupBox>(this, "grpInterfaceType", QRect(422, 186, 173, 33),
                                           QStringLiteral("接口类型"));
    rb08 = Make<QRadioButton>(grpInterfaceType, "rb08", QRect(10, 14, 72, 18),
                              QStringLiteral("08接口"));
    rb75 = Make<QRadioButton>(grpInterfaceType, "rb75", QRect(96, 14, 72, 18),
                              QStringLiteral("75接口"));
    rb08->setChecked(true);
}

void ShowTextGroup::makePageStyleGroup() {
    grpSetPageStyle = Make<QGroupBox>(this, "grpSetPageStyle", QRect(8, 226, 229, 87),
                                      QStringLiteral("换页模式"));
    // The longest mode fits whole at the window's original 11 px, not at 12.
    cbbLineNo = MakeEditableBox(grpSetPageStyle, "cbbLineNo", QRect(2, 22, 60, 22), LineNoItems());
    cbbLineNo->setFont(UiFont(11));
    cbbPageStyle =
        MakeEditableBox(grpSetPageStyle, "cbbPageStyle", QRect(63, 22, 164, 22), PageStyleItems());
    cbbPageStyle->setFont(UiFont(11));
    // Every mode shows in the open list without scrolling.
    cbbPageStyle->setMaxVisibleItems(cbbPageStyle->count());
    // Should a typed text outgrow the box, the start stays in view, where the mode code is.
    const auto showStart = [this] { cbbPageStyle->lineEdit()->setCursorPosition(0); };
    connect(cbbPageStyle, &QComboBox::currentIndexChanged, this, showStart);
    // Called once for the starting text, since currentIndexChanged only reports later changes.
    showStart();
    btnSetAdvPageStyle = Make<QPushButton>(grpSetPageStyle, "btnSetAdvPageStyle",
                                           QRect(6, 52, 106, 28), QStringLiteral("广告换页"));
    // Kept with the button but not shown: the window has no hints switched on.
    btnSetAdvPageStyle->setStatusTip(
        QStringLiteral("用此命令须先设置换页模式，再下发广告信息，注意命令先后顺序！"));
    btnSetLinShiPageStyle =
        Make<QPushButton>(grpSetPageStyle, "btnSetLinShiPageStyle", QRect(118, 52, 106, 28),
                          QStringLiteral("临时信息换页"));
}

// The open list of modes is as wide as its longest item, at whatever font the group gets.
void ShowTextGroup::changeEvent(QEvent* event) {
    QGroupBox::changeEvent(event);
    // The base class sees every event first; only a font change goes on to resize the list.
    if (event->type() != QEvent::FontChange)
        return;
    QAbstractItemView* list = cbbPageStyle->view();
    // Example: a widest item of 200 px in a list with a 1 px frame gives a minimum width of 200 +
    // 2 + 4 = 206 px.
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() + 4);
}

void ShowTextGroup::connectHandlers(Notices& notices) {
    // rb75 is wired for clicks here to an empty handler and for toggled below; its rule runs in
    // rb75ValueChanged.
    ConnectClicks(notices, this,
                  {{btnSetAd, &ShowTextGroup::btnSetAdClick},
                   {btnCancelAd, &ShowTextGroup::btnCancelAdClick},
                   {btnLinShiMesg, &ShowTextGroup::btnLinShiMesgClick},
                   {btnLinShiMesg2, &ShowTextGroup::btnLinShiMesg2Click},
                   {btnLinShiMsgNoColor, &ShowTextGroup::btnLinShiMsgNoColorClick},
                   {btnCancelLinShiText, &ShowTextGroup::btnCancelLinShiTextClick},
                   {btnSetAdvPageStyle, &ShowTextGroup::btnSetAdvPageStyleClick},
                   {btnSetLinShiPageStyle, &ShowTextGroup::btnSetLinShiPageStyleClick},
                   {rb75, &ShowTextGroup::rb75Click}});

    // A radio button's handler runs when it becomes selected, by the operator or by a rule.
    connect(rbXuanCai, &QRadioButton::toggled, this, Guarded(notices, [this] {
                // toggled fires for the button that loses the check as well as for the one that
                // gains it; the isChecked test keeps only the gain.
                if (rbXuanCai->isChecked())
                    rbXuanCaiClick();
            }));
    connect(rbPuTong, &QRadioButton::toggled, this, Guarded(notices, [this] {
                if (rbPuTong->isChecked())
                    rbPuTongClick();
            }));
    // Not filtered like the two above: rb75ValueChanged itself returns when rb75 is not checked.
    ConnectGuarded(notices, rb75, &QRadioButton::toggled, this, &ShowTextGroup::rb75ValueChanged);

    // Each swatch has its own handler, and each of them ends in pickColor with that swatch.
    for (const auto& [swatch, handler] :
         {std::pair{lblMultiColor1, &ShowTextGroup::lblMultiColor1Click},
          std::pair{lblSelMultiColor2, &ShowTextGroup::lblSelMultiColor2Click},
          std::pair{lblMultiColor3, &ShowTextGroup::lblMultiColor3Click},
          std::pair{lblMultiColor4, &ShowTextGroup::lblMultiColor4Click}})
        ConnectGuarded(notices, swatch, &ColorSwatch::clicked, this, handler);

    // Connected although cbbPageStyleChange does nothing.
    ConnectGuarded(notices, cbbPageStyle, &QComboBox::currentTextChanged, this,
                   &ShowTextGroup::cbbPageStyleChange);
}

// The per-row widgets in line order; index i is line i + 1 in sendTickedRows.
std::array<ShowTextGroup::RowControls, 4> ShowTextGroup::rows() const {
    return {{{chkLine1, cbbLine1Color, seLine1Time, edtLine1},
             {chkLine2, cbbLine2Color, seLine2Time, edtLine2},
             {chkLine3, cbbLine3Color, seLine3Time, edtLine3},
             {chkLine4, cbbLine4Color, seLine4Time, edtLine4}}};
}

// Same line order as rows() and swatches(); the display-type handlers enable or disable these four
// as a set.
std::array<QComboBox*, 4> ShowTextGroup::colorBoxes() const {
    return {cbbLine1Color, cbbLine2Color, cbbLine3Color, cbbLine4Color};
}

std::array<ColorSwatch*, 4> ShowTextGroup::swatches() const {
    return {lblMultiColor1, lblSelMultiColor2, lblMultiColor3, lblMultiColor4};
}

// One frame per ticked row, in line order.
void ShowTextGroup::sendTickedRows(LineCommand command) {
    // The code depends only on the command, so it is worked out once for all rows.
    const QByteArray code = LineCommandCode(command);
    const auto all = rows();
    // Each ticked row after the first sleeps 20 ms on the thread running the click, so with all
    // four ticked the click holds that thread for 60 ms.
    for (int i = 0; i < int(all.size()); ++i) {
        const RowControls& r = all[i];
        if (!r.tick->isChecked())
            continue;
        // Lines 2 to 4 wait before they go, whether or not an earlier line went out.
        if (i > 0)
            QThread::msleep(20);
        // The widgets are read at send time, disabled or not. A colour box still counts under full
        // colour, and typed colour text that matches no item sends colour code 0.
        const LineRow row{i + 1, r.color->currentText(), r.time->Value(), r.text->text()};
        m_sender.SendCommand(code, LineCommandData(command, row));
    }
    // Checked after the loop; when no row is ticked nothing was sent, and only the hint appears.
    const bool anyTicked = std::any_of(all.begin(), all.end(),
                                       [](const RowControls& r) { return r.tick->isChecked(); });
    if (!anyTicked)
        m_notices.notice(TickLinesText, NoticeText::Hint);
}

void ShowTextGroup::btnSetAdClick() {
    sendTickedRows(LineCommand::SetAd);
}

void ShowTextGroup::btnCancelAdClick() {
    sendTickedRows(LineCommand::CancelAd);
}

void ShowTextGroup::btnLinShiMesgClick() {
    sendTickedRows(LineCommand::LinShiMesg);
}

void ShowTextGroup::btnLinShiMesg2Click() {
    sendTickedRows(LineCommand::LinShiMesg2);
}

void ShowTextGroup::btnLinShiMsgNoColorClick() {
    sendTickedRows(LineCommand::LinShiMsgNoColor);
}

void ShowTextGroup::btnCancelLinShiTextClick() {
    // Sends CancelLinShiTextCode with empty data, whatever rows are ticked.
    m_sender.SendCommand(CancelLinShiTextCode, {});
}

void ShowTextGroup::rbXuanCaiClick() {
    // Full colour: the swatches become clickable and the colour boxes lock, though sendTickedRows
    // still reads the boxes' texts.
    for (QComboBox* box : colorBoxes())
        box->setEnabled(false);
    for (ColorSwatch* swatch : swatches())
        swatch->setEnabled(true);
}

// Single/dual colour also moves the interface back to 08. When rb75 loses the check, its toggled
// handler returns at once, since rb75 is no longer checked.
void ShowTextGroup::rbPuTongClick() {
    for (QComboBox* box : colorBoxes())
        box->setEnabled(true);
    rb08->setChecked(true); // deselects rb75
    for (ColorSwatch* swatch : swatches())
        swatch->setEnabled(false);
}

// The 75 interface drives full-colour panels only.
void ShowTextGroup::rb75ValueChanged() {
    // Acts only when rb75 becomes checked while single/dual colour is on. Checking rbXuanCai then
    // runs rbXuanCaiClick through its toggled connection, before the reminder is shown.
    if (!rb75->isChecked() || !rbPuTong->isChecked())
        return;
    rbXuanCai->setChecked(true);
    m_notices.notice(Interface75Text, NoticeText::Reminder);
}

// Empty: rb75's click is connected to it, but the 75 rule runs from toggled in rb75ValueChanged.
void ShowTextGroup::rb75Click() {}

void ShowTextGroup::pickColor(ColorSwatch* swatch) {
    // The dialog opens at the last colour confirmed on any swatch, black at first, rather than at
    // this swatch's own colour. A cancel changes neither.
    const std::optional<QColor> picked = m_dlgColor.run(m_dlgColorColor);
    if (!picked)
        return;
    // Kept only on confirm, so the next swatch's dialog opens at this colour.
    m_dlgColorColor = *picked;
    swatch->setColor(*picked);
}

void ShowTextGroup::lblMultiColor1Click() {
    pickColor(lblMultiColor1);
}

void ShowTextGroup::lblSelMultiColor2Click() {
    pickColor(lblSelMultiColor2);
}

void ShowTextGroup::lblMultiColor3Click() {
    pickColor(lblMultiColor3);
}

void ShowTextGroup::lblMultiColor4Click() {
    pickColor(lblMultiColor4);
}

void ShowTextGroup::sendPageStyle(const char* code) {
    const std::optional<QByteArray> data =
        PageStyleData(cbbLineNo->currentText(), cbbPageStyle->currentText());
    if (!data) {
        m_notices.notice(PickPageStyleText, NoticeText::Hint);
        return;
    }
    m_sender.SendCommand(code, *data);
}

// The two page-style buttons build the same data from the same boxes and differ only in the
// command code.
void ShowTextGroup::btnSetAdvPageStyleClick() {
    sendPageStyle(AdvPageStyleCode);
}

void ShowTextGroup::btnSetLinShiPageStyleClick() {
    sendPageStyle(LinShiPageStyleCode);
}

// A change of the selection sends nothing: the mode goes out with one of the two buttons.
void ShowTextGroup::cbbPageStyleChange() {}
