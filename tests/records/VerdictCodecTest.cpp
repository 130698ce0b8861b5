// The stored form of a verdict model: exact for every point, including points the columns do not
// reproduce, and refusing bytes it did not write.
#include "records/VerdictCodec.h"
#include "RecordSamples.h"
#include "report/Export.h"

#include <gtest/gtest.h>

namespace records::testing
{
namespace
{

TEST(VerdictCodec, FullRunComesBackExactAndSmall)
{
    const report::VerdictModel &m = SampleModel();
    const QByteArray bytes = EncodeVerdictModel(m);
    const std::optional<report::VerdictModel> back = DecodeVerdictModel(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(report::ToJson(*back), report::ToJson(m));
    std::size_t pairPoints = 0;
    for (const report::PairFindings &f : m.pairs)
        pairPoints += f.points.size();
    ASSERT_GT(pairPoints, 10000u);
    // The pair points cost little beside the column points: a twentieth of the JSON export.
    EXPECT_LT(bytes.size() * 20, report::ToJson(m).size());
}

TEST(VerdictCodec, PointsTheColumnsDoNotReproduceAreKeptWhole)
{
    report::VerdictModel m = SampleModel();
    ASSERT_FALSE(m.pairs.empty());
    std::vector<report::PairPoint> &points = m.pairs.front().points;
    ASSERT_GT(points.size(), 10u);
    points[3].d = *points[3].d + 1e-12; // not the difference of the column errors
    points[4].limit = 99;               // not the version's limit
    points[5].tA = 1000.25;             // no column point there
    points[6].d.reset();                // undefined though both errors exist
    points.push_back(points[2]);        // a repeat at the end
    m.Judge();
    const std::optional<report::VerdictModel> back = DecodeVerdictModel(EncodeVerdictModel(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(report::ToJson(*back), report::ToJson(m));
}

TEST(VerdictCodec, ForeignOrDamagedBytesAreRefused)
{
    const QByteArray good = EncodeVerdictModel(SampleModel());
    QByteArray wrongMagic = good;
    wrongMagic[0] = 'X';
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {{"empty", QByteArray()},
                 {"wrong magic", wrongMagic},
                 {"header only", good.left(12)},
                 {"cut in the columns", good.left(good.size() / 3)},
                 {"cut in the last run", good.left(good.size() - 3)},
                 {"JSON", report::ToJson(SampleModel())}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodeVerdictModel(c.bytes));
    }
}

} // namespace
} // namespace records::testing
