#pragma once
// A tiny independent INI reader for tests: checks what our settings classes wrote without
// going through them. Sections and keys are kept exactly as written, in file order.
#include <QFile>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

struct IniSection {
    QString name;
    std::vector<std::pair<QString, QString>> keys;

    QString value(const QString &key) const
    {
        for (const auto &[k, v] : keys)
            if (k == key)
                return v;
        return QStringLiteral("<missing>");
    }
};

inline std::vector<IniSection> ParseIniText(const QString &path)
{
    std::vector<IniSection> sections;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return sections;
    for (const QString &raw : QString::fromUtf8(file.readAll()).split('\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            sections.push_back({line.mid(1, line.size() - 2), {}});
        } else if (!sections.empty()) {
            const auto eq = line.indexOf('=');
            sections.back().keys.emplace_back(line.left(eq).trimmed(), eq < 0 ? QString() : line.mid(eq + 1).trimmed());
        }
    }
    return sections;
}
