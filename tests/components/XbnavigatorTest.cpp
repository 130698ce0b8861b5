// Navigator buttons (layout, glyphs, clicks, enabled states from a real table) and the grid.
#include "components/Xbcustomgrid.h"
#include "components/Xbcustomtable.h"
#include "components/Xbnavigator.h"
#include "platform/ExceptionBox.h"
#include "platform/Exceptions.h"

#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Object names in TXBNavigateBtn order, so index i names the button that Button(TXBNavigateBtn(i))
// returns; the first test checks that the two lookups agree for every index.
const char *const kButtonNames[] = {"nbXBFirst",  "nbXBPrior", "nbXBNext", "nbXBLast",   "nbXBInsert",
                                    "nbXBDelete", "nbXBEdit",  "nbXBPost", "nbXBCancel", "nbXBRefresh"};

TEST(XBNavigator, TenButtonsLeftToRightWithGlyphsAndVisibleSet)
{
    TXBNavigator navigator;
    for (int i = 0; i < kXBNavigateBtnCount; ++i) {
        auto *button = navigator.findChild<QToolButton *>(kButtonNames[i]);
        ASSERT_NE(button, nullptr) << kButtonNames[i];
        EXPECT_EQ(button, navigator.Button(TXBNavigateBtn(i)));
        // Buttons are 20 by 18 and sit side by side from x 0, so index 3 (Last) starts at x 60.
        EXPECT_EQ(button->geometry(), QRect(20 * i, 0, 20, 18)) << kButtonNames[i];
        EXPECT_FALSE(button->icon().isNull()) << kButtonNames[i];
        // Only Prior and Next repeat while held; every other button fires once per click.
        EXPECT_EQ(button->autoRepeat(), i == nbXBPrior || i == nbXBNext) << kButtonNames[i];
    }
    EXPECT_FALSE(XBNavigatorGlyph("dxbn_POST", 0).isNull());
    EXPECT_FALSE(XBNavigatorGlyph("dxbn_POST", 1).isNull());
    // Index 0 and index 1 of one glyph name give different images, and an unknown name gives a
    // null pixmap rather than a fallback.
    EXPECT_NE(XBNavigatorGlyph("dxbn_POST", 0).toImage(), XBNavigatorGlyph("dxbn_POST", 1).toImage());
    EXPECT_NE(XBNavigatorGlyph("dxbn_FIRST", 0).toImage(), XBNavigatorGlyph("dxbn_LAST", 0).toImage());
    EXPECT_TRUE(XBNavigatorGlyph("dxbn_JUMP", 0).isNull());

    TXBButtonSet visible;
    visible.set(nbXBPrior).set(nbXBNext).set(nbXBPost);
    // Hidden buttons leave no gap: the visible ones pack from x 0 in button order, so Prior, Next
    // and Post land at 0, 20 and 40, and the navigator shrinks to 3 × 20 = 60.
    navigator.SetVisibleButtons(visible);
    EXPECT_TRUE(navigator.Button(nbXBFirst)->isHidden());
    EXPECT_EQ(navigator.Button(nbXBPrior)->x(), 0);
    EXPECT_EQ(navigator.Button(nbXBNext)->x(), 20);
    EXPECT_EQ(navigator.Button(nbXBPost)->x(), 40);
    EXPECT_EQ(navigator.width(), 60);

    navigator.SetFlat(true);
    EXPECT_TRUE(navigator.Button(nbXBEdit)->autoRaise());
    // Hints are matched to buttons by position, so a list of two covers First and Prior, and every
    // later button gets an empty tooltip.
    navigator.SetHints({"first", "prior"});
    EXPECT_EQ(navigator.Button(nbXBPrior)->toolTip(), "prior");
    EXPECT_EQ(navigator.Button(nbXBNext)->toolTip(), "");
}

TEST(XBNavigator, PressRaisesOnClickWithTheButtonOnly)
{
    TXBNavigator navigator;
    navigator.show();
    std::vector<TXBNavigateBtn> pressed;
    // No table is bound in this test, so the buttons to be clicked are enabled by hand.
    navigator.Button(nbXBInsert)->setEnabled(true);
    navigator.Button(nbXBRefresh)->setEnabled(true);
    // A click with OnClick unset must neither throw nor record anything.
    QTest::mouseClick(navigator.Button(nbXBInsert), Qt::LeftButton); // no handler yet: nothing
    navigator.OnClick = [&](TXBNavigateBtn b) { pressed.push_back(b); };
    QTest::mouseClick(navigator.findChild<QToolButton *>("nbXBRefresh"), Qt::LeftButton);
    QTest::mouseClick(navigator.findChild<QToolButton *>("nbXBInsert"), Qt::LeftButton);
    EXPECT_EQ(pressed, (std::vector<TXBNavigateBtn>{nbXBRefresh, nbXBInsert}));

    // A failing handler is shown in the exception box and goes no further.
    QStringList shown;
    // For the reporter's lifetime, an exception escaping a click handler is passed to this
    // callback with its message instead of leaving mouseClick.
    platform::ScopedExceptionReporter reporter([&](const QString &message) { shown << message; });
    navigator.OnClick = [](TXBNavigateBtn) { throw platform::Exception("no table"); };
    QTest::mouseClick(navigator.Button(nbXBInsert), Qt::LeftButton);
    EXPECT_EQ(shown, QStringList({"no table"}));
}

