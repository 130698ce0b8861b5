/*
 * Keeps one record of a fixed-length record file in memory and moves it between the data file and
 * the caller. Opening reads the definition file's signature, header and description, splits the
 * description into five parallel field lists, and derives each field's slot in a byte buffer.
 * GoToRec then reads whole records into that buffer and decodes each slot into the texts of
 * CurrentRecord. Insert marks the table as editing, and PostString or PostBin build a record and
 * append it through AppendRecord, which recounts the records and makes the new one current. Each
 * change of position or editing state is passed to the navigator, if one is set.
 */
#include "components/Xbcustomtable.h"

#include "components/Cp1251.h"
#include "components/Xbcustomgrid.h"
#include "components/Xbnavigator.h"
#include "platform/Conversions.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>
#include <limits>

using components::DecodeCp1251;
using components::EncodeCp1251;
using components::UpperCaseAnsi;

namespace {

const QString kCaptionError = QStringLiteral("Ошибка.");
const QString kReadOnlyText = QStringLiteral("Файл только для чтения.");

// Items per field in the description (name, type, length 1, length 2, visible flag);
// ParseDescription steps through the comma-separated list in groups of this size.
constexpr int kItemsPerField = 5;

} // namespace

const QByteArray &TXBCustomTable::Signature()
{
    // 16 characters, 15 blanks and a zero byte make exactly kSignatureSize (32) bytes, which
    // ReadDefinition compares byte for byte with the file's first 32 bytes.
    static const QByteArray signature = QByteArray("XBBazaFile V1.00") + QByteArray(15, ' ') + QByteArray(1, '\0');
    return signature;
}

TXBCustomTable::TXBCustomTable(QObject *owner)
    : QObject(owner), path_(QCoreApplication::applicationDirPath())
{
}

TXBCustomTable::~TXBCustomTable()
{
    Close();
}

void TXBCustomTable::SetActive(bool active)
{
    // An unchanged state returns at once; otherwise the navigator is told after Open or Close
    // either way, so a failed Open, which leaves active_ false, still refreshes the buttons.
    if (active == active_)
        return;
    if (active)
        Open();
    else
        Close();
    TellNavigator();
}

void TXBCustomTable::SetTableName(const QString &name)
{
    // Closing first keeps the open files matching TableName and Path; the table must be activated
    // again to use the new name.
    SetActive(false);
    tableName_ = name;
}

void TXBCustomTable::SetPath(const QString &path)
{
    SetActive(false);
    path_ = path;
}

TXBNavigator *TXBCustomTable::Navigator() const
{
    return navigator_;
}

void TXBCustomTable::SetNavigator(TXBNavigator *navigator)
{
    navigator_ = navigator;
}

TXBCustomGrid *TXBCustomTable::XBGrid() const
{
    return grid_;
}

void TXBCustomTable::SetXBGrid(TXBCustomGrid *grid)
{
    grid_ = grid;
}

QString TXBCustomTable::CurrentRecord(int field) const
{
    // The empty text for any index outside the record, which means every index while the table is
    // closed.
    return field >= 0 && field < currentRecord_.size() ? currentRecord_[field] : QString();
}

void TXBCustomTable::SetCurrentRecord(int field, const QString &value)
{
    if (field >= 0 && field < currentRecord_.size())
        currentRecord_[field] = value;
}

QByteArray TXBCustomTable::FieldBytes(int field) const
{
    if (field < 0 || field >= sliceStart_.size())
        return {};
    return buffer_.mid(sliceStart_[field], sliceLength_[field]);
}

void TXBCustomTable::SetFieldBytes(int field, const QByteArray &bytes)
{
    if (field < 0 || field >= sliceStart_.size())
        return;
    // The slot lies inside buffer_, because every slot ends within the sum of the length 1 values
    // and buffer_ is one byte longer than the record.
    char *slice = buffer_.data() + sliceStart_[field];
    const int length = sliceLength_[field];
    const int copied = std::min<int>(length, bytes.size());
    std::copy_n(bytes.constData(), copied, slice);
    // Example: a 5-byte slot set from 3 bytes keeps those 3 and zeros the last 2, so no bytes of
    // an earlier, longer value stay behind.
    std::fill(slice + copied, slice + length, '\0');
}

QString TXBCustomTable::FullName(const QString &name, const QString &extension) const
{
    return path_ + QLatin1Char('/') + name + extension;
}

