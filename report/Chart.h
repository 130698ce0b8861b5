#pragma once
// A chart of our own: a description (axes, series, bands) and one painting routine that draws it
// into any rectangle of any QPainter, so the window, the PDF and the printer show the same
// drawing. Sizes inside the chart are in millimetres and points, converted with the painter's
// device resolution, so a chart on paper does not depend on the screen.
//
// Generic on purpose: error curves against temperature with a limit band, or readings against
// time (AxisKind::Time, x in seconds since the epoch, shown in local time) with a threshold band. GUI thread
// (QPainter on widgets); painting into a QImage or QPdfWriter works on any one thread at a time.
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <vector>

class QPainter;

namespace report {

enum class AxisKind {
    Value, // plain numbers
    Time,  // seconds since the epoch, ticks shown as clock times
};

struct ChartAxis {
    QString title;               // e.g. "t"
    QString unit;                // e.g. "°C"; shown after the title
    AxisKind kind = AxisKind::Value;
    // Range shown; when min >= max the range is taken from the data (with a margin).
    double min = 0, max = 0;
    bool includeZero = false;    // an automatic range always shows 0
};

enum class SeriesStyle { Line, Points, LineAndPoints };

struct ChartSeries {
    QString name;                // legend text; empty: not in the legend
    QColor colour = Qt::blue;
    SeriesStyle style = SeriesStyle::Line;
    double widthMm = 0.4;
    bool dashed = false;
    std::vector<QPointF> points; // in axis units; a NaN y breaks the line
};

// A filled area between a lower and an upper curve (a limit band, a threshold band). Both curves
// are sampled at their own x; the area is the polygon lower, then upper reversed.
struct ChartBand {
    QString name;
    QColor colour = QColor(0, 160, 0, 40);
    QColor edgeColour = QColor(0, 140, 0);
    std::vector<QPointF> lower, upper;
};

struct ChartSpec {
    QString title;
    ChartAxis x, y;
    std::vector<ChartBand> bands;   // drawn first, under the series
    std::vector<ChartSeries> series;
    double titlePt = 10, labelPt = 8; // text sizes in points
    bool legend = true;
};

// Draws spec into area (device coordinates of the painter). Leaves the painter's state as found.
void PaintChart(QPainter &painter, const QRectF &area, const ChartSpec &spec);

// The rectangle PaintChart uses for the plot itself (inside the axes), for tests and overlays.
QRectF PlotArea(const QPainter &painter, const QRectF &area, const ChartSpec &spec);

// A widget that shows one chart, redrawn with PaintChart on every paint.
class ChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit ChartWidget(QWidget *parent = nullptr);
    void SetSpec(ChartSpec spec);
    const ChartSpec &Spec() const { return spec_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ChartSpec spec_;
};

} // namespace report
