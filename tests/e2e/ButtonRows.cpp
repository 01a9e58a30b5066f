/*
 * Describes every command button as a test row and turns a board's state into comparable text.
 * ButtonRows() builds each row through a local lambda that decodes UTF-8 literals. A row's decoded
 * lines are compared with the board's event texts, and its state lines with FactsOf() on the same
 * board. Perform() replays a row's setup steps through the WindowFixture before its button is
 * pressed.
 */
#include "ButtonRows.h"

#include "protocol/Names.h"

#include <QLineEdit>
#include <QTest>

namespace {

// Quoting makes empty text show as "" and keeps leading or trailing spaces visible.
QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Each literal is decoded as UTF-8, in order, because the rows hold Chinese text.
QStringList utf8(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts)
        out << QString::fromUtf8(t);
    return out;
}

} // namespace

QStringList FactsOf(const vboard::BoardState& s) {
    using protocol::ColourName;
    QStringList out;
    for (int n = 1; n <= vboard::BoardState::Lines; ++n) {
        const vboard::LineState& l = s.line(n);
        const QString line = QStringLiteral("line %1 ").arg(n);
        // The adSet flag decides, not the text, so an advertisement with empty text still shows.
        if (l.adSet)
            out << line + QStringLiteral("ad: ") + ColourName(l.adColour) + QLatin1Char(' ') +
                       quoted(l.adText);
        // tempCode is printed through HexByte, as in "temp 26", and a zero tempColour prints "no
        // colour".
        if (l.hasTemp())
            out << line + QStringLiteral("temp ") + protocol::HexByte(l.tempCode) +
                       QStringLiteral(": %1 s, ").arg(l.tempSeconds) +
                       (l.tempColour ? ColourName(l.tempColour) : QStringLiteral("no colour")) +
                       QLatin1Char(' ') + quoted(l.tempText);
        if (l.adTransition >= 0)
            out << line + QStringLiteral("ad transition %1").arg(l.adTransition);
        if (l.tempTransition >= 0)
            out << line + QStringLiteral("temp transition %1").arg(l.tempTransition);
    }
    if (s.clock.set)
        out << QStringLiteral("clock ") +
                   s.clock.value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (s.clock.line >= 0)
        out << QStringLiteral("clock shown on line %1, ").arg(s.clock.line) +
                   ColourName(s.clock.colour);
    // Any light other than Green prints as red.
    if (s.light != vboard::Light::None)
        out << (s.light == vboard::Light::Green ? QStringLiteral("light green")
                                                : QStringLiteral("light red"));
    if (s.drive != vboard::Drive::Unset)
        out << (s.drive == vboard::Drive::ConstantCurrent
                    ? QStringLiteral("drive constant current")
                    : QStringLiteral("drive constant voltage"));
    if (s.volume >= 0)
        out << QStringLiteral("volume %1").arg(s.volume);
    // Any other voice way adds no fact.
    if (s.voice.way == vboard::VoiceState::Way::Phrase)
        out << QStringLiteral("voice: plate ") + quoted(s.voice.plate) +
                   QStringLiteral(", phrase %1").arg(s.voice.phrase);
    if (s.voice.way == vboard::VoiceState::Way::Codes)
        out << QStringLiteral("voice: codes ") + protocol::SpacedHex(s.voice.codes);
    // Counters are shown only when positive, so one press of the query button gives "clock
    // queries: 1".
    if (s.counters.versionQueries > 0)
        out << QStringLiteral("version queries: %1").arg(s.counters.versionQueries);
    if (s.counters.clockQueries > 0)
        out << QStringLiteral("clock queries: %1").arg(s.counters.clockQueries);
    if (s.downloadMode)
        out << QStringLiteral("download mode");
    return out;
}

// An empty text means press the control, and any text means type it into a QLineEdit, replacing
// its contents. A failing QVERIFY2 returns only from Perform, so callers must check
// QTest::currentTestFailed() afterwards.
void Perform(BoardRig& rig, const Steps& steps) {
    for (const Step& step : steps) {
        if (step.text.isEmpty()) {
            rig.tool().click(step.name.constData());
            continue;
        }
        auto* edit = rig.tool().find<QLineEdit>(step.name.constData());
        QVERIFY2(edit, step.name.constData());
        edit->setText(step.text);
    }
}

