/*
 * Writes files through QSaveFile and tells one process-wide listener of each completed write. The
 * RTF save builds its bytes with TRtfWriter and goes through the same path, so it is reported too.
 */
#include "app/RichEditFile.h"
#include "app/RtfWriter.h"

#include <QSaveFile>

EFCreateError::EFCreateError(const QString &fileName, const QString &systemError)
    : Exception(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, systemError)),
      fileName_(fileName)
{
}

namespace {
std::function<void(const QString &)> &FileSavedListener()
{
    // A function-local static, so the listener exists before any save, whatever the order of
    // static initialisation.
    static std::function<void(const QString &)> listener;
    return listener;
}
} // namespace

void SetFileSavedListener(std::function<void(const QString &path)> listener)
{
    FileSavedListener() = std::move(listener);
}

void SaveBytesToFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // Lets QSaveFile write straight into the target when no temporary file can be made beside it.
    file.setDirectWriteFallback(true);
    // Unbuffered, so a write the disk cannot take fails here instead of being lost in a flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw EFCreateError(path, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        // Drops the unfinished write, so an existing file stays as it was.
        file.cancelWriting();
        throw EFCreateError(path, error);
    }
    if (!file.commit())
        throw EFCreateError(path, file.errorString());
    // Reached only after a successful commit; every failure above throws first.
    if (FileSavedListener())
        FileSavedListener()(path);
}

void SaveRichEditToFile(const QTextDocument &document, const QString &path, double defaultPoints)
{
    TRtfWriter writer;
    for (RtfParagraph &p : TRtfWriter::ParagraphsOf(document, defaultPoints))
        writer.AddParagraph(std::move(p));
    SaveBytesToFile(path, writer.Document());
}
