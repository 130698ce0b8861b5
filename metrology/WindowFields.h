#pragma once
// What metrology reads from and writes to the main window, as narrow interfaces: the eighteen
// coefficient fields with their font colours and the columns' edited marks, and the status line.
// The window implements them over its controls; tests and benchmarks use CoefficientPanelData.
// All calls happen on the GUI thread.
#include <QString>
#include <array>
#include <optional>

namespace metrology {

// Colours the log and the coefficient fields use.
enum class LogColour { Black, Red, Navy, Teal };

// The six fields of a coefficient column, in the order of SetRichEdit's sources 1..6.
enum class CoefField { ModuleR0, ModuleA, ModuleB, TestR0, TestA, TestB };
inline constexpr int CoefFieldCount = 6;
inline constexpr int CoefColumnCount = 3;

// Object name of a coefficient field in the main window: "R0_0_Q24", "B_2_test", ...
QString CoefFieldName(int column, CoefField field);

// A coefficient field as a log source names it: 1..6 are the six fields of column 0 in the
// order of CoefField, 11..16 those of column 1, 21..26 those of column 2.
struct SourceField {
    int column;
    CoefField field;
};
// The field `source` names; nothing for any other number (0, 7..10, 255, negatives, ...).
std::optional<SourceField> FieldOfSource(int source);

class CoefficientPanel {
public:
    virtual ~CoefficientPanel() = default;
    virtual QString Text(int column, CoefField field) const = 0;
    virtual void SetText(int column, CoefField field, const QString &text) = 0;
    virtual LogColour FontColour(int column, CoefField field) const = 0;
    // ColumnEdited of Part "calibration data": 0 or 1; 0 for a column outside 0..2.
    virtual int ColumnEdited(int column) const = 0;
};

class StatusLine {
public:
    virtual ~StatusLine() = default;
    // Sets the whole text; the colour is left as it is when none is given.
    virtual void ShowStatus(const QString &text, std::optional<LogColour> colour) = 0;
};

// Plain-data panel: empty fields, navy module and teal experimental colours, nothing edited.
class CoefficientPanelData : public CoefficientPanel {
public:
    CoefficientPanelData();
    QString Text(int column, CoefField field) const override;
    void SetText(int column, CoefField field, const QString &text) override;
    LogColour FontColour(int column, CoefField field) const override;
    int ColumnEdited(int column) const override;

    // Fills a column's six fields: module R0, A, B, experimental R0, A, B.
    void SetColumn(int column, const std::array<QString, CoefFieldCount> &texts);

    std::array<std::array<QString, CoefFieldCount>, CoefColumnCount> texts;
    std::array<std::array<LogColour, CoefFieldCount>, CoefColumnCount> colours;
    std::array<int, CoefColumnCount> edited{};
};

class StatusLineData : public StatusLine {
public:
    void ShowStatus(const QString &text, std::optional<LogColour> colour) override;
    QString text;
    LogColour colour = LogColour::Black;
    int writes = 0;
};

} // namespace metrology
