#pragma once
// A small file-based table: a definition file (".XBD") describing the fields and a data file of
// fixed-length records (".XBB" binary, ".XBT" text) with no header. The current record is shown
// as a list of texts, one per field. GUI thread only.
//
// Definition file, all integers little-endian:
//   0   32      signature "XBBazaFile V1.00" + 15 blanks + one zero byte
//   32  4       description length L in bytes
//   36  2       table type: 0 binary, 1 text
//   38  4+54    zero
//   96  L + 1   description, upper case, Windows-1251, then a zero byte
// The description lists five comma-separated items per field: name, type, length 1, length 2,
// visible flag. A record is the sum of every field's length 1 and length 2 bytes long; field i
// occupies length 1 bytes starting after the length 1 slots of the fields before it, and the
// rest of the record (the length 2 bytes) is filler. Records are numbered from 0.
//
// Every failure is told to the operator through the message box function and leaves the table
// as it was (or inactive); the only exception that leaves the table is the conversion error of a
// non-numeric length while opening, after which the table is inactive.
#include "components/Xbmessages.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

class QFile;
class TXBNavigator;
class TXBCustomGrid;

enum TXBTableType { ttXBBin = 0, ttXBTxt = 1 };

class TXBCustomTable : public QObject {
    Q_OBJECT
public:
    static constexpr int kSignatureSize = 32;
    static constexpr int kHeaderSize = 64; // after the signature
    static const QByteArray &Signature();  // the 32 signature bytes, zero included

    explicit TXBCustomTable(QObject *owner = nullptr);
    ~TXBCustomTable() override;

    // Opening reports missing or damaged files and stays inactive; closing frees everything.
    bool Active() const { return active_; }
    void SetActive(bool active);

    // Changing the name or the folder closes the table first.
    QString TableName() const { return tableName_; }
    void SetTableName(const QString &name);
    QString Path() const { return path_; } // default: the executable's folder
    void SetPath(const QString &path);

    TXBNavigator *Navigator() const;
    void SetNavigator(TXBNavigator *navigator);
    TXBCustomGrid *XBGrid() const;
    void SetXBGrid(TXBCustomGrid *grid);

    TXBTableType TableType() const { return tableType_; }
    void SetTableType(TXBTableType type) { tableType_ = type; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

    // Filled from the definition file on opening, empty otherwise.
    const QStringList &FieldsName() const { return fieldsName_; }
    const QStringList &FieldsType() const { return fieldsType_; }
    const QStringList &FieldsLength1() const { return fieldsLength1_; }
    const QStringList &FieldsLength2() const { return fieldsLength2_; }
    const QStringList &FieldsVisible() const { return fieldsVisible_; }

    // One text per field. Reading a field out of range gives the empty text; setting one does
    // nothing.
    const QStringList &CurrentRecord() const { return currentRecord_; }
    QString CurrentRecord(int field) const;
    void SetCurrentRecord(int field, const QString &value);

    // The bytes of a field's length 1 slot in the record buffer, which PostBin writes. Setting
    // copies at most length 1 bytes and fills the rest of the slot with zeros.
    QByteArray FieldBytes(int field) const;
    void SetFieldBytes(int field, const QByteArray &bytes);

    int FieldCount() const { return fieldCount_; }
    int RecordLength() const { return recordLength_; } // bytes
    int RecordsCount() const { return recordsCount_; }
    int RecNo() const { return position_; }
    bool Editing() const { return editing_; }

    // Writes a new definition file and an empty data file of the current TableType for `name` in
    // Path, after asking whether an existing definition file may be overwritten.
    void CreateTable(const QString &name, const QString &description);
    // The data file's size in whole records; 0 while no data file is open.
    int GetRecordsCount();
    // Makes record n current. Outside 0 .. RecordsCount()-1 the current values become empty
    // texts and the position 0.
    void GoToRec(int n);
    // Starts a new record to be appended by PostString or PostBin.
    void Insert();
    // Appends the current values as a text record: each value right-aligned in its length 1
    // slot, padded with blanks (a longer value is cut to the slot), the filler bytes blank.
    // The record written becomes the current one. A failed write is reported and leaves the
    // table editing.
    void PostString();
    // Appends the record buffer's field slots as a binary record, the filler bytes zero.
    void PostBin();
    // Drops the record started by Insert and goes back to the last record.
    void Cancel();

    void SetMessageBox(TXBMessageBox messageBox) { messageBox_ = std::move(messageBox); }

private:
    QString FullName(const QString &name, const QString &extension) const;
    QString DataExtension() const;
    void Open();
    void Close();
    bool ReadDefinition();
    void ParseDescription(const QByteArray &description);
    bool ComputeLayout();
    bool CanPost();
    bool AppendRecord(const QByteArray &record);
    void TellNavigator();
    void Message(const QString &text, const QString &caption);

    bool active_ = false;
    QString tableName_;
    QString path_;
    QPointer<TXBNavigator> navigator_;
    QPointer<TXBCustomGrid> grid_;
    TXBTableType tableType_ = ttXBBin;
    bool readOnly_ = false;

    QStringList fieldsName_, fieldsType_, fieldsLength1_, fieldsLength2_, fieldsVisible_;
    QStringList currentRecord_;

    std::unique_ptr<QFile> definitionFile_;
    std::unique_ptr<QFile> dataFile_;
    int fieldCount_ = 0;
    int recordLength_ = 0;
    int recordsCount_ = 0;
    int position_ = 0;
    bool editing_ = false;
    QByteArray buffer_;             // record length + 1 bytes, the last one a terminating zero
    QList<int> sliceStart_;         // per field: offset of its length 1 slot in buffer_
    QList<int> sliceLength_;        // per field: its length 1

    TXBMessageBox messageBox_ = XBApplicationMessageBox;
};
