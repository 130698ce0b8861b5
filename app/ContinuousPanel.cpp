/*
 * Wires a continuous-measurement series into the main window. The constructor builds the series
 * and hooks its callbacks, then adds three things: the check box and trend button beside the
 * measure button, the figure columns beside each thermometer's temperature field, and a hidden
 * trend dialogue with settings and one chart per channel. The series reports back through
 * OnFiguresChanged and OnRunningChanged, which redraw figures and charts. Spin boxes push settings
 * into the series and the settings file, except while showingSettings_ is set. An event filter
 * reads the settings at the window's first show and keeps the check box enabled like the measure
 * button.
 */
#include "app/ContinuousPanel.h"

#include "app/Main_calorvexq24.h"
#include "platform/Clock.h"
#include "platform/Conversions.h"
#include "platform/ExceptionBox.h"
#include "platform/IniFile.h"
#include "report/Chart.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <cmath>
#include <optional>
#include <utility>

using metrology::StabilityVerdict;

namespace {

const QColor StableColour(0, 128, 0), UnstableColour(0xFF, 0, 0), SettlingColour(0x80, 0x80, 0x80);
const QString DegreesC = QStringLiteral("°C");

// Channels count from zero in code and from one on screen: channel 0 is "T1", channel 5 is "T6".
QString ChannelName(int channel) { return QStringLiteral("T%1").arg(channel + 1); }

// The current temperature field of each thermometer, as the form names them.
const char *const kTemperatureFields[TContinuousMeasurement::Channels] = {"TN1", "TN2", "TN3", "TN4", "TND1", "TND2"};

// Changes only the window-text role of the label's palette, so its other colours stay as
// inherited.
void SetTextColour(QLabel *label, const QColor &colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// A settings value as stored (full stop) or as typed in this locale (comma); nothing when it is
// not a number.
std::optional<double> StoredNumber(const QString &text)
{
    // Tries the C locale first, so a value written with QString::number, such as "0.005", reads
    // back under any locale. Only when that fails is the text parsed in the current locale, such
    // as "0,005" where the decimal sign is a comma.
    bool ok = false;
    double v = text.trimmed().toDouble(&ok);
    if (!ok)
        v = QLocale().toDouble(text.trimmed(), &ok);
    // Infinity and NaN are refused along with unparsable text, so callers only range-check finite
    // numbers.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace

// The panel is parented to the window, which deletes it, so the caller need not keep the returned
// pointer.
ContinuousPanel *AttachContinuousPanel(TTEST &window) { return new ContinuousPanel(window, platform::SystemClock()); }

ContinuousPanel::ContinuousPanel(TTEST &window, platform::Clock &clock)
    : QObject(&window), window_(window),
      continuous_(std::make_unique<TContinuousMeasurement>(window.ModuleDialogue(), window.Data(), clock))
{
    setObjectName(QStringLiteral("ContinuousPanel"));
    // Asked by the series when "Принять" meets unstable channels. The default button is No, so
    // pressing Enter does not take an unstable point.
    continuous_->AskAcceptUnstable = [this](const std::vector<int> &unstable) {
        return QMessageBox::question(&window_, tr("Принять"), UnstableQuestion(unstable),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    continuous_->OnFiguresChanged = [this] {
        ShowFigures();
        ShowCharts();
    };
    // Each start takes the wall-clock time as the zero of the series, and ShowCharts adds it to
    // every reading's seconds. The blocker stops setChecked from emitting toggled, which would
    // otherwise call Start or Stop again from the series' own notification.
    continuous_->OnRunningChanged = [this](bool running) {
        if (running)
            seriesEpoch_ = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        const QSignalBlocker quiet(toggle_);
        toggle_->setChecked(running);
        ShowFigures();
    };
    // ShowFigures needs the labels made in CreateControls. The filter is installed only after
    // windowObject_ is set, because eventFilter compares events against it.
    CreateControls();
    CreateTrendWindow();
    ShowFigures();
    windowObject_ = &window_;
    window_.installEventFilter(this);
}

// The dialogue the series hooks into is gone before the window's children are deleted; the
// series is never fired at after that, so it is simply let go.
ContinuousPanel::~ContinuousPanel() = default;

// For unstable = {0, 4} the list reads "T1, T5".
QString ContinuousPanel::UnstableQuestion(const std::vector<int> &unstable)
{
    QStringList names;
    for (int k : unstable)
        names << ChannelName(k);
    return tr("Показания не установились: %1.\nПринять точку всё равно?").arg(names.join(QStringLiteral(", ")));
}

void ContinuousPanel::CreateControls()
{
    Ui::TTEST &ui = window_.Controls();
    // BitBtn7 is treated as "Измерение"; its parent group box receives the new row and the trend
    // button.
    QWidget *const measure = ui.BitBtn7;
    QWidget *const group = measure->parentWidget();

    // "Измерение" and the check box share the button's place in the form; the trend button goes
    // under the thermometers, where the group has room, so the group keeps its width.
    auto *row = new QWidget(group);
    row->setObjectName(QStringLiteral("ContinuousRow"));
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    toggle_ = new QCheckBox(tr("Непрерывно"), row);
    toggle_->setObjectName(QStringLiteral("ContinuousMeasure"));
    toggle_->setToolTip(tr("Повторять измерение с заданным периодом и оценивать стабильность"));
    // Starts in the button's current state; eventFilter keeps the two in step from then on.
    toggle_->setEnabled(measure->isEnabled());
    trendButton_ = new QPushButton(tr("Тренд..."), group);
    trendButton_->setObjectName(QStringLiteral("ContinuousTrend"));
    trendButton_->setToolTip(tr("Графики показаний и настройки непрерывного измерения"));
    QLayout *const layout = group->layout();
    // replaceWidget puts the row where the button was and returns the layout item that held it,
    // which is deleted. The button is then re-parented into the row. With no group layout, the row
    // stays an unplaced child of the group.
    if (layout)
        delete layout->replaceWidget(measure, row);
    box->addWidget(measure, 1);
    box->addWidget(toggle_);
    // In a grid, the trend button gets a new row under all others, spanning three columns. In any
    // other layout it goes beside the check box.
    if (auto *grid = qobject_cast<QGridLayout *>(layout))
        grid->addWidget(trendButton_, grid->rowCount(), 0, 1, 3);
    else
        box->addWidget(trendButton_);
    // The check box follows "Измерение": usable once the installed count is known.
    measure_ = measure;
    measure->installEventFilter(this);

    // Only the operator's ticks reach here: ticks made by OnRunningChanged are blocked, so the
    // series is not restarted from its own notification.
    connect(toggle_.data(), &QCheckBox::toggled, this, platform::Guarded([this](bool on) {
        if (on)
            continuous_->Start();
        else
            continuous_->Stop();
    }));
    connect(trendButton_, &QPushButton::clicked, this, platform::Guarded([this] { ShowTrend(); }));
    CreateFigureColumns();
}

// Mean, deviation, drift and verdict in four columns right of each thermometer's current values,
// on the rows of the form's grid; a grid of their own under the values if the form has none.
void ContinuousPanel::CreateFigureColumns()
{
    Ui::TTEST &ui = window_.Controls();
    QWidget *const group = ui.GroupBox10;
    auto *grid = qobject_cast<QGridLayout *>(group->layout());
    QLineEdit *const first = window_.findChild<QLineEdit *>(QLatin1String(kTemperatureFields[0]));
    int headerRow = 0, column = 0;
    std::array<int, TContinuousMeasurement::Channels> rows{};
    // The columns join the form's own grid only when that grid holds the first temperature field.
    // Otherwise they get a grid of their own, appended to the group.
    if (grid && first && grid->indexOf(first) >= 0) {
        // The new columns start past the grid's last column, and each channel uses the row of its
        // temperature field, so the figures line up with the values.
        column = grid->columnCount();
        for (int k = 0; k < TContinuousMeasurement::Channels; ++k) {
            int r = 0, c = 0, rs = 0, cs = 0;
            grid->getItemPosition(grid->indexOf(window_.findChild<QWidget *>(kTemperatureFields[k])), &r, &c, &rs, &cs);
            rows[static_cast<std::size_t>(k)] = r;
        }
        // Headers go on the row just above the first field; for example, a first field in row 3
        // puts them in row 2.
        headerRow = rows[0] - 1;
    } else {
        auto *own = new QWidget(group);
        own->setObjectName(QStringLiteral("StabilityFigures"));
        grid = new QGridLayout(own);
        grid->setContentsMargins(0, 0, 0, 0);
        if (group->layout())
            group->layout()->addWidget(own);
        // In their own grid, the headers take row 0 and channel k takes row k + 1.
        for (int k = 0; k < TContinuousMeasurement::Channels; ++k)
            rows[static_cast<std::size_t>(k)] = k + 1;
    }

    const QString headers[] = {tr("Среднее"), tr("СКО"), tr("Дрейф/мин"), tr("Оценка")};
    const QString hints[] = {tr("Среднее показаний в окне, °C"), tr("Среднеквадратичное отклонение в окне, °C"),
                             tr("Наклон показаний в окне, °C в минуту"), tr("Стабильность по порогам СКО и дрейфа")};
    for (int i = 0; i < 4; ++i) {
        auto *header = new QLabel(headers[i], group);
        header->setToolTip(hints[i]);
        headers_[static_cast<std::size_t>(i)] = header;
        header->setObjectName(QStringLiteral("StabilityHeader%1").arg(i));
        grid->addWidget(header, headerRow, column + i);
    }
    for (int k = 0; k < TContinuousMeasurement::Channels; ++k) {
        Figures &f = figures_[static_cast<std::size_t>(k)];
        const QString name = ChannelName(k);
        auto make = [&](const char *prefix, const QString &accessible, int offset) {
            auto *label = new QLabel(group);
            label->setObjectName(QLatin1String(prefix) + name);
            label->setAccessibleName(accessible + QLatin1Char(' ') + name);
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(label, rows[static_cast<std::size_t>(k)], column + offset);
            return label;
        };
        f.mean = make("Mean", tr("Среднее"), 0);
        f.deviation = make("Deviation", tr("СКО"), 1);
        f.drift = make("Drift", tr("Дрейф"), 2);
        f.verdict = make("Verdict", tr("Оценка"), 3);
        f.verdict->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Wide enough for the longest text of each column, so the columns keep still while
        // the figures change every cycle.
        const QFontMetrics metrics(f.mean->font());
        // Each minimum width is measured on a sample string as wide as the longest text that
        // column shows (three or four decimals, or the longest verdict), plus 4 pixels.
        for (auto [label, widest] : {std::pair{f.mean, QStringLiteral("-000,000")},
                                     std::pair{f.deviation, QStringLiteral("00,0000")},
                                     std::pair{f.drift, QStringLiteral("-00,000")},
                                     std::pair{f.verdict, tr("нестабильно")}})
            label->setMinimumWidth(metrics.horizontalAdvance(widest) + 4);
    }
}

void ContinuousPanel::CreateTrendWindow()
{
    // The trend dialogue is a child of the window and is only hidden when closed, so its charts
    // and settings persist between showings.
    trend_ = new QDialog(&window_);
    trend_->setObjectName(QStringLiteral("ContinuousTrendWindow"));
    trend_->setWindowTitle(tr("Непрерывное измерение"));
    auto *column = new QVBoxLayout(trend_);

    auto *settings = new QFormLayout;
    period_ = new QSpinBox(trend_);
    period_->setObjectName(QStringLiteral("ContinuousPeriod"));
    period_->setRange(MinimumPeriodSeconds, MaximumPeriodSeconds);
    period_->setSuffix(tr(" с"));
    window_size_ = new QSpinBox(trend_);
    window_size_->setObjectName(QStringLiteral("StabilityWindow"));
    // The lower bound is the smallest capacity that ReadingWindow allows.
    window_size_->setRange(static_cast<int>(metrology::ReadingWindow::MinimumCapacity), MaximumWindow);
    deviation_ = new QDoubleSpinBox(trend_);
    deviation_->setObjectName(QStringLiteral("StabilityDeviation"));
    deviation_->setDecimals(4);
    // Thresholds stay strictly positive; the smallest, 0.0001, matches the four decimals shown.
    deviation_->setRange(0.0001, 10);
    deviation_->setSingleStep(0.001);
    deviation_->setSuffix(QStringLiteral(" ") + DegreesC);
    drift_ = new QDoubleSpinBox(trend_);
    drift_->setObjectName(QStringLiteral("StabilityDrift"));
    drift_->setDecimals(4);
    drift_->setRange(0.0001, 10);
    drift_->setSingleStep(0.001);
    drift_->setSuffix(QStringLiteral(" ") + DegreesC + tr("/мин"));
    settings->addRow(tr("Период измерения:"), period_);
    settings->addRow(tr("Окно, показаний:"), window_size_);
    settings->addRow(tr("Порог СКО:"), deviation_);
    settings->addRow(tr("Порог дрейфа:"), drift_);
    column->addLayout(settings);
    // The boxes are filled before their valueChanged connections exist, so these first values are
    // neither applied nor written to the file.
    ShowSettings();

    // Each change applies to the series at once and is saved under its key; for example, 30 s sets
    // a period of 30000 ms and stores "30".
    connect(period_, &QSpinBox::valueChanged, this, platform::Guarded([this](int seconds) {
        if (showingSettings_)
            return;
        continuous_->SetPeriodMs(seconds * 1000);
        WriteSetting(PeriodKey, QString::number(seconds));
    }));
    connect(window_size_, &QSpinBox::valueChanged, this, platform::Guarded([this](int readings) {
        if (showingSettings_)
            return;
        continuous_->SetWindowSize(readings);
        WriteSetting(WindowKey, QString::number(readings));
    }));
    // Both thresholds are applied and saved together, whichever box changed, since the series
    // takes them as one pair.
    auto thresholdsChanged = [this] {
        if (showingSettings_)
            return;
        continuous_->SetThresholds({deviation_->value(), drift_->value()});
        WriteSetting(DeviationKey, QString::number(deviation_->value()));
        WriteSetting(DriftKey, QString::number(drift_->value()));
    };
    connect(deviation_, &QDoubleSpinBox::valueChanged, this, platform::Guarded(thresholdsChanged));
    connect(drift_, &QDoubleSpinBox::valueChanged, this, platform::Guarded(thresholdsChanged));

    auto *charts = new QGridLayout;
    // Two charts per row: channel k goes to row k / 2 and column k % 2, so T5 (k = 4) sits in row
    // 2, column 0.
    for (int k = 0; k < TContinuousMeasurement::Channels; ++k) {
        auto *chart = new report::ChartWidget(trend_);
        chart->setObjectName(QStringLiteral("TrendChart") + ChannelName(k));
        chart->setAccessibleName(tr("Тренд ") + ChannelName(k));
        charts_[static_cast<std::size_t>(k)] = chart;
        charts->addWidget(chart, k / 2, k % 2);
    }
    column->addLayout(charts, 1);
    trend_->resize(900, 700);
}

// Charts are drawn both before and after show(). ShowCharts skips a hidden dialogue, so the first
// call only acts if it is already open, and the second fills it once it is visible.
void ContinuousPanel::ShowTrend()
{
    ShowCharts();
    trend_->show();
    trend_->raise();
    trend_->activateWindow();
    ShowCharts();
}

void ContinuousPanel::ShowSettings()
{
    // While the flag is set, the valueChanged handlers return at once, so loading the boxes from
    // the series writes nothing back. The period is shown in whole seconds, so 2500 ms shows as 2
    // s.
    showingSettings_ = true;
    period_->setValue(continuous_->PeriodMs() / 1000);
    window_size_->setValue(continuous_->WindowSize());
    deviation_->setValue(continuous_->Thresholds().maxDeviation);
    drift_->setValue(continuous_->Thresholds().maxDriftPerMinute);
    showingSettings_ = false;
}

void ContinuousPanel::ReadSettings()
{
    platform::TIniFile file(window_.SettingsFilePath());
    const QString section = QString::fromLatin1(TTEST::SettingSection);
    auto number = [&](const char *key) { return StoredNumber(file.ReadString(section, key, QString())); };
    // A value is applied only if it parses and lies in range; a missing or out-of-range key leaves
    // the series' current value. Numbers are rounded, so "2.6" seconds gives a period of 3000 ms.
    if (const auto v = number(PeriodKey); v && *v >= MinimumPeriodSeconds && *v <= MaximumPeriodSeconds)
        continuous_->SetPeriodMs(static_cast<int>(std::lround(*v)) * 1000);
    if (const auto v = number(WindowKey); v && *v >= 2 && *v <= MaximumWindow)
        continuous_->SetWindowSize(static_cast<int>(std::lround(*v)));
    // Starts from the current pair so that a bad value for one threshold keeps that threshold
    // while the other is still taken.
    metrology::StabilityThresholds limits = continuous_->Thresholds();
    if (const auto v = number(DeviationKey); v && *v > 0)
        limits.maxDeviation = *v;
    if (const auto v = number(DriftKey); v && *v > 0)
        limits.maxDriftPerMinute = *v;
    continuous_->SetThresholds(limits);
    // Shows the values now held by the series, not those read from the file, so a rejected key
    // displays the value kept.
    ShowSettings();
}

void ContinuousPanel::WriteSetting(const char *key, const QString &value)
{
    // Opens the file anew for each write; every key goes into the program's settings section.
    platform::TIniFile(window_.SettingsFilePath()).WriteString(QString::fromLatin1(TTEST::SettingSection), key, value);
}

void ContinuousPanel::ShowFigures()
{
    // The columns take room only once there is something to show: the page stays as it was for
    // an operator who measures a press at a time.
    bool any = continuous_->Running();
    // The columns show while the series runs or any channel still holds readings; after a stop,
    // the last figures stay visible.
    for (int k = 0; k < TContinuousMeasurement::Channels; ++k)
        any = any || continuous_->Window(k).Size() > 0;
    for (QLabel *header : headers_)
        header->setVisible(any);
    for (Figures &f : figures_)
        for (QLabel *label : {f.mean, f.deviation, f.drift, f.verdict})
            label->setVisible(any);
    const metrology::StabilityThresholds &limits = continuous_->Thresholds();
    for (int k = 0; k < TContinuousMeasurement::Channels; ++k) {
        Figures &f = figures_[static_cast<std::size_t>(k)];
        const metrology::ReadingWindow &w = continuous_->Window(k);
        // Unwired channels and empty windows get blank labels rather than zeros.
        if (!continuous_->Wired(k) || w.Size() == 0) {
            for (QLabel *label : {f.mean, f.deviation, f.drift, f.verdict})
                label->clear();
            continue;
        }
        const metrology::WindowStatistics s = w.Statistics();
        f.mean->setText(platform::FloatToStrFixed(s.mean, 3));
        // Deviation and drift need at least two readings; with one reading, only the mean is
        // shown.
        f.deviation->setText(w.Size() >= 2 ? platform::FloatToStrFixed(s.deviation, 4) : QString());
        f.drift->setText(w.Size() >= 2 ? platform::FloatToStrFixed(s.driftPerMinute, 3) : QString());
        // Settling shows how full the window is; for example, "набор 3/10" means 3 readings of 10.
        switch (metrology::Judge(s, w.Capacity(), limits)) {
        case StabilityVerdict::Stable:
            f.verdict->setText(tr("стабильно"));
            SetTextColour(f.verdict, StableColour);
            break;
        case StabilityVerdict::Unstable:
            f.verdict->setText(tr("нестабильно"));
            SetTextColour(f.verdict, UnstableColour);
            break;
        case StabilityVerdict::Settling:
            f.verdict->setText(tr("набор %1/%2").arg(w.Size()).arg(w.Capacity()));
            SetTextColour(f.verdict, SettlingColour);
            break;
        }
    }
}

// Each thermometer's readings of the series against the time of day, with the band the window's
// mean may scatter in (± the deviation threshold) over the window's time span.
void ContinuousPanel::ShowCharts()
{
    // Nothing is drawn while the dialogue is hidden; ShowTrend draws when it opens.
    if (!trend_ || !trend_->isVisible())
        return;
    for (int k = 0; k < TContinuousMeasurement::Channels; ++k) {
        report::ChartSpec spec;
        spec.title = ChannelName(k);
        spec.x = {tr("Время"), QString(), report::AxisKind::Time};
        spec.y = {QStringLiteral("t"), DegreesC};
        spec.legend = false;
        const auto &history = continuous_->History(k);
        report::ChartSeries readings;
        readings.colour = QColor(0, 70, 200);
        readings.style = report::SeriesStyle::LineAndPoints;
        for (const metrology::Reading &r : history)
            readings.points.push_back({seriesEpoch_ + r.seconds, r.value});
        const metrology::ReadingWindow &w = continuous_->Window(k);
        // The band runs from the window's first to its last reading at mean ± the deviation
        // threshold; for example, mean 20.000 with threshold 0.005 gives 19.995 to 20.005.
        if (w.Size() >= 2) {
            const double mean = w.Statistics().mean;
            const double limit = continuous_->Thresholds().maxDeviation;
            report::ChartBand band;
            band.name = tr("Порог СКО");
            for (double s : {w.Readings().front().seconds, w.Readings().back().seconds}) {
                band.lower.push_back({seriesEpoch_ + s, mean - limit});
                band.upper.push_back({seriesEpoch_ + s, mean + limit});
            }
            spec.bands.push_back(band);
        }
        spec.series.push_back(std::move(readings));
        charts_[static_cast<std::size_t>(k)]->SetSpec(std::move(spec));
    }
}

// Runs while the window is being destroyed too (its children are deleted after the window's own
// part is gone): only the pointers kept at creation are looked at, never the window.
bool ContinuousPanel::eventFilter(QObject *watched, QEvent *event)
{
    // toggle_ and measure_ are QPointers, so they read null once their widgets are deleted and are
    // checked before use.
    if (watched == measure_ && event->type() == QEvent::EnabledChange && toggle_ && measure_)
        toggle_->setEnabled(measure_->isEnabled());
    if (watched == windowObject_ && event->type() == QEvent::Show && !settingsRead_) {
        // The flag is set before reading, so a show event raised while the settings are read does
        // not start a second read.
        settingsRead_ = true;
        platform::RunGuarded([this] { ReadSettings(); });
    }
    return QObject::eventFilter(watched, event);
}