QList<ButtonRow> ButtonRows() {
    QList<ButtonRow> rows;
    // Fields are filled in ButtonRow's declaration order: tag, before, button, decoded, state.
    auto row = [&rows](const char* tag, Steps before, const char* button,
                       std::initializer_list<const char*> decoded,
                       std::initializer_list<const char*> state) {
        rows.append({QString::fromUtf8(tag), std::move(before), QByteArray(button), utf8(decoded),
                     utf8(state)});
    };
    // Rows that cancel or restore advertisements press this first, so the board has something to
    // change.
    const Step setAd{"btnSetAd", {}};

    row("设置广告", {}, "btnSetAd",
        {R"(25 advertisement: line 1, red, "欢迎光临")",
         R"(25 advertisement: line 2, red, "车牌识别")",
         R"(25 advertisement: line 3, red, "一车一杆")",
         R"(25 advertisement: line 4, red, "减速慢行")"},
        {R"(line 1 ad: red "欢迎光临")", R"(line 2 ad: red "车牌识别")",
         R"(line 3 ad: red "一车一杆")", R"(line 4 ad: red "减速慢行")"});
    // Cancelling leaves nothing that differs from a fresh board, so the expected state is empty.
    row("取消广告", {setAd}, "btnCancelAd",
        {"25 cancel advertisement: line 1 (red)", "25 cancel advertisement: line 2 (red)",
         "25 cancel advertisement: line 3 (red)", "25 cancel advertisement: line 4 (red)"},
        {});
    row("临时信息", {}, "btnLinShiMesg",
        {R"(26 temporary: line 1, 2 s, red, "欢迎光临")",
         R"(26 temporary: line 2, 2 s, red, "车牌识别")",
         R"(26 temporary: line 3, 2 s, red, "一车一杆")",
         R"(26 temporary: line 4, 2 s, red, "减速慢行")"},
        {R"(line 1 temp 26: 2 s, red "欢迎光临")", R"(line 2 temp 26: 2 s, red "车牌识别")",
         R"(line 3 temp 26: 2 s, red "一车一杆")", R"(line 4 temp 26: 2 s, red "减速慢行")"});
    row("临时信息(时限)", {}, "btnLinShiMesg2",
        {R"(27 temporary, time-limited: line 1, 2 s, red, "欢迎光临")",
         R"(27 temporary, time-limited: line 2, 2 s, red, "车牌识别")",
         R"(27 temporary, time-limited: line 3, 2 s, red, "一车一杆")",
         R"(27 temporary, time-limited: line 4, 2 s, red, "减速慢行")"},
        {R"(line 1 temp 27: 2 s, red "欢迎光临")", R"(line 2 temp 27: 2 s, red "车牌识别")",
         R"(line 3 temp 27: 2 s, red "一车一杆")", R"(line 4 temp 27: 2 s, red "减速慢行")"});
    row("临时信息(不带颜色)", {}, "btnLinShiMsgNoColor",
        {R"(20 temporary, no colour: line 1, 2 s, "欢迎光临")",
         R"(20 temporary, no colour: line 2, 2 s, "车牌识别")",
         R"(20 temporary, no colour: line 3, 2 s, "一车一杆")",
         R"(20 temporary, no colour: line 4, 2 s, "减速慢行")"},
        {R"(line 1 temp 20: 2 s, no colour "欢迎光临")",
         R"(line 2 temp 20: 2 s, no colour "车牌识别")",
         R"(line 3 temp 20: 2 s, no colour "一车一杆")",
         R"(line 4 temp 20: 2 s, no colour "减速慢行")"});
    // Temporary messages and then advertisements are set, so after the cancel only the four
    // advertisement facts remain.
    row("取消临时信息", {{"btnLinShiMesg", {}}, setAd}, "btnCancelLinShiText",
        {"21 cancel temporary messages"},
        {R"(line 1 ad: red "欢迎光临")", R"(line 2 ad: red "车牌识别")",
         R"(line 3 ad: red "一车一杆")", R"(line 4 ad: red "减速慢行")"});
    row("广告换页", {}, "btnSetAdvPageStyle",
        {"51 advertisement transition: line 1, 0x00 从右往左滚动模式"}, {"line 1 ad transition 0"});
    row("临时信息换页", {}, "btnSetLinShiPageStyle",
        {"52 temporary transition: line 1, 0x00 从右往左滚动模式"}, {"line 1 temp transition 0"});
    // This expects the caller to fix the window's clock at 2024-02-29 23:59:58.
    row("更新时间", {}, "btnSetTime", {"10 set clock 2024-02-29 23:59:58"},
        {"clock 2024-02-29 23:59:58"});
    row("查询时间", {}, "btnShowTime", {"07 query clock"}, {"clock queries: 1"});
    row("设置", {}, "btnSetTimeMode", {"F6 clock display: line 1, red"},
        {"clock shown on line 1, red"});
    // The opposite light is pressed first, so the button under test visibly changes the state.
    row("亮绿灯", {{"btnRledOn", {}}}, "btnGledOn", {"12 light green"}, {"light green"});
    row("亮红灯", {{"btnGledOn", {}}}, "btnRledOn", {"12 light red"}, {"light red"});
    row("查询版本", {}, "btnShowInfo", {"01 query version"}, {"version queries: 1"});
    row("设置音量", {}, "btnSetVol", {"F0 volume 10"}, {"volume 10"});
    row("恒流", {}, "rbGongYin", {"F5 drive mode constant current"}, {"drive constant current"});
    row("恒压", {}, "rbGongYang", {"F5 drive mode constant voltage"}, {"drive constant voltage"});
    // Constant current is chosen first, so the switch back to constant voltage is actually sent.
    row("恒压 after 恒流", {{"rbGongYin", {}}}, "rbGongYang", {"F5 drive mode constant voltage"},
        {"drive constant voltage"});
    row("播放 提示音", {}, "btnPlayVoice", {R"(22 voice: plate "粤B12345", phrase 1 欢迎光临)"},
        {R"(voice: plate "粤B12345", phrase 1)"});
    // The radio buttons rb2 and rb3 change which voice frame the same button sends, as the decoded
    // lines show.
    row("播放 自定义指令", {{"rb2", {}}}, "btnPlayVoice", {"22 voice: code 1"},
        {"voice: codes 01"});
    row("播放 多条连续", {{"rb3", {}}}, "btnPlayVoice", {"22 voice: codes 1 to 10"},
        {"voice: codes 01 02 03 04 05 06 07 08 09 0A"});
    row("16进制发送", {}, "btnSendSelfData", {"AA command AA, no data"}, {});
    row("字符串发送", {}, "btnSendSelfStr", {"AA command AA, no data"}, {});
    // The data box starts empty: typed data shows the two ways apart.
    row("16进制发送 typed", {{"edtSelfData", QStringLiteral("0102AB")}}, "btnSendSelfData",
        {"AA command AA: 01 02 AB"}, {});
    row("字符串发送 typed", {{"edtSelfData", QStringLiteral("车位")}}, "btnSendSelfStr",
        {R"(AA command AA: B3 B5 CE BB "车位")"}, {});
    return rows;
}
