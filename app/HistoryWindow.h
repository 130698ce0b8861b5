#pragma once
// The history of verifications: every verification in the records, by module serial and date,
// filtered by serial and by verdict. Opening one shows its verdicts, its charts and its log as
// they were recorded, and saves its PDF protocol again from the stored data.
//
// Reads through the records store it is given (the server while it answers, else the local
// file). GUI thread only.
#include "records/RecordStore.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;

// The list of verifications as a table: serial, date (local time), verdict, sensor version,
// operator.
class HistoryTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetRows(std::vector<records::VerificationSummary> rows);
    const records::VerificationSummary &Row(int row) const { return rows_.at(row); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<records::VerificationSummary> rows_;
};

class HistoryWindow : public QDialog
{
    Q_OBJECT
public:
    HistoryWindow(records::RecordStore &store, QWidget *parent = nullptr);

    // Asks for the PDF's path; a file dialog unless a test replaces it.
    std::function<QString(const QString &suggested, const QString &filter)> AskSavePath;
    // "Отправить на сервер": assigned by the owner; the button shows only with a server.
    std::function<void()> OnSync;

    // Lists the verifications again with the current filters.
    void Refresh();
    // Opens the verification in row `row` of the list; false when it cannot be read.
    bool Open(int row);
    void SaveProtocol();

    const std::optional<records::Verification> &Opened() const { return opened_; }
    const records::RecordMeta &OpenedMeta() const { return openedMeta_; }
    HistoryTableModel &Rows() { return model_; }

private:
    void ShowOpened();

    records::RecordStore &store_;
    HistoryTableModel model_;
    QLineEdit *serialFilter_ = nullptr;
    QComboBox *verdictFilter_ = nullptr;
    QTableView *table_ = nullptr;
    QPushButton *open_ = nullptr, *savePdf_ = nullptr, *sync_ = nullptr;
    QLabel *title_ = nullptr;
    QTabWidget *details_ = nullptr;
    QTableWidget *verdicts_ = nullptr;
    QPlainTextEdit *log_ = nullptr;
    std::optional<records::Verification> opened_;
    records::RecordMeta openedMeta_;
};
