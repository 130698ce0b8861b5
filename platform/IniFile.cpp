#include "platform/IniFile.h"
#include "platform/Conversions.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <string>

// UTF-8 is stored as it is: no wide-character conversion is needed, which keeps SimpleIni
// from pulling in its optional Unicode converter.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

namespace platform {

namespace {

// Settings files are a few hundred bytes; anything far larger is not ours to parse.
constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

// The file as it is now. A missing file, or a path that is not a regular file, reads as empty.
void Load(const QString &fileName, CSimpleIniA &ini)
{
    ini.SetSpaces(false);
    const QFileInfo info(fileName);
    if (!info.isFile() || info.size() > MaxFileSize)
        return;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray data = file.read(MaxFileSize);
    ini.LoadData(data.constData(), static_cast<size_t>(data.size()));
}

// The whole file is written to a temporary file beside it and renamed over it only once every
// byte is stored: a full disk or an interrupted write leaves the old file whole, with every
// other key. A symbolic link is followed, so the link stays and its target is replaced.
void Save(const QString &fileName, const CSimpleIniA &ini)
{
    std::string text;
    if (ini.Save(text) < 0)
        throw EIniFileException(fileName, QStringLiteral("out of memory"));
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    // A device or a pipe cannot be replaced by renaming, and writing into it would not be a
    // settings file either.
    const QFileInfo info(fileName);
    if (info.exists() && !info.isFile())
        throw EIniFileException(fileName, QStringLiteral("not a regular file"));
    // Unbuffered, so a short write shows in write()'s count: QSaveFile's commit does not look
    // at errors of flushing its buffer and would rename a cut-off file into place.
    QSaveFile file(fileName);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
                    && file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size())
                    && file.commit();
    if (!ok) {
        const QString reason = file.errorString();
        file.cancelWriting(); // the temporary file goes, the old file stays
        throw EIniFileException(fileName, reason);
    }
}

QString Unquoted(const QString &value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

EIniFileException::EIniFileException(const QString &fileName, const QString &systemError)
    : Exception(QStringLiteral("Unable to write to %1").arg(fileName)), fileName_(fileName), systemError_(systemError)
{
}

TIniFile::TIniFile(QString fileName) : fileName_(std::move(fileName)) {}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &fallback) const
{
    CSimpleIniA ini(true);
    Load(fileName_, ini);
    const char *value = ini.GetValue(section.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    return value ? Unquoted(QString::fromUtf8(value)) : fallback;
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int fallback) const
{
    return StrToIntDef(ReadString(section, key, QString()), fallback);
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    CSimpleIniA ini(true);
    Load(fileName_, ini);
    if (ini.SetValue(section.toUtf8().constData(), key.toUtf8().constData(), value.toUtf8().constData()) < 0)
        throw EIniFileException(fileName_, QStringLiteral("out of memory"));
    Save(fileName_, ini);
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, IntToStr(value));
}

bool TIniFile::SectionExists(const QString &section) const
{
    CSimpleIniA ini(true);
    Load(fileName_, ini);
    return ini.GetSection(section.toUtf8().constData()) != nullptr;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    CSimpleIniA ini(true);
    Load(fileName_, ini);
    return ini.GetValue(section.toUtf8().constData(), key.toUtf8().constData(), nullptr) != nullptr;
}

} // namespace platform
