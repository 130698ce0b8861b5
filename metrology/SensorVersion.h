#pragma once
// Error limits of the four thermometer versions of the sensor-version box (item index 0..3).
#include <QString>
#include <optional>

namespace metrology {

// The two thermometer pairs whose temperature difference is judged.
enum class Pair { AB = 0, AC = 1 };

class SensorVersion {
public:
    static constexpr int Count = 4;
    // True for an item of the box; a typed-over box (index -1) has no absolute limit.
    static bool IsKnown(int index) { return index >= 0 && index < Count; }

    explicit SensorVersion(int index = 0) : index_(index) {}
    int Index() const { return index_; }

    // Limit of a thermometer's absolute error at temperature t.
    double AbsoluteLimit(double t) const;
    // The limit header written for column A at the temperature where it applies (-30, and 0 for
    // version P); nothing at any other temperature.
    std::optional<QString> AbsoluteHeader(double t) const;
    // Limit of the error of a temperature difference d = |t1 - t2| for the given pair.
    double DifferenceLimit(Pair pair, double d) const;

private:
    int index_;
};

} // namespace metrology
