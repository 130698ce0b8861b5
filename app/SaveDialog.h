#pragma once
// TSaveDialog: the file-save dialog of the main window (SaveDialog2), with the properties the
// window sets before showing it: title, filter, default extension and the initial file name.
// An existing file is never questioned: the caller replaces it.
//
// The filter is written as pairs of description and pattern separated by '|'
// ("wri|*.wri|All|*.*"). A confirmed name without an extension gets the default extension, the
// rule the toolkit's dialog follows: the name part holds no '.'.
//
// Tests answer the dialog through OnChoose instead of a modal box.
// GUI thread only.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

class TSaveDialog
{
public:
    explicit TSaveDialog(QWidget *owner);

    const QString &Title() const { return title_; }
    void SetTitle(const QString &value) { title_ = value; }
    const QString &Filter() const { return filter_; }
    void SetFilter(const QString &value) { filter_ = value; }
    const QString &DefaultExt() const { return defaultExt_; }
    void SetDefaultExt(const QString &value) { defaultExt_ = value; }
    // Before Execute: the name offered; after a confirmed Execute: the chosen path.
    const QString &FileName() const { return fileName_; }
    void SetFileName(const QString &value) { fileName_ = value; }

    // Shows the dialog. True when the operator confirmed; FileName() is then the chosen path
    // with the default extension added where the name had none.
    bool Execute();

    // The filter as the toolkit's name filters: "wri (*.wri)", "All (*.*)".
    QStringList NameFilters() const;
    // `name` with ".<DefaultExt>" added when its name part has no extension.
    QString WithDefaultExt(const QString &name) const;

    // When set, asked instead of showing the modal dialog: returns the name the operator
    // confirmed, or nothing for a cancel. It sees the dialog as it would have been shown.
    std::function<std::optional<QString>(const TSaveDialog &dialog)> OnChoose;

private:
    std::optional<QString> ShowModal();

    QWidget *owner_;
    QString title_;
    QString filter_;
    QString defaultExt_;
    QString fileName_;
};
