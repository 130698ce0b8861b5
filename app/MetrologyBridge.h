#pragma once
// What connects the metrology layer to the main window: the coefficient fields, the status line
// and the log panel seen through metrology's narrow interfaces, and the metrology objects the
// window keeps for its whole life (the experimental coefficients, the verification run).
//
// The log's attributes have one owner, the window (SetRichEdit); LogScope hands them to the
// metrology log while a handler runs and takes them back, with the handler's lines, when it
// ends. GUI thread only.
#include "metrology/CoefficientDetermination.h"
#include "metrology/RichLog.h"
#include "metrology/VerificationRun.h"
#include "metrology/WindowFields.h"

#include <QColor>
#include <vector>

class QLineEdit;
class QTextEdit;
class TTEST;

// The eighteen coefficient fields of the window and the columns' edited marks.
class WindowCoefficientPanel : public metrology::CoefficientPanel {
public:
    explicit WindowCoefficientPanel(TTEST &window) : window_(window) {}
    QString Text(int column, metrology::CoefField field) const override;
    void SetText(int column, metrology::CoefField field, const QString &text) override;
    metrology::LogColour FontColour(int column, metrology::CoefField field) const override;
    int ColumnEdited(int column) const override;

private:
    QLineEdit *Field(int column, metrology::CoefField field) const;
    TTEST &window_;
};

class WindowStatusLine : public metrology::StatusLine {
public:
    explicit WindowStatusLine(TTEST &window) : window_(window) {}
    void ShowStatus(const QString &text, std::optional<metrology::LogColour> colour) override;

private:
    TTEST &window_;
};

// Appends lines to the log panel as the window's AddLine does (one paragraph each; the view
// follows the end when it was there), but 64 at a time in one edit block: the panel then lays
// itself out once per block instead of once per line, which is what makes a run with a detail
// line for every point take seconds instead of minutes. A handler's lines form one batch: the
// view is brought to the end once, when the batch ends, not after every block.
class LogPanelSink : public metrology::LogSink {
public:
    static constexpr size_t BlockLines = 64;

    explicit LogPanelSink(QTextEdit &panel) : panel_(panel) {}
    void AppendLine(const metrology::LogLine &line) override;
    void BeginBatch();
    // Inserts what is pending and follows the end if the view was there when the batch began.
    void EndBatch();

private:
    void Insert();
    bool AtEnd() const;

    QTextEdit &panel_;
    std::vector<metrology::LogLine> pending_;
    bool inBatch_ = false;
    bool followEnd_ = false;
};

QColor ToQColor(metrology::LogColour colour);
// The window's four colours; any other colour counts as black.
metrology::LogColour ToLogColour(const QColor &colour);

// The metrology objects of one window.
struct MetrologyBridge {
    explicit MetrologyBridge(TTEST &window);

    WindowCoefficientPanel panel;
    WindowStatusLine status;
    LogPanelSink sink;
    metrology::RichLog log;
    metrology::CoefficientDetermination determination;
    metrology::VerificationRun run;
};
