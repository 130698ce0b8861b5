#pragma once
// Where the program keeps its settings files: the settings file and the window placement store.
//
// Beside the executable when that folder is writable, so a copy run from a folder of its own
// keeps its settings with it; otherwise in the user's configuration folder,
// $XDG_CONFIG_HOME/CalorvexQ24 (~/.config/CalorvexQ24 when the variable is unset or not an
// absolute path). The system's program folders (/usr/bin, /bin, /usr/local/bin, ...) are never used,
// not even when root can write there: what lies there belongs to the package manager.
//
// Any thread; the answer is fixed when the object is made.
#include <QString>
#include <functional>

namespace platform
{

// Whether files can be created in `folder` now.
using FolderWritableProbe = std::function<bool(const QString &folder)>;

// The operating system's answer: the folder exists and access(2) grants writing (a read-only
// file system counts as not writable).
bool FolderIsWritable(const QString &folder);

class TSettingsLocation
{
public:
    static constexpr const char *UserFolderName = "CalorvexQ24";

    // Decides for `executableFolder`, asking `probe` whether it is writable. The user's folder
    // is created when it is chosen; if that fails, the first write names the file in its error.
    explicit TSettingsLocation(const QString &executableFolder,
                               const FolderWritableProbe &probe = FolderIsWritable);

    // The settings location of the running program.
    static TSettingsLocation OfRunningProgram();

    // $XDG_CONFIG_HOME/CalorvexQ24, whether or not it exists.
    static QString UserFolder();
    // A folder of the system's own programs, never written into.
    static bool IsSystemProgramFolder(const QString &folder);

    bool BesideExecutable() const { return besideExecutable_; }
    const QString &Folder() const { return folder_; }
    QString FilePath(const QString &fileName) const;

private:
    bool besideExecutable_ = false;
    QString folder_;
};

} // namespace platform
