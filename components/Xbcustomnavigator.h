#pragma once
// A bar of ten speed buttons for moving through and editing a record-file table. Pressing a
// button only raises OnClick with the button; the application performs the action. The Prior
// and Next buttons repeat while held. GUI thread only.
#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <array>
#include <bitset>
#include <functional>

class QToolButton;

enum TXBNavigateBtn {
    nbXBFirst, nbXBPrior, nbXBNext, nbXBLast, nbXBInsert,
    nbXBDelete, nbXBEdit, nbXBPost, nbXBCancel, nbXBRefresh
};
constexpr int kXBNavigateBtnCount = 10;
using TXBButtonSet = std::bitset<kXBNavigateBtnCount>; // indexed by TXBNavigateBtn

// The two glyph images (0 enabled, 1 disabled) of the bitmap resource named
// "dxbn_" + the button's resource word ("FIRST" .. "REFRESH"); a null pixmap for any other name.
QPixmap XBNavigatorGlyph(const QString &resourceName, int image);
// "FIRST", "PRIOR", ... "REFRESH".
QString XBNavigatorResourceWord(TXBNavigateBtn button);

class TXBCustomNavigator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButtonWidth = 20;
    static constexpr int kButtonHeight = 18;

    explicit TXBCustomNavigator(QWidget *owner = nullptr);

    QToolButton *Button(TXBNavigateBtn button) const { return buttons_[button]; }

    // All ten by default; hidden buttons take no room.
    TXBButtonSet VisibleButtons() const { return visible_; }
    void SetVisibleButtons(TXBButtonSet visible);
    bool Flat() const { return flat_; }
    void SetFlat(bool flat);
    // One hint per button, in button order; missing entries give no hint.
    const QStringList &Hints() const { return hints_; }
    void SetHints(const QStringList &hints);

    // Raised with the pressed button; exceptions from it are shown in the application's
    // exception box and go no further.
    std::function<void(TXBNavigateBtn)> OnClick;

protected:
    virtual void BtnClick(TXBNavigateBtn button);

private:
    void LayOutButtons();

    std::array<QToolButton *, kXBNavigateBtnCount> buttons_{};
    TXBButtonSet visible_;
    bool flat_ = false;
    QStringList hints_;
};
