/*
 * Chooses the attributes RichLog writes its next lines with.
 */
#include "metrology/RichLog.h"

namespace metrology {

void RichLog::SetRichEdit(int column, int mode, int small, int source)
{
    // Mode 1 adds column 0's flag, so an edit of column A also marks this column red.
    const int edited = mode == 1 ? panel_.ColumnEdited(column) + panel_.ColumnEdited(0) : panel_.ColumnEdited(column);
    current_.colour = edited > 0 ? LogColour::Red : LogColour::Black;
    current_.pointSize = small != 0 ? SmallPointSize : NormalPointSize;
    // A field colour replaces only the colour and keeps the size; source 255 also drops a small
    // size.
    if (const auto named = FieldOfSource(source))
        current_.colour = panel_.FontColour(named->column, named->field);
    else if (source == 255)
        current_ = LogAttributes{};
}

} // namespace metrology
