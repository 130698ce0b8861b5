// The expert page's manual check ("Рассчитать погрешности для введенных температур").
#include "app/Main_calorvexq24.h"
#include "platform/Conversions.h"
#include "platform/ExceptionBox.h"

#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace
{

const QString NominalR0 = QStringLiteral("1000,0000");
const QString NominalA = QStringLiteral("3,970000E-3");
const QString NominalB = QStringLiteral("-5,775000E-7");

class ManualCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        w = std::make_unique<TTEST>(nullptr, dir.path());
        w->show();
        // The operator's way to the check: results page, then "Эксперт".
        QTest::mouseClick(w->Controls().SpeedButton11, Qt::LeftButton);
        QTest::mouseClick(w->Controls().ExpertMode, Qt::LeftButton);
        ASSERT_TRUE(w->Controls().BitBtn1->isVisible());
        // Every result field starts with a mark, so a field the check leaves alone shows it.
        for (const char *prefix : {"dRtest_", "Ttestout_", "Abs_pogr_"})
            for (int c = 0; c < 3; ++c)
                Field(prefix, c)->setText(QStringLiteral("mark"));
    }
    QLineEdit *Field(const char *prefix, int column)
    {
        return w->findChild<QLineEdit *>(QString::fromLatin1(prefix) + QString::number(column));
    }
    // Module R0, A, B, experimental R0, A, B of a column.
    void SetColumn(int column, const std::array<QString, 6> &texts)
    {
        for (int row = 1; row <= 6; ++row)
            w->CoefficientField(10 * column + row)->setText(texts[row - 1]);
    }
    void Check() { QTest::mouseClick(w->Controls().BitBtn1, Qt::LeftButton); }
    QStringList Results(int column)
    {
        return {Field("dRtest_", column)->text(), Field("Ttestout_", column)->text(),
                Field("Abs_pogr_", column)->text()};
    }

    QTemporaryDir dir;
    std::unique_ptr<TTEST> w;
    QStringList box;
    platform::ScopedExceptionReporter capture{[this](const QString &m) { box << m; }};
};

TEST_F(ManualCheckTest, IdenticalSetsShowTheNominalResistanceAndNoError)
{
    SetColumn(0, {NominalR0, NominalA, NominalB, NominalR0, NominalA, NominalB});
    SetColumn(2, {NominalR0, NominalA, NominalB, NominalR0, NominalA, NominalB});
    w->Controls().Ttest_in_0->setText(QStringLiteral("100,0"));
    w->Controls().Ttest_in_2->setText(QStringLiteral("-20,0"));
    Check();
    EXPECT_EQ(Results(0), (QStringList{"1391,2250", "100,000", "0,000"}));
    EXPECT_EQ(Results(2), (QStringList{"920,3690", "-20,000", "0,000"}));
    EXPECT_EQ(Results(1), (QStringList{"mark", "mark", "mark"}))
        << "a column without coefficients is left alone";
    EXPECT_TRUE(box.isEmpty());
    EXPECT_TRUE(w->Controls().RichEdit1->document()->isEmpty()) << "the check writes nothing to the log";
}

// The module set gives R, the experimental set the temperature: an experimental R0 below the
// module's makes the same resistance read warmer, so the error t - t' is negative.
TEST_F(ManualCheckTest, ErrorIsTheCheckTemperatureMinusWhatTheExperimentalSetMakesOfR)
{
    SetColumn(1, {NominalR0, NominalA, NominalB, QStringLiteral("999,9000"), NominalA, NominalB});
    w->Controls().Ttest_in_1->setText(QStringLiteral("100,0"));
    Check();

    const long double A = 3.97e-3L, B = -5.775e-7L, R = 1391.225L, R0 = 999.9L;
    const long double tCalc = (std::sqrt(A * A - 4 * B * (1 - R / R0)) - A) / (2 * B);
    EXPECT_EQ(Results(1), (QStringList{"1391,2250", platform::FloatToStrFixed(double(tCalc), 3),
                                       platform::FloatToStrFixed(double(100 - tCalc), 3)}));
    EXPECT_LT(100 - tCalc, -0.02L);
}

TEST_F(ManualCheckTest, ColumnWithOnlyModuleCoefficientsShowsOnlyTheResistance)
{
    SetColumn(0, {NominalR0, NominalA, NominalB, "", "", ""});
    w->Controls().Ttest_in_0->setText(QStringLiteral("100,0"));
    Check();
    EXPECT_EQ(Results(0), (QStringList{"1391,2250", "mark", "mark"}));
}

TEST_F(ManualCheckTest, TextThatIsNoNumberStopsTheCheckAfterTheColumnsBeforeIt)
{
    for (int c = 0; c < 3; ++c)
        SetColumn(c, {NominalR0, NominalA, NominalB, NominalR0, NominalA, NominalB});
    w->Controls().Ttest_in_0->setText(QStringLiteral("0,0"));
    w->Controls().Ttest_in_1->setText(QStringLiteral("сто"));
    Check();
    ASSERT_EQ(box.size(), 1);
    EXPECT_TRUE(box[0].contains(QStringLiteral("сто"))) << box[0].toStdString();
    EXPECT_EQ(Results(0), (QStringList{"1000,0000", "0,000", "0,000"}));
    EXPECT_EQ(Results(1), (QStringList{"mark", "mark", "mark"}));
    EXPECT_EQ(Results(2), (QStringList{"mark", "mark", "mark"}));
    EXPECT_TRUE(w->Controls().RichEdit1->document()->isEmpty());

    // A bad coefficient stops the check the same way, before its column shows anything.
    box.clear();
    w->Controls().Ttest_in_1->setText(QStringLiteral("0,0"));
    w->CoefficientField(25)->setText(QStringLiteral("3,97E-3x")); // A_2_test
    Check();
    ASSERT_EQ(box.size(), 1);
    EXPECT_EQ(Results(1), (QStringList{"1000,0000", "0,000", "0,000"}));
    EXPECT_EQ(Results(2), (QStringList{"mark", "mark", "mark"}));
}

} // namespace
