/*
 * Constructs the spin edit with every int value as a valid value.
 */
#include "components/Cspinedit.h"

#include <limits>

TCSpinEdit::TCSpinEdit(QWidget *owner) : QSpinBox(owner)
{
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}
