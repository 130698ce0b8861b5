#include "app/MetrologyBridge.h"

#include "app/Main_calorvexq24.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>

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
    frameDue_.setSingleShot(true);
    QObject::connect(&frameDue_, &QTimer::timeout, &frameDue_, [this] { DrawHeldFrame(); });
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
    // While a frame is held back nobody sees the view: its scroll range, and with it the layout
    // of the last page of lines, is brought up to date once when the frame is drawn, not after
    // every batch.
    if (FrameHeldBack()) {
        const QSignalBlocker quiet(panel_.document()->documentLayout());
        Insert();
        return;
    }
    Insert();
    if (follow)
        ShowEnd();
    PaceRepaints();
}

bool LogPanelSink::FrameHeldBack() const { return frameDue_.isActive(); }

void LogPanelSink::PaceRepaints()
{
    if (!lastFrame_.isValid() || lastFrame_.hasExpired(FrameInterval)) {
        lastFrame_.start();
        return;
    }
    panel_.viewport()->setUpdatesEnabled(false);
    frameDue_.start(int(std::max<qint64>(0, FrameInterval - lastFrame_.elapsed())));
}

void LogPanelSink::DrawHeldFrame()
{
    // The size change the document's layout did not report sets the scroll range now (the view
    // moves to the end if it follows it), and turning updates on again repaints the view once,
    // with everything that came meanwhile.
    QAbstractTextDocumentLayout *layout = panel_.document()->documentLayout();
    emit layout->documentSizeChanged(layout->documentSize());
    panel_.viewport()->setUpdatesEnabled(true);
}

void LogPanelSink::Insert()
{
    QTextDocument *doc = panel_.document();
    QTextCursor cursor(doc);
    // Inside the edit block the cursor's move lays nothing out.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    // Lines of one colour and size in a row go in as one text, a paragraph separator between
    // them: the same paragraphs in the same formats as line by line, for a fraction of the calls.
    for (size_t first = 0; first < pending_.size();) {
        const metrology::LogLine &line = pending_[first];
        size_t next = first + 1;
        qsizetype length = line.text.size();
        for (; next < pending_.size() && pending_[next].colour == line.colour &&
               pending_[next].pointSize == line.pointSize;
             ++next)
            length += 1 + pending_[next].text.size();
        run_.clear();
        run_.reserve(length);
        run_ += line.text;
        for (size_t i = first + 1; i < next; ++i) {
            run_ += QChar::ParagraphSeparator;
            run_ += pending_[i].text;
        }
        if (!doc->isEmpty())
            cursor.insertBlock();
        cursor.insertText(run_, Format(line));
        first = next;
    }
    cursor.endEditBlock();
    pending_.clear();
}

const QTextCharFormat &LogPanelSink::Format(const metrology::LogLine &line)
{
    for (const auto &[colour, pointSize, format] : formats_)
        if (colour == line.colour && pointSize == line.pointSize)
            return format;
    QTextCharFormat format;
    format.setForeground(ToQColor(line.colour));
    format.setFontPointSize(line.pointSize);
    return std::get<2>(formats_.emplace_back(line.colour, line.pointSize, format));
}

MetrologyBridge::MetrologyBridge(TTEST &window)
    : panel(window), status(window), sink(*window.Controls().RichEdit1), log(sink, panel),
      determination(log, panel, status), run(log, panel, status)
{
}