// Which buttons are enabled, in button order, as a string of 0 and 1.
std::string EnabledButtons(const TXBNavigator &navigator)
{
    // Character i is the state of Button(TXBNavigateBtn(i)), so the expected strings below read in
    // the column order of the header comment.
    std::string s;
    for (int i = 0; i < kXBNavigateBtnCount; ++i)
        s += navigator.Button(TXBNavigateBtn(i))->isEnabled() ? '1' : '0';
    return s;
}

TEST(XBNavigator, ButtonsFollowTheBoundTablesState)
{
    QTemporaryDir dir;
    TXBCustomTable table;
    // Any question the table asks is answered No without waiting for a user.
    table.SetMessageBox([](const QString &, const QString &, TXBButtons) { return TXBAnswer::No; });
    table.SetPath(dir.path());
    table.SetTableType(ttXBTxt);
    table.CreateTable("t", "a,c,1,0,1");
    TXBNavigator navigator;
    // Binding runs both ways: the table reports its state changes to the navigator, and the
    // navigator acts on the table.
    table.SetNavigator(&navigator);
    navigator.SetXBTable(&table);
    //                                      First Prior Next Last Insert Delete Edit Post Cancel Refresh
    EXPECT_EQ(EnabledButtons(navigator), "0000000000") << "inactive";

    table.SetTableName("t");
    table.SetActive(true);
    EXPECT_EQ(EnabledButtons(navigator), "0000101001") << "empty table";
    // Inserting stands after the last record: back is possible, Edit is not, Post and Cancel are.
    for (const char *value : {"a", "b", "c"}) {
        table.Insert();
        // The first insert into the empty table has no record behind it, so First and Prior stay
        // off; once one record exists the prefix becomes 11. Each insert turns Post and Cancel on
        // and Delete and Edit off.
        EXPECT_EQ(EnabledButtons(navigator), table.RecordsCount() == 0 ? "0000100111" : "1100100111");
        table.SetCurrentRecord(0, value);
        table.PostString();
    }
    EXPECT_EQ(EnabledButtons(navigator), "1100101001") << "at the last record";
    table.GoToRec(1);
    EXPECT_EQ(EnabledButtons(navigator), "1111111001") << "in the middle";
    table.GoToRec(0);
    EXPECT_EQ(EnabledButtons(navigator), "0011101001") << "at the first record";
    // Re-enabling the navigator must restore each button's own state, not switch all ten on.
    navigator.setEnabled(false);
    navigator.setEnabled(true);
    EXPECT_EQ(EnabledButtons(navigator), "0011101001") << "enabled again";

    table.SetActive(false);
    EXPECT_EQ(EnabledButtons(navigator), "0000000000") << "closed";
}

TEST(XBNavigator, TableOutlivesItsNavigator)
{
    QTemporaryDir dir;
    TXBCustomTable table;
    table.SetPath(dir.path());
    table.CreateTable("t", "a,c,1,0,1");
    {
        TXBNavigator navigator;
        table.SetNavigator(&navigator);
    }
    // Destroying a navigator clears the table's pointer to it.
    EXPECT_EQ(table.Navigator(), nullptr);
    table.SetTableName("t");
    table.SetActive(true); // would tell a destroyed navigator
    EXPECT_TRUE(table.Active());
}

TEST(XBCustomGrid, StartsAsTwoByTwoWithFixedCaptionsAndFollowsItsParent)
{
    QWidget parent;
    parent.resize(300, 200);
    auto *grid = new TXBCustomGrid(&parent);
    EXPECT_EQ(grid->columnCount(), 2);
    EXPECT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->columnWidth(0), 15);
    EXPECT_EQ(grid->verticalHeader()->defaultSectionSize(), 15);
    EXPECT_EQ(grid->rowHeight(1), 15);
    // Row 0 and column 0 hold fixed caption items that can be neither edited nor selected; body
    // cells have no item at all.
    EXPECT_FALSE(grid->item(0, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(grid->item(1, 0)->flags() & Qt::ItemIsSelectable);
    EXPECT_EQ(grid->item(1, 1), nullptr); // a plain, editable cell

    parent.show();
    grid->setGeometry(10, 10, 200, 100);
    parent.resize(350, 260);
    QCoreApplication::processEvents();
    // The grid keeps its distance to the parent's right and bottom edges: the parent grows by 50 ×
    // 60, so the grid grows from 200 × 100 to 250 × 160.
    EXPECT_EQ(grid->geometry(), QRect(10, 10, 250, 160));
}

} // namespace
