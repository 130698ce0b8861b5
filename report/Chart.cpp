/*
 * Lays out and paints a chart description into a rectangle of any QPainter and wraps that in a
 * widget. PaintChart derives the axis ranges from the spec or the data, asks MakeLayout for the
 * title, legend and plot rectangles, then draws grid and tick labels, axis titles, bands and
 * series clipped to the plot, and the frame last. Millimetre sizes become device pixels through
 * PxPerMm, so the drawing scales with the device resolution. PlotArea repeats the same range and
 * layout steps without drawing, and LegendHeight both measures and draws the legend so both wrap
 * the same way.
 */
#include "report/Chart.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>

namespace report {

namespace {



// Starts inverted (min +inf, max -inf) so the first finite value sets both; NaN and infinities are
// skipped, and Valid stays false when nothing finite was added.
struct Range {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    void Add(double v)
    {
        if (std::isfinite(v)) {
            min = std::min(min, v);
            max = std::max(max, v);
        }
    }
    bool Valid() const { return min <= max; }
};

// Device pixels per millimetre of the painter's device (96 dpi when it has none).
double PxPerMm(const QPainter &painter)
{
    // A null device or a non-positive dpi falls back to 96; for example 96 dpi gives about 3.78 px
    // per mm and 300 dpi about 11.81.
    const QPaintDevice *device = painter.device();
    const int dpi = device ? device->logicalDpiX() : 96;
    return (dpi > 0 ? dpi : 96) / 25.4;
}

QFont FontOf(const QPainter &painter, double pt, bool bold = false)
{
    // Keeps the painter's font family and only changes size and weight, so the widget's font
    // carries into the chart.
    QFont f = painter.font();
    f.setPointSizeF(pt);
    f.setBold(bold);
    return f;
}

// The shown range of one axis: the given one, or the data's with a margin.
Range AxisRange(const ChartAxis &axis, const ChartSpec &spec, bool isX)
{
    // An explicit range wins only when min < max; equal or inverted bounds fall through to the
    // data.
    if (axis.min < axis.max)
        return {axis.min, axis.max};
    Range r;
    auto add = [&](const QPointF &p) { r.Add(isX ? p.x() : p.y()); };
    for (const ChartSeries &s : spec.series)
        std::for_each(s.points.begin(), s.points.end(), add);
    for (const ChartBand &b : spec.bands) {
        std::for_each(b.lower.begin(), b.lower.end(), add);
        std::for_each(b.upper.begin(), b.upper.end(), add);
    }
    // Zero is added before the margins, so it ends up inside the padded range.
    if (axis.includeZero)
        r.Add(0);
    // No finite data at all gives 0..1, so the mapping always has a nonzero span.
    if (!r.Valid())
        return {0, 1};
    // Flat data is padded by 10% of its magnitude, at least 1: all y at 50 gives 45..55, all at 0
    // gives -1..1.
    if (r.max - r.min < 1e-12) {
        const double pad = std::max(std::fabs(r.min) * 0.1, 1.0);
        return {r.min - pad, r.max + pad};
    }
    if (!isX) { // room above and below the curves; x keeps its data range
        // For example y data 0..100 becomes -5..105.
        const double pad = (r.max - r.min) * 0.05;
        r.min -= pad;
        r.max += pad;
    }
    return r;
}

// A step of 1, 2 or 5 times a power of ten that gives about `wanted` intervals.
double NiceStep(double span, int wanted)
{
    // For span 37 and 6 wanted intervals, raw is about 6.17, magnitude 1, and the first of 1, 2,
    // 5, 10 not below 6.17 is 10, so the step is 10.
    const double raw = span / std::max(wanted, 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * magnitude >= raw)
            return m * magnitude;
    return 10 * magnitude;
}

double NiceTimeStep(double span, int wanted)
{
    // Steps in seconds from one second to one day; for a span of 3600 with 8 wanted, raw is 450
    // and the step becomes 600. Wider raw steps fall back to decimal steps.
    static const double steps[] = {1,    2,    5,    10,    15,    30,    60,    120,   300,
                                   600,  900,  1800, 3600,  7200,  10800, 21600, 43200, 86400};
    const double raw = span / std::max(wanted, 1);
    for (double s : steps)
        if (s >= raw)
            return s;
    return NiceStep(span, wanted);
}

std::vector<double> Ticks(const ChartAxis &axis, const Range &r, int wanted)
{
    const double span = r.max - r.min;
    const double step = axis.kind == AxisKind::Time ? NiceTimeStep(span, wanted) : NiceStep(span, wanted);
    std::vector<double> ticks;
    // Starts at the first multiple of step not below min, with a tolerance of a billionth of a
    // step against rounding; 200 ticks at most. For -5..105 with step 20 the ticks are 0, 20, ...
    // 100.
    for (double v = std::ceil(r.min / step - 1e-9) * step; v <= r.max + step * 1e-9 && ticks.size() < 200; v += step)
        ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    return ticks;
}

QString TickText(const ChartAxis &axis, double v, double step)
{
    if (axis.kind == AxisKind::Time) {
        // Converted in local time; steps of a day or more show day and month, steps under a minute
        // show seconds.
        const QDateTime at = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::llround(v)));
        if (step >= 86400)
            return at.toString(QStringLiteral("dd.MM"));
        return at.toString(step < 60 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    }
    // Decimals follow the step: 0.05 gives 2, 20 would give -1 and is clamped to 0.
    const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
    return QLocale().toString(v, 'f', decimals); // the decimal separator of the rest of the page
}

QString AxisTitle(const ChartAxis &axis)
{
    if (axis.unit.isEmpty())
        return axis.title;
    return axis.title + QStringLiteral(", ") + axis.unit;
}

// Rectangles in the painter's device coordinates; title and legend stay null when absent, which
// PaintChart tests.
struct Layout {
    QRectF plot, legend, title;
    double px = 1; // pixels per mm
};

// Legend entries laid out left to right, wrapping; returns the height used.
struct LegendEntry {
    QString text;
    QColor colour;
    bool band = false;
    bool dashed = false;
};

// Bands come first, then series; unnamed ones are left out, and band entries take the edge colour.
std::vector<LegendEntry> LegendEntries(const ChartSpec &spec)
{
    std::vector<LegendEntry> entries;
    for (const ChartBand &b : spec.bands)
        if (!b.name.isEmpty())
            entries.push_back({b.name, b.edgeColour, true, false});
    for (const ChartSeries &s : spec.series)
        if (!s.name.isEmpty())
            entries.push_back({s.name, s.colour, false, s.dashed});
    return entries;
}

// With draw false only the height is computed and target may be null. An entry wraps when it would
// overflow the width, except the first of a line, so an overlong entry still gets a line of its
// own; the result counts the last line.
double LegendHeight(const QPainter &painter, const ChartSpec &spec, double width, double px, bool draw,
                    QPainter *target, const QPointF &origin)
{
    const std::vector<LegendEntry> entries = LegendEntries(spec);
    if (!spec.legend || entries.empty())
        return 0;
    const QFont font = FontOf(painter, spec.labelPt);
    const QFontMetricsF fm(font, painter.device());
    // Swatch and gap are in millimetres; a line is 1.2 font heights.
    const double swatch = 6 * px, gap = 2 * px, lineH = fm.height() * 1.2;
    double x = 0, y = 0;
    for (const LegendEntry &e : entries) {
        const double w = swatch + gap + fm.horizontalAdvance(e.text) + 4 * px;
        if (x > 0 && x + w > width) {
            x = 0;
            y += lineH;
        }
        if (draw && target) {
            const QPointF at = origin + QPointF(x, y);
            const double mid = at.y() + lineH / 2;
            // Band entries show a small translucent rectangle with an edge, series entries a short
            // line in the series pen style.
            if (e.band) {
                QColor fill = e.colour;
                fill.setAlpha(60);
                target->fillRect(QRectF(at.x(), mid - 1.5 * px, swatch, 3 * px), fill);
                target->setPen(QPen(e.colour, 0.3 * px));
                target->drawRect(QRectF(at.x(), mid - 1.5 * px, swatch, 3 * px));
            } else {
                QPen pen(e.colour, 0.6 * px);
                if (e.dashed)
                    pen.setStyle(Qt::DashLine);
                target->setPen(pen);
                target->drawLine(QPointF(at.x(), mid), QPointF(at.x() + swatch, mid));
            }
            target->setPen(Qt::black);
            target->setFont(font);
            target->drawText(QRectF(at.x() + swatch + gap, at.y(), w, lineH), Qt::AlignLeft | Qt::AlignVCenter, e.text);
        }
        x += w;
    }
    return y + lineH;
}

// Stacks title, legend and plot from the top. The left margin fits the turned y title and the
// widest y tick label, the bottom fits one line of x labels (two with an x title), and the right
// margin half a four-digit label so a label centred on the right edge is not cut.
Layout MakeLayout(const QPainter &painter, const QRectF &area, const ChartSpec &spec, const Range &yRange)
{
    Layout l;
    l.px = PxPerMm(painter);
    const double pad = 1.5 * l.px;
    const QFontMetricsF titleFm(FontOf(painter, spec.titlePt, true), painter.device());
    const QFontMetricsF labelFm(FontOf(painter, spec.labelPt), painter.device());

    double top = area.top() + pad;
    if (!spec.title.isEmpty()) {
        l.title = QRectF(area.left(), top, area.width(), titleFm.height());
        top += titleFm.height() + pad;
    }
    // Measured with the same width the legend rectangle gets, so measuring and drawing wrap at the
    // same entries.
    const double legendH = LegendHeight(painter, spec, area.width() - 2 * pad, l.px, false, nullptr, {});
    if (legendH > 0) {
        l.legend = QRectF(area.left() + pad, top, area.width() - 2 * pad, legendH);
        top += legendH + pad;
    }

    // Left: the y title (turned), the widest tick label; bottom: tick labels and the x title.
    double yLabelWidth = 0;
    // Uses the same y range and 6 wanted ticks as PaintChart, so the labels measured are the ones
    // drawn.
    const std::vector<double> yTicks = Ticks(spec.y, yRange, 6);
    const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : 1;
    for (double v : yTicks)
        yLabelWidth = std::max(yLabelWidth, labelFm.horizontalAdvance(TickText(spec.y, v, yStep)));
    const double left = area.left() + pad + (spec.y.title.isEmpty() ? 0 : labelFm.height() + pad) + yLabelWidth +
                        1.5 * l.px;
    const double bottom = area.bottom() - pad - labelFm.height() * (spec.x.title.isEmpty() ? 1 : 2) - 2 * l.px;
    const double right = area.right() - pad - labelFm.horizontalAdvance(QStringLiteral("0000")) / 2;
    // The plot starts half a label height lower so the top y tick label is not cut by the legend
    // or title.
    l.plot = QRectF(QPointF(left, top + labelFm.height() / 2), QPointF(right, bottom));
    return l;
}

} // namespace

