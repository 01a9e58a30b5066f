/*
 * Declares the display-settings group. Its widgets are public pointers filled by the make helpers
 * the constructor calls, and its handlers are public too. RowControls and the three array
 * accessors hand the send and toggle code each line's widgets in line order. The sender, notices
 * and colour dialog are held by reference, and m_dlgColorColor carries the colour the dialog opens
 * at from one swatch click to the next.
 */
#pragma once

#include "display/LineData.h"

#include <QColor>
#include <QGroupBox>

#include <array>

class ColorDialog;
class ColorSwatch;
class CommandSender;
class Notices;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class SpinEdit;

// "显示设置": the four line rows, display type and interface, page transition modes.
class ShowTextGroup : public QGroupBox {
    Q_OBJECT

public:
    ShowTextGroup(CommandSender& sender, Notices& notices, ColorDialog& dlgColor,
                  QWidget* parent = nullptr);

    // Four of each kind, one per line row; a member ending in 1 belongs to row 1, and so on, all
    // set in makeLineRows.
    QLabel *lblLine1, *lblLine2, *lblLine3, *lblLine4;
    QLineEdit *edtLine1, *edtLine2, *edtLine3, *edtLine4;
    QLabel *lblLine1Color, *lblLine2Color, *lblLin3Color, *lblLine4Color;
    QComboBox *cbbLine1Color, *cbbLine2Color, *cbbLine3Color, *cbbLine4Color;
    QLabel *lblLine1Show, *lblLine2Show, *lblLine3Show, *lblLine4Show;
    SpinEdit *seLine1Time, *seLine2Time, *seLine3Time, *seLine4Time;
    QLabel *lblLine1Time, *lblLine2Time, *lblLine3Time, *lblLine4Time;
    QCheckBox *chkLine1, *chkLine2, *chkLine3, *chkLine4;
    // Enabled only while full colour is checked; clicking one opens the colour dialog for that
    // row.
    ColorSwatch *lblMultiColor1, *lblSelMultiColor2, *lblMultiColor3, *lblMultiColor4;

    QPushButton* btnSetAd;
    QPushButton* btnLinShiMesg;
    QPushButton* btnLinShiMsgNoColor;
    QPushButton* btnCancelAd;
    QPushButton* btnLinShiMesg2;
    QPushButton* btnCancelLinShiText;

    QGroupBox* grpLedType;
    QRadioButton* rbPuTong;
    QRadioButton* rbXuanCai;
    QGroupBox* grpInterfaceType;
    QRadioButton* rb08;
    QRadioButton* rb75;

    QGroupBox* grpSetPageStyle;
    QComboBox* cbbLineNo;
    QComboBox* cbbPageStyle;
    QPushButton* btnSetAdvPageStyle;
    QPushButton* btnSetLinShiPageStyle;

    // The first five each call sendTickedRows with their own LineCommand; the sixth sends a cancel
    // with no data.
    void btnSetAdClick();
    void btnCancelAdClick();
    void btnLinShiMesgClick();
    void btnLinShiMesg2Click();
    void btnLinShiMsgNoColorClick();
    void btnCancelLinShiTextClick();

    // Run from toggled when their button becomes checked, so they also run when a rule checks one
    // rather than the operator.
    void rbXuanCaiClick();
    void rbPuTongClick();
    void rb75ValueChanged();
    void rb75Click();
    void lblMultiColor1Click();
    void lblSelMultiColor2Click();
    void lblMultiColor3Click();
    void lblMultiColor4Click();

    void btnSetAdvPageStyleClick();
    void btnSetLinShiPageStyleClick();
    void cbbPageStyleChange();

protected:
    void changeEvent(QEvent* event) override;

private:
    // The four widgets sendTickedRows reads from one row to build a LineRow.
    struct RowControls {
        QCheckBox* tick;
        QComboBox* color;
        SpinEdit* time;
        QLineEdit* text;
    };

    void makeLineRows();
    void makeButtons();
    void makeTypeGroups();
    void makePageStyleGroup();
    void connectHandlers(Notices& notices);

    std::array<RowControls, 4> rows() const;
    std::array<QComboBox*, 4> colorBoxes() const;
    std::array<ColorSwatch*, 4> swatches() const;

    void sendTickedRows(LineCommand command);
    void sendPageStyle(const char* code);
    void pickColor(ColorSwatch* swatch);

    // References, so the sender, notices and dialog must outlive the group.
    CommandSender& m_sender;
    Notices& m_notices;
    ColorDialog& m_dlgColor;
    QColor m_dlgColorColor{Qt::black}; // the colour the dialog opens at: the last one confirmed
};
