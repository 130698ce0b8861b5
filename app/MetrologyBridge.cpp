#include "app/MetrologyBridge.h"

#include "app/Main_calorvexq24.h"

#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <QTextCursor>
#include <QTextDocument>
#include <QPlainTextEdit>

using metrology::CoefField;
using metrology::LogColour;

QColor ToQColor(LogColour colour)
{
    switch (colour) {
    case LogColour::Red: return WindowColours::Red;
    case LogColour::Navy: return WindowColours::Navy;
    case LogColour::Teal: return WindowColours::Teal;
    case LogColour::Black: break;
    }
    return WindowColours::Black;
}

LogColour ToLogColour(const QColor &colour)
{
    if (colour == WindowColours::Red)
        return LogColour::Red;
    if (colour == WindowColours::Navy)
        return LogColour::Navy;
    if (colour == WindowColours::Teal)
        return LogColour::Teal;
    return LogColour::Black;
}

QLineEdit *WindowCoefficientPanel::Field(int column, CoefField field) const
{
    return window_.CoefficientField(10 * column + static_cast<int>(field) + 1);
}

QString WindowCoefficientPanel::Text(int column, CoefField field) const
{
    const QLineEdit *f = Field(column, field);
    return f ? f->text() : QString();
}

void WindowCoefficientPanel::SetText(int column, CoefField field, const QString &text)
{
    if (QLineEdit *f = Field(column, field))
        f->setText(text);
}

LogColour WindowCoefficientPanel::FontColour(int column, CoefField field) const
{
    const QLineEdit *f = Field(column, field);
    return f ? ToLogColour(TTEST::FontColor(f)) : LogColour::Black;
}

int WindowCoefficientPanel::ColumnEdited(int column) const
{
    return column >= 0 && column < CalibrationData::ColumnCount ? window_.Data().ColumnEdited[column] : 0;
}

void WindowStatusLine::ShowStatus(const QString &text, std::optional<LogColour> colour)
{
    if (colour)
        window_.SetStatusColor(ToQColor(*colour));
    window_.SetStatusText(text);
}

void LogPanelSink::AppendLine(const metrology::LogLine &line)
{
    pending_.push_back(line);
    if (!inBatch_) {
        BeginBatch();
        EndBatch();
    }
}

LogPanelSink::LogPanelSink(QPlainTextEdit &panel) : panel_(panel)
{
    QScrollBar *bar = panel_.verticalScrollBar();
    // Wherever the view is moved to (by the operator, or by a range that shrank) decides
    // whether it follows the end from then on.
    scrolled_ = QObject::connect(bar, &QScrollBar::valueChanged, bar,
                                 [this, bar](int value) { following_ = value == bar->maximum(); });
    rangeChanged_ = QObject::connect(bar, &QScrollBar::rangeChanged, bar, [this] {
        if (following_)
            ShowEnd();
    });
}

LogPanelSink::~LogPanelSink()
{
    // The panel outlives the sink by a moment while the window is taken down.
    QObject::disconnect(scrolled_);
    QObject::disconnect(rangeChanged_);
}

void LogPanelSink::ShowEnd()
{
    QScrollBar *bar = panel_.verticalScrollBar();
    bar->setValue(bar->maximum());
    following_ = true;
}

void LogPanelSink::BeginBatch() { inBatch_ = true; }

void LogPanelSink::EndBatch()
{
    inBatch_ = false;
    if (pending_.empty())
        return;
    const bool follow = following_; // inserting changes the range, not where the view belongs
    Insert();
    if (follow)
        ShowEnd();
    PaceRepaints();
}

void LogPanelSink::PaceRepaints()
{
    QWidget *view = panel_.viewport();
    if (!view->updatesEnabled())
        return; // a frame is already held back and will be drawn when it is due
    if (!lastFrame_.isValid() || lastFrame_.hasExpired(FrameInterval)) {
        lastFrame_.start();
        return;
    }
    // Turning updates on again repaints the view once, with everything that came meanwhile.
    view->setUpdatesEnabled(false);
    const qint64 wait = std::max<qint64>(0, FrameInterval - lastFrame_.elapsed());
    QTimer::singleShot(int(wait), view, [view] { view->setUpdatesEnabled(true); });
}

void LogPanelSink::Insert()
{
    QTextDocument *doc = panel_.document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // Lines of one colour and size in a row go in as one text, a paragraph separator between
    // them: the same paragraphs in the same formats as line by line, for a fraction of the calls.
    QString run;
    for (size_t first = 0; first < pending_.size();) {
        const metrology::LogLine &line = pending_[first];
        run = line.text;
        size_t next = first + 1;
        for (; next < pending_.size() && pending_[next].colour == line.colour &&
               pending_[next].pointSize == line.pointSize;
             ++next) {
            run += QChar::ParagraphSeparator;
            run += pending_[next].text;
        }
        QTextCharFormat format;
        format.setForeground(ToQColor(line.colour));
        format.setFontPointSize(line.pointSize);
        if (!doc->isEmpty())
            cursor.insertBlock();
        cursor.insertText(run, format);
        first = next;
    }
    cursor.endEditBlock();
    pending_.clear();
}

MetrologyBridge::MetrologyBridge(TTEST &window)
    : panel(window), status(window), sink(*window.Controls().RichEdit1), log(sink, panel),
      determination(log, panel, status), run(log, panel, status)
{
}
