#pragma once
// Widths that follow the font. A number field is exactly as wide as the longest text it has to
// show, a combo box at least as wide as its longest entry and its typed text; both are computed
// from the widget's own font and style, so nothing is cut at a larger desktop font or a higher
// scale factor. Call again after a font change. All widths in device-independent pixels.
// GUI thread only.
#include <QString>

class QComboBox;
class QLineEdit;

namespace windowlayout {

// The width a line edit needs to show `text` whole, frame and text margins included.
int LineEditWidthFor(const QLineEdit &edit, const QString &text);
// The width a combo box needs to show `text` whole in its edit field, arrow included.
int ComboWidthFor(const QComboBox &box, const QString &text);

// Fixes the field's width to the width `sample` needs: the widest text the field shows.
void FitLineEdit(QLineEdit &edit, const QString &sample);
// Sets the box's minimum width to its longest entry or its current text, whichever is longer.
void FitCombo(QComboBox &box);
// FitCombo now and again whenever the entries or the typed text change.
void KeepComboFitted(QComboBox &box);

// Number samples in the locale's form: `integer` digits, the decimal separator, `decimals`
// digits, with a leading minus when `negative`.
QString NumberSample(int integer, int decimals, bool negative);

} // namespace windowlayout
