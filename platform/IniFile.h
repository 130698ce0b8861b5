#pragma once
// INI settings file with the semantics of the classic profile API: every read looks at the file
// as it is now and falls back to the caller's default, every write goes to the file at once.
// Section and key names are matched without regard to case and written literally (blanks
// included: "Date of creation_v.3.02"). Texts are stored as UTF-8.
//
// GUI thread only (or any single thread); two objects on one file see each other's writes.
#include "platform/Exceptions.h"
#include <QString>

namespace platform {

// A settings file could not be written. Message() is "Unable to write to <file>".
class EIniFileException : public Exception {
public:
    EIniFileException(const QString &fileName, const QString &systemError);
    const QString &FileName() const { return fileName_; }
    // The operating system's reason, kept apart from the toolkit's message.
    const QString &SystemError() const { return systemError_; }

private:
    QString fileName_;
    QString systemError_;
};

class TIniFile {
public:
    // The file need not exist: it is created by the first write.
    explicit TIniFile(QString fileName);

    const QString &FileName() const { return fileName_; }

    // The value of the key, or `fallback` when the file, the section or the key is missing.
    // A value enclosed in a pair of matching quotes is returned without them.
    QString ReadString(const QString &section, const QString &key, const QString &fallback) const;
    // As ReadString, converted to an integer; an empty or non-integer value gives `fallback`.
    int ReadInteger(const QString &section, const QString &key, int fallback) const;

    // Stores the value and saves the whole file at once, through a temporary file in the same
    // folder that replaces the old one; raises EIniFileException when the file cannot be written
    // (the old file is then left whole). The folder must be writable.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);

    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;

private:
    QString fileName_;
};

} // namespace platform
