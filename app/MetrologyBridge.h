#pragma once
// What connects the metrology layer to the main window: the coefficient fields, the status line
// and the log panel seen through metrology's narrow interfaces, and the metrology objects the
// window keeps for its whole life (the experimental coefficients, the verification run).
//
// The log's attributes have one owner, the metrology log (RichLog): the window's SetRichEdit
// and every report set them there, and every line reaches the panel through the one sink, in
// the order it was written. GUI thread only.
#include "metrology/CoefficientDetermination.h"
#include "metrology/RichLog.h"
#include "metrology/VerificationRun.h"
#include "metrology/WindowFields.h"

#include <QColor>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTextCharFormat>
#include <QTimer>
#include <tuple>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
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

// Appends lines to the log panel, one paragraph each. A handler's lines form one batch that
// reaches the panel in one edit block when the handler ends: a tick of the verification run
// costs one layout pass at most, not one per line, and none while the panel waits for its next
// frame. The panel is a plain-text view whose layout only counts the lines it does not show,
// so appending stays cheap however long the log grows. The view follows the end while it is
// there, also when the panel's range changes later (a long line laid out when it is drawn
// brings the sideways scroll bar, which takes height); an operator who scrolled up to read
// stays where they are. A line written outside a batch is a batch of its own. The panel
// repaints at most 25 times a second while batches arrive.
class LogPanelSink : public metrology::LogSink {
public:
    explicit LogPanelSink(QPlainTextEdit &panel);
    ~LogPanelSink() override;
    LogPanelSink(const LogPanelSink &) = delete;
    LogPanelSink &operator=(const LogPanelSink &) = delete;

    void AppendLine(const metrology::LogLine &line) override;
    void BeginBatch();
    // Inserts what is pending and brings the end into view if the view follows it.
    void EndBatch();

private:
    void Insert();
    const QTextCharFormat &Format(const metrology::LogLine &line);
    void ShowEnd();
    QMetaObject::Connection scrolled_, rangeChanged_;
    // Lets the panel show new lines at most FrameInterval apart: a run's ticks come every few
    // ms, and drawing each of them would cost more than the run itself. Between frames the
    // view is not told of new lines at all (FrameHeldBack); DrawHeldFrame tells it once.
    void PaceRepaints();
    bool FrameHeldBack() const;
    void DrawHeldFrame();
    static constexpr int FrameInterval = 40; // ms, 25 frames a second
    QElapsedTimer lastFrame_;
    QTimer frameDue_;

    QPlainTextEdit &panel_;
    std::vector<metrology::LogLine> pending_;
    QString run_; // lines of one format on their way into the document, kept for its capacity
    std::vector<std::tuple<metrology::LogColour, int, QTextCharFormat>> formats_;
    bool inBatch_ = false;
    bool following_ = true; // the view shows the end and keeps showing it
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
