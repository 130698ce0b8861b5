#pragma once
// Keeps the calibration records of the window's session: it watches the conversation with the
// module (identified and read, reference points written), the coefficient determination, the
// verification run and every file saved, and writes each as one record through the records
// store. It watches without taking part: the module traffic, the log and the status texts of
// the dialogue stay as they are; the only text it adds is the state of the records server.
//
// Also puts the "История" button on the results page, which opens the history window.
//
// A child of the window, made from its constructor; GUI thread only.
#include "records/RecordStore.h"
#include "report/VerdictModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

class QPushButton;
class TTEST;
class HistoryWindow;

class RecordsHook : public QObject, public metrology::RunObserver
{
    Q_OBJECT
public:
    // `settingsFolder` holds the settings file whose records section chooses the store;
    // `databasePath` is the local SQLite file (the user's data folder when empty).
    RecordsHook(TTEST &window, const QString &settingsFolder, const QString &databasePath = QString());
    ~RecordsHook() override;

    records::RecordStore &Store();
    // The operator the records name: the window's operator field, else the login name.
    QString OperatorName() const;
    // Where the last record went.
    records::RecordStore::Where LastWrite() const { return lastWrite_; }
    // Opens (or raises) the history window.
    HistoryWindow *ShowHistory();
    // Sends the local records to the server; says on the status line how that went.
    void Sync();

    // The status texts of the records server.
    static QString ServerLostText();
    static QString ServerBackText();

    // metrology::RunObserver: passes everything on to the observer it replaced, then collects.
    void RunStarted(const metrology::RunStartInfo &info) override;
    void ColumnJudged(const metrology::JudgedColumnPoint &point) override;
    void PairJudged(const metrology::JudgedPairPoint &point) override;
    void RunFinished() override;

    // Records of the session's events (also reached from the watchers).
    void RecordModuleIdentified();
    void RecordReferenceWritten(bool accepted);
    void RecordCoefficientsDetermined();
    void RecordVerification();
    void RecordFileSaved(const QString &path);

private:
    class DialogueWatcher;
    void Write(const records::StoredRecord &record);
    void AddHistoryButton();
    void WatchAccepts();
    QString Serial() const;

    TTEST &window_;
    records::StoreSettings settings_;
    std::unique_ptr<records::RecordStore> store_;
    std::unique_ptr<DialogueWatcher> watcher_;
    metrology::RunObserver *next_ = nullptr;
    report::VerdictCollector collector_;
    QByteArray identity_;
    std::vector<int> acceptedUnstable_; // thermometers (1..6) of the accept the next write follows
    records::RecordStore::Where lastWrite_ = records::RecordStore::Where::Nowhere;
    QPushButton *historyButton_ = nullptr;
    QPointer<HistoryWindow> history_;
};

// Creates the hook on the window (after its protocol panel, whose run observer it passes on to).
RecordsHook *AttachRecordsHook(TTEST &window, const QString &settingsFolder);
