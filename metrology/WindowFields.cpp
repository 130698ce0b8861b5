/*
 * Backs the window-field interfaces with plain arrays and maps coefficient fields to control names
 * and log source numbers. CoefficientPanelData keeps texts and colours in 3×6 arrays indexed by
 * column and CoefField, with at() checking the bounds. StatusLineData records the last status text
 * and counts every write.
 */
#include "metrology/WindowFields.h"

namespace metrology {

QString CoefFieldName(int column, CoefField field)
{
    // The prefixes repeat for the module half and the experimental half, so field 5 of column 2
    // gives "B_2_test".
    static const char *const prefix[] = {"R0_", "A_", "B_", "R0_", "A_", "B_"};
    const int f = static_cast<int>(field);
    const char *suffix = f < 3 ? "_Q24" : "_test";
    return QString::fromLatin1(prefix[f]) + QString::number(column) + QString::fromLatin1(suffix);
}

std::optional<SourceField> FieldOfSource(int source)
{
    if (source < 1)
        return std::nullopt;
    // The tens digit gives the column and the units digit the 1-based field, so 15 is column 1,
    // TestA. 10 and 37 fail on the row, and 35 fails on the column.
    const int column = source / 10, row = source % 10;
    if (column >= CoefColumnCount || row < 1 || row > CoefFieldCount)
        return std::nullopt;
    return SourceField{column, static_cast<CoefField>(row - 1)};
}

CoefficientPanelData::CoefficientPanelData()
{
    for (auto &column : colours)
        for (int f = 0; f < CoefFieldCount; ++f)
            column[f] = f < 3 ? LogColour::Navy : LogColour::Teal;
}

QString CoefficientPanelData::Text(int column, CoefField field) const
{
    return texts.at(column).at(static_cast<int>(field));
}

void CoefficientPanelData::SetText(int column, CoefField field, const QString &text)
{
    texts.at(column).at(static_cast<int>(field)) = text;
}

LogColour CoefficientPanelData::FontColour(int column, CoefField field) const
{
    return colours.at(column).at(static_cast<int>(field));
}

int CoefficientPanelData::ColumnEdited(int column) const
{
    return column >= 0 && column < CoefColumnCount ? edited[column] : 0;
}

void CoefficientPanelData::SetColumn(int column, const std::array<QString, CoefFieldCount> &t)
{
    texts.at(column) = t;
}

void StatusLineData::ShowStatus(const QString &t, std::optional<LogColour> c)
{
    text = t;
    if (c)
        colour = *c;
    ++writes;
}

} // namespace metrology
