#pragma once
// Continuous measurement on the data page: the check box "Непрерывно" beside "Измерение", each
// thermometer's mean, deviation, drift and stability verdict beside its current values (shown
// once a series has begun), and a window ("Тренд...") with the settings (period, window,
// thresholds) and a trend chart per thermometer.
//
// The panel owns the series (TContinuousMeasurement on the program's clock) and shows it; the
// settings live in the window's settings file under keys of their own, read at the first showing
// and written as the operator changes them. While a wired thermometer is unstable, "Принять" asks
// before it takes the point. It is a child of the window and lives as long as it. GUI thread only.
#include "dialogue/ContinuousMeasurement.h"

#include <QObject>
#include <QPointer>
#include <array>
#include <memory>

class QCheckBox;
class QDialog;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QWidget;
class TTEST;
namespace report {
class ChartWidget;
}

class ContinuousPanel : public QObject {
    Q_OBJECT
public:
    // Keys of the settings file, in the section of the program's settings.
    static constexpr const char *PeriodKey = "ContinuousPeriod";     // seconds
    static constexpr const char *WindowKey = "StabilityWindow";      // readings
    static constexpr const char *DeviationKey = "StabilityDeviation"; // degrees Celsius
    static constexpr const char *DriftKey = "StabilityDrift";         // degrees Celsius per minute
    static constexpr int MinimumPeriodSeconds = 1;
    static constexpr int MaximumPeriodSeconds = 3600;
    static constexpr int MaximumWindow = 1000;

    // `clock` drives the cycles; the program's clock unless a test brings its own.
    ContinuousPanel(TTEST &window, platform::Clock &clock);
    ~ContinuousPanel() override;

    TContinuousMeasurement &Continuous() { return *continuous_; }

    // The question "Принять" asks while the named thermometers (0..5) are unstable.
    static QString UnstableQuestion(const std::vector<int> &unstable);

    // Opens (or raises) the window with the settings and the trend charts.
    void ShowTrend();
    QDialog *TrendWindow() const { return trend_; }

    // Reads the settings from the window's settings file (missing or bad values: the defaults).
    void ReadSettings();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateControls();
    void CreateFigureColumns();
    void CreateTrendWindow();
    void ShowFigures();
    void ShowCharts();
    void ShowSettings();
    void WriteSetting(const char *key, const QString &value);

    TTEST &window_;
    std::unique_ptr<TContinuousMeasurement> continuous_;
    QObject *windowObject_ = nullptr; // the window, for the event filter
    QPointer<QWidget> measure_;       // "Измерение"
    QPointer<QCheckBox> toggle_;
    QPushButton *trendButton_ = nullptr;
    struct Figures {
        QLabel *mean = nullptr, *deviation = nullptr, *drift = nullptr, *verdict = nullptr;
    };
    std::array<Figures, TContinuousMeasurement::Channels> figures_{};
    std::array<QLabel *, 4> headers_{};
    QDialog *trend_ = nullptr;
    QSpinBox *period_ = nullptr, *window_size_ = nullptr;
    QDoubleSpinBox *deviation_ = nullptr, *drift_ = nullptr;
    std::array<report::ChartWidget *, TContinuousMeasurement::Channels> charts_{};
    double seriesEpoch_ = 0; // wall-clock seconds at the start of the series, for the time axis
    bool settingsRead_ = false;
    bool showingSettings_ = false;
};

// Creates the panel on the window's data page, on the program's clock.
ContinuousPanel *AttachContinuousPanel(TTEST &window);