QRectF PlotArea(const QPainter &painter, const QRectF &area, const ChartSpec &spec)
{
    // Repeats PaintChart's y range and layout steps, so the rectangle returned is the one drawn
    // for the same painter, area and spec.
    return MakeLayout(painter, area, spec, AxisRange(spec.y, spec, false)).plot;
}

void PaintChart(QPainter &painter, const QRectF &area, const ChartSpec &spec)
{
    // Every state change below is undone by the matching restore, including on the early return.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const Range xr = AxisRange(spec.x, spec, true);
    const Range yr = AxisRange(spec.y, spec, false);
    const Layout l = MakeLayout(painter, area, spec, yr);
    const QRectF plot = l.plot;
    // An area too small for a plot draws nothing at all, not even the white background.
    if (plot.width() <= 0 || plot.height() <= 0) {
        painter.restore();
        return;
    }
    // Linear mapping with y inverted because device y grows downward; AxisRange never returns a
    // zero span, so the divisions are defined.
    auto map = [&](const QPointF &p) {
        return QPointF(plot.left() + (p.x() - xr.min) / (xr.max - xr.min) * plot.width(),
                       plot.bottom() - (p.y() - yr.min) / (yr.max - yr.min) * plot.height());
    };
    const QFont labelFont = FontOf(painter, spec.labelPt);
    const QFontMetricsF labelFm(labelFont, painter.device());

    // The whole area is painted, which is what lets the widget declare opaque painting.
    painter.fillRect(area, Qt::white);
    if (!spec.title.isEmpty()) {
        painter.setFont(FontOf(painter, spec.titlePt, true));
        painter.setPen(Qt::black);
        painter.drawText(l.title, Qt::AlignHCenter | Qt::AlignVCenter, spec.title);
    }
    if (!l.legend.isNull())
        LegendHeight(painter, spec, l.legend.width(), l.px, true, &painter, l.legend.topLeft());

    // Grid and ticks.
    painter.setFont(labelFont);
    const std::vector<double> xTicks = Ticks(spec.x, xr, 8), yTicks = Ticks(spec.y, yr, 6);
    // The step is the distance between the first two ticks, 1 when there is at most one tick;
    // TickText uses it for decimals and time formats.
    const double xStep = xTicks.size() > 1 ? xTicks[1] - xTicks[0] : 1;
    const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : 1;
    const QPen gridPen(QColor(210, 210, 210), 0.15 * l.px);
    const QPen axisPen(Qt::black, 0.25 * l.px);
    for (double v : xTicks) {
        const double x = map({v, yr.min}).x();
        painter.setPen(gridPen);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(axisPen);
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 1 * l.px));
        const QString text = TickText(spec.x, v, xStep);
        const double w = labelFm.horizontalAdvance(text);
        painter.drawText(QRectF(x - w / 2 - l.px, plot.bottom() + 1.2 * l.px, w + 2 * l.px, labelFm.height()),
                         Qt::AlignCenter, text);
    }
    for (double v : yTicks) {
        const double y = map({xr.min, v}).y();
        // The zero line is drawn darker than the other grid lines.
        painter.setPen(v == 0 ? QPen(QColor(120, 120, 120), 0.25 * l.px) : gridPen);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(axisPen);
        painter.drawLine(QPointF(plot.left() - 1 * l.px, y), QPointF(plot.left(), y));
        const QString text = TickText(spec.y, v, yStep);
        // Y labels are right-aligned in the space between the area's left edge and the tick marks.
        painter.drawText(QRectF(area.left(), y - labelFm.height() / 2, plot.left() - area.left() - 1.5 * l.px,
                                labelFm.height()),
                         Qt::AlignRight | Qt::AlignVCenter, text);
    }
    if (!spec.x.title.isEmpty())
        painter.drawText(QRectF(plot.left(), plot.bottom() + 1.2 * l.px + labelFm.height(), plot.width(),
                                labelFm.height() + l.px),
                         Qt::AlignHCenter | Qt::AlignVCenter, AxisTitle(spec.x));
    if (!spec.y.title.isEmpty()) {
        painter.save();
        // Rotating about a point left of the plot at its vertical centre makes the title read
        // upward, centred on the plot.
        painter.translate(area.left() + 1.5 * l.px + labelFm.height() / 2, plot.center().y());
        painter.rotate(-90);
        painter.drawText(QRectF(-plot.height() / 2, -labelFm.height() / 2, plot.height(), labelFm.height()),
                         Qt::AlignCenter, AxisTitle(spec.y));
        painter.restore();
    }

    // Bands and series, clipped to the plot.
    painter.save();
    // The clip reaches half a millimetre past the plot so lines lying on the border are not cut in
    // half.
    painter.setClipRect(plot.adjusted(-0.5 * l.px, -0.5 * l.px, 0.5 * l.px, 0.5 * l.px));
    for (const ChartBand &b : spec.bands) {
        QPolygonF polygon;
        // Non-finite y values are skipped, so the band closes over gaps rather than breaking.
        for (const QPointF &p : b.lower)
            if (std::isfinite(p.y()))
                polygon << map(p);
        for (auto it = b.upper.rbegin(); it != b.upper.rend(); ++it)
            if (std::isfinite(it->y()))
                polygon << map(*it);
        painter.setPen(Qt::NoPen);
        painter.setBrush(b.colour);
        painter.drawPolygon(polygon);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(b.edgeColour, 0.3 * l.px));
        // Both edges are drawn as separate polylines over the fill, never closed.
        for (const std::vector<QPointF> *edge : {&b.lower, &b.upper}) {
            QPolygonF line;
            for (const QPointF &p : *edge)
                if (std::isfinite(p.y()))
                    line << map(p);
            painter.drawPolyline(line);
        }
    }
    for (const ChartSeries &s : spec.series) {
        QPen pen(s.colour, s.widthMm * l.px);
        if (s.dashed)
            pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        if (s.style != SeriesStyle::Points) {
            QPolygonF line;
            for (const QPointF &p : s.points) {
                // A non-finite x or y ends the current polyline and starts a new one, so each gap
                // splits the line.
                if (!std::isfinite(p.y()) || !std::isfinite(p.x())) {
                    painter.drawPolyline(line);
                    line.clear();
                    continue;
                }
                line << map(p);
            }
            painter.drawPolyline(line);
        }
        if (s.style != SeriesStyle::Line) {
            painter.setBrush(s.colour);
            painter.setPen(Qt::NoPen);
            // Dot radius is 1.2 times the line width, with at least 0.3 mm as base: 0.4 mm gives
            // 0.48 mm.
            const double r = std::max(s.widthMm, 0.3) * 1.2 * l.px;
            for (const QPointF &p : s.points)
                if (std::isfinite(p.y()) && std::isfinite(p.x()))
                    painter.drawEllipse(map(p), r, r);
            painter.setBrush(Qt::NoBrush);
        }
    }
    painter.restore();

    painter.setPen(axisPen);
    painter.setBrush(Qt::NoBrush);
    // The frame goes last so it lies over the clipped curve ends.
    painter.drawRect(plot);
    painter.restore();

}

// ---------------------------------------------------------------- widget

ChartWidget::ChartWidget(QWidget *parent) : QWidget(parent)
{
    // Safe to mark opaque because PaintChart fills its whole area white before anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ChartWidget::SetSpec(ChartSpec spec)
{
    spec_ = std::move(spec);
    // The accessible name follows the chart title; update schedules a repaint with the new spec.
    setAccessibleName(spec_.title);
    update();
}

QSize ChartWidget::sizeHint() const { return {480, 300}; }
QSize ChartWidget::minimumSizeHint() const { return {200, 140}; }

void ChartWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The painter takes the widget's font, which FontOf then resizes for titles and labels.
    painter.setFont(font());
    PaintChart(painter, rect(), spec_);
}

} // namespace report
