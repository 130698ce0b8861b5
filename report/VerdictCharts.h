#pragma once
// The charts of a verification: the absolute error of every column against temperature inside
// the ± limit band of the sensor version, and the difference error of a pair against the
// temperature difference inside its limit curves. Pure description; PaintChart draws them.
#include "report/Chart.h"
#include "report/VerdictModel.h"

namespace report {

ChartSpec AbsoluteErrorChart(const VerdictModel &model);
// For each temperature difference the smallest and the largest difference error judged at it,
// so thousands of pairs read as two curves.
ChartSpec DifferenceErrorChart(const VerdictModel &model, metrology::Pair pair);

// The charts a protocol of this model shows, absolute errors first.
std::vector<ChartSpec> ProtocolCharts(const VerdictModel &model);

// Colour of a column's curve (0..2), the same in every chart.
QColor ColumnColour(int column);

} // namespace report
