#pragma once
// Saving the log panel whole, as the rich-text control writes its content out: RTF, every line
// with its text, colour and size (TRtfWriter).
//
// The file is replaced through a temporary file in the same folder, so a failed save never
// leaves a half-written report in place of the old one; where the folder refuses a temporary
// file but the file itself is writable, it is written directly.
//
// GUI thread (the document belongs to a widget).
#include "platform/Exceptions.h"

#include <QByteArray>
#include <QString>
#include <functional>

class QTextDocument;

// The toolkit's file-creation error: the file could not be created or written.
class EFCreateError : public platform::Exception
{
public:
    EFCreateError(const QString &fileName, const QString &systemError);
    const QString &FileName() const { return fileName_; }

private:
    QString fileName_;
};

// Told of every file written in place by SaveBytesToFile (the results file, protocols, exports),
// with the path as given; one listener, replaced by the next, none by an empty function.
void SetFileSavedListener(std::function<void(const QString &path)> listener);

// Writes `bytes` to `path`, replacing any file there. Raises EFCreateError.
void SaveBytesToFile(const QString &path, const QByteArray &bytes);

// Writes `document` as RTF to `path`, replacing any file there. Raises EFCreateError.
// `defaultPoints` is the size of text whose format sets none.
void SaveRichEditToFile(const QTextDocument &document, const QString &path, double defaultPoints = 10);