QString TXBCustomTable::DataExtension() const
{
    return tableType_ == ttXBTxt ? QStringLiteral(".XBT") : QStringLiteral(".XBB");
}

void TXBCustomTable::CreateTable(const QString &name, const QString &description)
{
    const QString definitionName = FullName(name, QStringLiteral(".XBD"));
    // Only an existing definition file is asked about; the table is left untouched unless the
    // operator answers Yes.
    if (QFile::exists(definitionName)
        && messageBox_(QStringLiteral("Файл существует ") + definitionName + QStringLiteral(" переписать?"),
                       QStringLiteral("Внимание."), TXBButtons::YesNo) != TXBAnswer::Yes)
        return;
    // Closing first releases any open files, which may be the very ones about to be truncated.
    SetActive(false);

    const QByteArray text = EncodeCp1251(UpperCaseAnsi(description));
    QByteArray definition = Signature();
    // The 32 signature bytes grow to 96 with zeros; the description length goes at offset 32 and
    // the table type at 36, the rest of the header stays zero.
    definition.resize(kSignatureSize + kHeaderSize, '\0');
    qToLittleEndian<quint32>(quint32(text.size()), definition.data() + 32);
    qToLittleEndian<quint16>(quint16(tableType_), definition.data() + 36);
    definition += text;
    // This zero is the extra byte of the L + 1 that ReadDefinition reads after the header.
    definition += '\0';

    QFile definitionFile(definitionName);
    if (!definitionFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || definitionFile.write(definition) != definition.size() || !definitionFile.flush()) {
        Message(QStringLiteral("Невозможно открыть Файл ") + definitionName, kCaptionError);
        return;
    }
    // The data file gets the extension of the current TableType and is created empty, or truncated
    // if it exists.
    QFile dataFile(FullName(name, DataExtension()));
    if (!dataFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        Message(QStringLiteral("Невозможно открыть Файл ") + dataFile.fileName(), kCaptionError);
}

void TXBCustomTable::Open()
{
    const QString definitionName = FullName(tableName_, QStringLiteral(".XBD"));
    const QString dataName = FullName(tableName_, DataExtension());
    // Both files must exist before either is opened, so opening never creates a file.
    if (!QFile::exists(definitionName) || !QFile::exists(dataName)) {
        Message(QStringLiteral("Файл ненайден. ") + path_ + QLatin1Char('/') + tableName_,
                QStringLiteral("Ошибка"));
        return;
    }
    // Unbuffered: a record that cannot be written whole (full disk) must fail at once and be cut
    // off again; a buffer holding its unwritable rest would stop the file from being truncated.
    const QIODevice::OpenMode mode =
        (readOnly_ ? QIODevice::ReadOnly : QIODevice::ReadWrite) | QIODevice::Unbuffered;
    definitionFile_ = std::make_unique<QFile>(definitionName);
    dataFile_ = std::make_unique<QFile>(dataName);
    // The first file that fails to open is reported, and Close releases both.
    for (QFile *file : {definitionFile_.get(), dataFile_.get()}) {
        if (!file->open(mode)) {
            Message(QStringLiteral("Невозможно открыть Файл ") + file->fileName(), kCaptionError);
            Close();
            return;
        }
    }
    try {
        if (!ReadDefinition() || !ComputeLayout()) {
            Message(QStringLiteral("Файл поврежден ") + definitionName, kCaptionError);
            Close();
            return;
        }
    } catch (...) {
        Close(); // a non-numeric length: leave no half-open table behind
        throw;
    }
    // active_ is set before GoToRec because GoToRec does nothing on an inactive table.
    active_ = true;
    recordsCount_ = GetRecordsCount();
    GoToRec(0);
}

bool TXBCustomTable::ReadDefinition()
{
    // The first 32 bytes must equal Signature exactly, its zero byte included.
    if (definitionFile_->read(kSignatureSize) != Signature())
        return false;
    const QByteArray header = definitionFile_->read(kHeaderSize);
    if (header.size() != kHeaderSize)
        return false;
    const quint32 length = qFromLittleEndian<quint32>(header.constData());
    // The length comes from the file: never trust it beyond what the file holds.
    if (length > quint64(definitionFile_->size() - kSignatureSize - kHeaderSize))
        return false;
    // Example: with L = 20 the read asks for 21 bytes; a zero at index 12 cuts the description
    // there, and left(length) keeps at most L bytes when no zero is found.
    QByteArray description = definitionFile_->read(qint64(length) + 1);
    const qsizetype zero = description.indexOf('\0');
    if (zero >= 0)
        description.truncate(zero);
    ParseDescription(description.left(length));
    return true;
}

void TXBCustomTable::ParseDescription(const QByteArray &description)
{
    // Decoded and upper-cased before splitting; an empty description splits into one empty item
    // and so gives no fields, and 12 items give two fields with the last 2 dropped.
    const QStringList items = UpperCaseAnsi(DecodeCp1251(description)).split(QLatin1Char(','));
    // A field whose five items are not all there ends the list.
    for (qsizetype i = 0; i + kItemsPerField <= items.size(); i += kItemsPerField) {
        fieldsName_ << items[i];
        fieldsType_ << items[i + 1];
        fieldsLength1_ << items[i + 2];
        fieldsLength2_ << items[i + 3];
        fieldsVisible_ << items[i + 4];
    }
}

bool TXBCustomTable::ComputeLayout()
{
    // The count follows the visible-flag list, which ParseDescription fills in step with the other
    // four.
    fieldCount_ = int(fieldsVisible_.size());
    qint64 recordLength = 0;
    qint64 sliceStart = 0;
    for (int i = 0; i < fieldCount_; ++i) {
        // A non-numeric length throws out of here; Open catches it only to close the table and
        // passes it on.
        const int length1 = platform::StrToInt(fieldsLength1_[i]);
        const int length2 = platform::StrToInt(fieldsLength2_[i]);
        if (length1 < 0 || length2 < 0)
            return false;
        sliceStart_ << int(sliceStart);
        sliceLength_ << length1;
        sliceStart += length1;
        // Example: fields of lengths 10/2 and 5/0 get slots at 0 (10 bytes) and 10 (5 bytes) and a
        // 17-byte record whose bytes 15 and 16 are filler.
        recordLength += qint64(length1) + length2;
        // Stopping one below the int maximum leaves room for buffer_'s extra terminating byte.
        if (recordLength > std::numeric_limits<int>::max() - 1)
            return false;
    }
    recordLength_ = int(recordLength);
    currentRecord_ = QStringList(fieldCount_, QString());
    // One byte more than a record, so that GoToRec can store a terminating zero after the bytes it
    // reads.
    buffer_ = QByteArray(recordLength_ + 1, '\0');
    return true;
}

void TXBCustomTable::Close()
{
    // Resetting the unique pointers closes both files.
    definitionFile_.reset();
    dataFile_.reset();
    active_ = false;
    for (QStringList *list : {&fieldsName_, &fieldsType_, &fieldsLength1_, &fieldsLength2_, &fieldsVisible_})
        list->clear();
    currentRecord_.clear();
    fieldCount_ = 0;
    buffer_.clear();
    sliceStart_.clear();
    sliceLength_.clear();
    recordLength_ = 0;
    recordsCount_ = 0;
    // Everything returns to its state after construction except the name, path, type, read-only
    // flag, navigator, grid and message box, which survive closing.
    position_ = 0;
    editing_ = false;
}

int TXBCustomTable::GetRecordsCount()
{
    // A table of fields without length has no records, however large its data file.
    if (!dataFile_ || !dataFile_->isOpen() || recordLength_ == 0)
        return 0;
    // Only whole records count: a 35-byte file with 17-byte records holds 2, and its last byte is
    // ignored.
    const qint64 count = dataFile_->size() / recordLength_;
    // Besides counting, this moves the file position back to the start of the current record.
    dataFile_->seek(qint64(position_) * recordLength_);
    // Clamped so that a file with more records than an int can hold still gives a valid count.
    return int(std::min<qint64>(count, std::numeric_limits<int>::max()));
}

void TXBCustomTable::GoToRec(int n)
{
    if (!active_)
        return;
    const qint64 start = qint64(n) * recordLength_;
    // An index out of range, a failed seek or a short read all leave a zeroed buffer, empty texts
    // and position 0, and the navigator is still told.
    if (n < 0 || n >= recordsCount_ || !dataFile_->seek(start)
        || dataFile_->read(buffer_.data(), recordLength_) != recordLength_) {
        std::fill(buffer_.begin(), buffer_.end(), '\0');
        currentRecord_ = QStringList(fieldCount_, QString());
        position_ = 0;
        TellNavigator();
        return;
    }
    // The byte after the record is zeroed again, keeping the buffer terminated whatever the record
    // held.
    buffer_[recordLength_] = '\0';
    position_ = n;
    for (int i = 0; i < fieldCount_; ++i) {
        const QByteArrayView slice(buffer_.constData() + sliceStart_[i], sliceLength_[i]);
        // A slot's text ends at its first zero byte, or fills the whole slot when it has none.
        const qsizetype zero = slice.indexOf('\0');
        currentRecord_[i] = DecodeCp1251(zero >= 0 ? slice.first(zero) : slice);
    }
    TellNavigator();
}

void TXBCustomTable::Insert()
{
    // The read-only check comes before the active check, so a read-only table reports itself even
    // while closed.
    if (readOnly_) {
        Message(kReadOnlyText, kCaptionError);
        return;
    }
    if (!active_)
        return;
    editing_ = true;
    dataFile_->seek(dataFile_->size());
    // Example: with 4 records RecNo becomes 4 while editing, which the navigator takes as being at
    // the last record.
    position_ = recordsCount_; // where the new record will stand
    TellNavigator();
}

bool TXBCustomTable::CanPost()
{
    if (readOnly_) {
        Message(kReadOnlyText, kCaptionError);
        return false;
    }
    // Posting needs an open table with an Insert pending; otherwise it returns without a message.
    return active_ && editing_;
}

void TXBCustomTable::PostString()
{
    if (!CanPost())
        return;
    QByteArray record;
    record.reserve(recordLength_);
    for (int i = 0; i < fieldCount_; ++i) {
        // A longer value would shift every later field and record: keep it inside its slot.
        const QByteArray value = EncodeCp1251(currentRecord_[i]).left(sliceLength_[i]);
        // Example: a 5-byte slot holding "AB" becomes three blanks and then "AB"; "ABCDEFG" is cut
        // to "ABCDE".
        record += QByteArray(sliceLength_[i] - value.size(), ' ');
        record += value;
    }
    // The length 2 filler bytes of all fields come last, as blanks, bringing the record to
    // recordLength_.
    record += QByteArray(recordLength_ - record.size(), ' ');
    if (AppendRecord(record))
        TellNavigator();
}

void TXBCustomTable::PostBin()
{
    if (!CanPost())
        return;
    QByteArray record(recordLength_, '\0');
    for (int i = 0; i < fieldCount_; ++i)
        std::copy_n(buffer_.constData() + sliceStart_[i], sliceLength_[i], record.data() + sliceStart_[i]);
    // On success the navigator is told through the GoToRec inside AppendRecord.
    AppendRecord(record);
}

bool TXBCustomTable::AppendRecord(const QByteArray &record)
{
    // Always at the end: a GoToRec between Insert and posting must not turn the append into
    // an overwrite of the record after the one visited.
    const qint64 end = dataFile_->size();
    // The unbuffered opening in Open makes write fail at once when the record cannot be written
    // whole.
    if (!dataFile_->seek(end) || dataFile_->write(record) != record.size() || !dataFile_->flush()) {
        dataFile_->resize(end); // no partial record may stay behind
        Message(QStringLiteral("Невозможно записать Файл ") + dataFile_->fileName(), kCaptionError);
        return false;
    }
    // editing_ is cleared only after a successful write, so a failed post leaves the Insert
    // pending for another try.
    editing_ = false;
    recordsCount_ = GetRecordsCount();
    // Example: a 17-byte record appended to a 34-byte file gives 51 bytes and a count of 3, and
    // record 2 becomes current.
    GoToRec(recordsCount_ - 1); // the record just written, as it now stands in the file
    return true;
}

void TXBCustomTable::Cancel()
{
    // Without a pending Insert, Cancel does nothing.
    if (!editing_)
        return;
    editing_ = false;
    TellNavigator();
    if (grid_)
        grid_->UpDateTable();
    // With no records, GoToRec(-1) leaves empty texts and position 0.
    GoToRec(recordsCount_ - 1);
}

void TXBCustomTable::TellNavigator()
{
    // The navigator pointer is guarded, so a destroyed navigator is skipped.
    if (navigator_)
        navigator_->TableStateChanged();
}

void TXBCustomTable::Message(const QString &text, const QString &caption)
{
    // With an empty message box function set, messages are not shown.
    if (messageBox_)
        messageBox_(text, caption, TXBButtons::Ok);
}
