#pragma once
// The verification protocol on the results page: a compact verdict table that a finished run
// fills, the operator's name, and the "Протокол" button beside "Запись" with its actions (save
// the protocol as PDF, print it with a preview, export the scan as CSV or JSON).
//
// The panel watches the window's verification run as its observer and keeps the findings of the
// last finished run; everything it writes is built from those findings, not from the log's
// texts. It is a child of the window and lives as long as it. GUI thread only.
#include "report/Protocol.h"
#include "report/VerdictModel.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>

class QAction;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;
class TTEST;

class ProtocolPanel : public QObject, public metrology::RunObserver {
    Q_OBJECT
public:
    explicit ProtocolPanel(TTEST &window);
    ~ProtocolPanel() override;

    // Asks for a file to write; gets the suggested name and the filter, returns the chosen
    // path or an empty text when cancelled. A file dialog unless a test replaces it.
    std::function<QString(const QString &suggested, const QString &filter)> AskSavePath;

    void SaveProtocol();   // "Сохранить протокол (PDF)..."
    void PrintProtocol();  // "Печать протокола..." with a preview
    void ExportCsv();      // "Экспорт в CSV...": the columns file and the pairs file beside it
    void ExportJson();     // "Экспорт в JSON..."
    void ShowCharts();     // "Графики...": the protocol's charts in a window of their own

    // The protocol of the last finished run as the window shows it now.
    report::ProtocolInput BuildInput() const;
    bool HasResult() const { return collector_.HasResult(); }
    const report::VerdictModel &Model() const { return collector_.Model(); }

    // The login name, or an empty text when there is none.
    static QString LoginName();

    // metrology::RunObserver
    void RunStarted(const metrology::RunStartInfo &info) override;
    void ColumnJudged(const metrology::JudgedColumnPoint &point) override;
    void PairJudged(const metrology::JudgedPairPoint &point) override;
    void RunFinished() override;

private:
    void CreateControls();
    void ShowVerdicts();
    QString DefaultName(const QString &extension) const;

    TTEST &window_;
    report::VerdictCollector collector_;
    QPushButton *button_ = nullptr;
    QLineEdit *operator_ = nullptr;
    QTableWidget *table_ = nullptr;
    QWidget *panel_ = nullptr;
    QAction *save_ = nullptr, *print_ = nullptr, *csv_ = nullptr, *json_ = nullptr, *charts_ = nullptr;
    QPointer<QDialog> chartsDialog_;
};

// Creates the panel beside "Запись" on the window's results page and hands the window's
// verification run to it.
ProtocolPanel *AttachProtocolPanel(TTEST &window);
