/*
 * Wraps a save-file choice: Execute takes a name from OnChoose when set, otherwise from a modal
 * QFileDialog, and stores it with the default extension added when the name has none.
 */
#include "app/SaveDialog.h"

#include <QFileDialog>
#include <QFileInfo>

TSaveDialog::TSaveDialog(QWidget *owner) : owner_(owner) {}

bool TSaveDialog::Execute()
{
    const std::optional<QString> chosen = OnChoose ? OnChoose(*this) : ShowModal();
    // A cancelled or empty choice leaves fileName_ as it was and returns false.
    if (!chosen || chosen->isEmpty())
        return false;
    fileName_ = WithDefaultExt(*chosen);
    return true;
}

QStringList TSaveDialog::NameFilters() const
{
    QStringList filters;
    const QStringList parts = filter_.split(QLatin1Char('|'));
    // The filter is label|pattern pairs and an unpaired last part is dropped; "Text|*.txt;*.log"
    // gives "Text (*.txt *.log)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << QStringLiteral("%1 (%2)").arg(
            parts[i], QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')));
    return filters;
}

QString TSaveDialog::WithDefaultExt(const QString &name) const
{
    // Only a dot in the file name counts: "a.b/report" gets the extension, "report.v2" does not.
    if (defaultExt_.isEmpty() || QFileInfo(name).fileName().contains(QLatin1Char('.')))
        return name;
    return name + QLatin1Char('.') + defaultExt_;
}

std::optional<QString> TSaveDialog::ShowModal()
{
    QFileDialog dialog(owner_, title_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The dialog asks no overwrite question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters(NameFilters());
    dialog.setDefaultSuffix(defaultExt_);
    dialog.selectFile(fileName_);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
