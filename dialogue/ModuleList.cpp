#include "dialogue/ModuleList.h"

namespace {

const QString kSeparator = QString(41, QLatin1Char('-'));
const char *const kChannelNames[6] = {"A", "B", "C", "D", "E", "F"};

// " №TS/A = T3": the log line of channel `channel` wired to thermometer `thermometer` (0-based).
QString ChannelLine(int channel, std::uint8_t thermometer)
{
    return QStringLiteral(" №TS/%1 = T%2").arg(QLatin1String(kChannelNames[channel])).arg(thermometer + 1);
}

// The entry text takes " T3" for the first channel of an entry and " ,T3" for the others.
QString EntryPiece(bool first, std::uint8_t thermometer)
{
    return (first ? QStringLiteral(" T") : QStringLiteral(" ,T")) + QString::number(thermometer + 1);
}

// Appends the wired channels among `first` .. `first + 2` to the log and to `entry`.
template <class ChannelAt>
void AddChannels(TModuleList &list, QString &entry, int first, ChannelAt channelAt)
{
    for (int channel = first; channel < first + 3; ++channel) {
        const std::uint8_t thermometer = channelAt(channel);
        if (thermometer == CalibrationData::NotWired)
            continue;
        list.LogLines << ChannelLine(channel, thermometer);
        entry += EntryPiece(channel == first, thermometer);
    }
}

} // namespace

TModuleList BuildModuleList(CalibrationData &Data)
{
    TModuleList list;
    // The count as the module wrote it: the log tells what the module says, even when more
    // records are claimed than the image holds.
    list.LogLines << QStringLiteral(" Всего модулей: ") + QString::number(Data.ModuleCountAsSent());

    const int count = Data.ModuleCount();
    for (int i = 0; i < count; ++i) {
        const int n = i + 1;
        const std::uint16_t variant = Data.RecordVariant(i);
        list.LogLines << kSeparator;
        QString entry;
        if (variant < 10) {
            Data.EntryKinds[static_cast<std::size_t>(i)] = variant;
            list.LogLines << QStringLiteral(" Модуль %1  ( исп.0%2 )").arg(n).arg(variant);
            entry = QStringLiteral(" Модуль %1  ( исп. 0%2 )").arg(n).arg(variant);
        } else {
            list.LogLines << QStringLiteral(" Модуль %1  ( исп.%2 )").arg(n).arg(variant);
            entry = QStringLiteral(" Модуль %1  ( исп. %2 )").arg(n).arg(variant);
        }
        AddChannels(list, entry, 0, [&](int channel) { return Data.ChannelMap(i, channel); });
        list.Entries << entry;
    }

    if (Data.HasSixChannelRecord()) {
        const int m = count;
        const int n = m + 1;
        auto sixChannel = [&](int channel) { return Data.SixChannelMap(channel); };

        Data.EntryKinds[static_cast<std::size_t>(m)] = CalibrationData::SixChannelEntryKind;
        list.LogLines << kSeparator;
        QString entry = QStringLiteral(" Модуль %1  ( исп.%2 )").arg(n).arg(CalibrationData::SixChannelVariant);
        list.LogLines << entry;
        AddChannels(list, entry, 0, sixChannel);
        list.Entries << entry;

        if (Data.SixChannelMap(3) != CalibrationData::NotWired) {
            Data.EntryKinds[static_cast<std::size_t>(m + 1)] = CalibrationData::ContinuationEntryKind;
            QString continuation =
                QStringLiteral(" Модуль %1 прод. ( исп.%2 )").arg(n).arg(CalibrationData::SixChannelVariant);
            AddChannels(list, continuation, 3, sixChannel);
            list.Entries << continuation;
        }
    }

    list.LogLines << kSeparator;
    return list;
}
