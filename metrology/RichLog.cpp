#include "metrology/RichLog.h"

namespace metrology {

void RichLog::SetRichEdit(int column, int mode, int small, int source)
{
    const int edited = mode == 1 ? panel_.ColumnEdited(column) + panel_.ColumnEdited(0) : panel_.ColumnEdited(column);
    current_.colour = edited > 0 ? LogColour::Red : LogColour::Black;
    current_.pointSize = small != 0 ? SmallPointSize : NormalPointSize;
    const int column10 = source / 10, field = source % 10 - 1;
    if (source >= 1 && source <= 26 && column10 <= 2 && field >= 0 && field < CoefFieldCount)
        current_.colour = panel_.FontColour(column10, static_cast<CoefField>(field));
    else if (source == 255)
        current_ = LogAttributes{};
}

} // namespace metrology
