// Record-file table: the files byte for byte, opening and its failures, posting and reading back.
#include "components/Xbcustomtable.h"
#include "platform/Exceptions.h"

#include "tests/common/FileSizeLimit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

// One message-box call as the table made it, so tests can check its text, caption and buttons.
struct ShownMessage {
    QString text;
    QString caption;
    TXBButtons buttons;
};

// Uses EXPECT rather than ASSERT because the helper returns a value. A file that cannot be opened
// yields an empty array, and the failure is still recorded.
QByteArray ReadAll(const QString &name)
{
    QFile file(name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// Truncates, so the file holds exactly the given bytes, and asserts that all of them were written.
void WriteAll(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Little-endian bytes of v, lowest first: 0x01020304 gives 04 03 02 01, the order of the
// definition header's length field.
QByteArray Le32(quint32 v)
{
    const char bytes[] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return QByteArray(bytes, 4);
}

class TableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        table.SetPath(dir.path());
        // Every table message passes through this hook. It is recorded, and a Yes/No question gets
        // the current answer while any other box gets Ok.
        table.SetMessageBox([this](const QString &text, const QString &caption, TXBButtons buttons) {
            messages.push_back({text, caption, buttons});
            return buttons == TXBButtons::YesNo ? answer : TXBAnswer::Ok;
        });
    }

    QString File(const QString &nameAndExtension) const { return dir.path() + "/" + nameAndExtension; }

    // Opens `name`, expecting no message.
    void OpenTable(const QString &name)
    {
        table.SetTableName(name);
        table.SetActive(true);
        ASSERT_TRUE(table.Active());
        // Streams the first message's text when one was shown, so an unexpected error names itself
        // in the failure.
        ASSERT_TRUE(messages.empty()) << messages.front().text.toStdString();
    }

    // Appends one record through the text path: Insert, fill the values in field order, then
    // PostString.
    void PostText(const QStringList &values)
    {
        table.Insert();
        for (int i = 0; i < values.size(); ++i)
            table.SetCurrentRecord(i, values[i]);
        table.PostString();
    }

    QTemporaryDir dir;
    TXBCustomTable table;
    std::vector<ShownMessage> messages;
    // No unless a test changes it, so an overwrite question keeps the existing table by default.
    TXBAnswer answer = TXBAnswer::No;
};

TEST_F(TableTest, CreatedDefinitionFileIsExactBytes)
{
    // The text type gives a type word of 1 and a .XBT data file; the default binary type uses
    // .XBB.
    table.SetTableType(ttXBTxt);
    const QString description = QStringLiteral("Name,c,10,0,1,Возраст,n,3,2,0");
    table.CreateTable("people", description);
    EXPECT_TRUE(messages.empty());

    // The description upper-cased in Windows-1251: "ВОЗРАСТ" is C2 CE C7 D0 C0 D1 D2.
    const QByteArray text = QByteArray("NAME,C,10,0,1,") + QByteArray::fromHex("c2cec7d0c0d1d2") + ",N,3,2,0";
    // The 31-byte signature padded with spaces, its zero at offset 31, the text length as a 32-bit
    // little-endian value at 32, the type word at 36 and 58 zero bytes make a 96-byte header. The
    // text and one final zero follow it.
    QByteArray expected("XBBazaFile V1.00               ", 31);
    expected += '\0';
    expected += Le32(quint32(text.size()));
    expected += QByteArray::fromHex("0100");      // text table
    expected += QByteArray(4 + 54, '\0');         // zero and reserved
    expected += text;
    expected += '\0';
    ASSERT_EQ(expected.size(), 96 + text.size() + 1);
    EXPECT_EQ(ReadAll(File("people.XBD")).toHex(' '), expected.toHex(' '));
    // A new text table gets an empty data file and no binary one.
    EXPECT_TRUE(QFile::exists(File("people.XBT")));
    EXPECT_EQ(ReadAll(File("people.XBT")).size(), 0);
    EXPECT_FALSE(QFile::exists(File("people.XBB")));

    OpenTable("people");
    // Each field takes five description entries: name, type, length 1, length 2, visible. The
    // record length is the sum of both lengths over all fields, so 10+0 plus 3+2 gives 15.
    EXPECT_EQ(table.FieldsName(), QStringList({"NAME", QStringLiteral("ВОЗРАСТ")}));
    EXPECT_EQ(table.FieldsType(), QStringList({"C", "N"}));
    EXPECT_EQ(table.FieldsLength1(), QStringList({"10", "3"}));
    EXPECT_EQ(table.FieldsLength2(), QStringList({"0", "2"}));
    EXPECT_EQ(table.FieldsVisible(), QStringList({"1", "0"}));
    EXPECT_EQ(table.FieldCount(), 2);
    EXPECT_EQ(table.RecordLength(), 15);
    EXPECT_EQ(table.RecordsCount(), 0);
    // With no records the current record holds one empty value per field.
    EXPECT_EQ(table.CurrentRecord(), QStringList({"", ""}));
}

TEST_F(TableTest, BinaryTableUsesTypeZeroAndXbbFile)
{
    table.CreateTable("bin", "a,b,1,0,1");
    // Offset 36 is the type word, 0 for a binary table.
    EXPECT_EQ(ReadAll(File("bin.XBD")).mid(36, 2), QByteArray::fromHex("0000"));
    EXPECT_TRUE(QFile::exists(File("bin.XBB")));
    EXPECT_FALSE(QFile::exists(File("bin.XBT")));
}

TEST_F(TableTest, IncompleteTrailingFieldEndsTheList)
{
    // The second field has only three of its five entries, so it is dropped, leaving one field and
    // a record length of 2.
    table.CreateTable("t", "a,c,2,0,1,b,c,3");
    OpenTable("t");
    EXPECT_EQ(table.FieldsName(), QStringList({"A"}));
    EXPECT_EQ(table.FieldCount(), 1);
    EXPECT_EQ(table.RecordLength(), 2);
}

TEST_F(TableTest, TextRecordsAreWrittenByteForByteAndReadBack)
{
    table.SetTableType(ttXBTxt);
    table.CreateTable("t", "code,c,4,0,1,name,c,6,2,1,note,c,3,0,1");
    OpenTable("t");
    // 4+0 for code, 6+2 for name and 3+0 for note give 15.
    ASSERT_EQ(table.RecordLength(), 15);

    PostText({"12", QStringLiteral("Пётр"), ""});      // Cyrillic: one byte a character
    EXPECT_EQ(table.RecordsCount(), 1);
    EXPECT_EQ(table.RecNo(), 0);
    EXPECT_FALSE(table.Editing());
    // abcdefgh is cut to its first six bytes and does not run into the note slot.
    PostText({"1", "abcdefgh", "xyz"});                 // too long for its slot: cut, not spread
    EXPECT_EQ(table.RecordsCount(), 2);
    EXPECT_EQ(table.RecNo(), 1);

    // Slots of length 1 back to back, values right-aligned, then the length 2 bytes as blanks.
    const QByteArray expected = QByteArray("  12  ") + QByteArray::fromHex("cfb8f2f0") + "   " + "  "
                                + QByteArray("   1abcdefxyz  ");
    EXPECT_EQ(ReadAll(File("t.XBT")), expected);

    // Closing clears the field description as well as the open state.
    table.SetActive(false);
    EXPECT_EQ(table.FieldCount(), 0);
    EXPECT_TRUE(table.FieldsName().isEmpty());
    OpenTable("t");
    EXPECT_EQ(table.RecordsCount(), 2);
    // Reading returns each slot in full, with the padding spaces it was written with.
    EXPECT_EQ(table.CurrentRecord(), QStringList({"  12", QStringLiteral("  Пётр"), "   "}));
    table.GoToRec(1);
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_EQ(table.CurrentRecord(), QStringList({"   1", "abcdef", "xyz"}));
}

TEST_F(TableTest, BinaryRecordsAreWrittenAndReadBack)
{
    // n takes 4 bytes and f takes 2 plus 1, a record of 7.
    table.CreateTable("b", "n,i,4,0,1,f,b,2,1,1");
    OpenTable("b");
    ASSERT_EQ(table.RecordLength(), 7);

    table.Insert();
    table.SetFieldBytes(0, QByteArray::fromHex("01020304"));
    table.SetFieldBytes(1, QByteArray::fromHex("ff"));  // short: the rest of the slot is zero
    table.PostBin();
    table.Insert();
    table.GoToRec(0);                                    // visiting a record while inserting
    table.SetFieldBytes(0, QByteArray::fromHex("0a0b0c0d0e0f"));
    table.PostBin();                                     // still appends, never overwrites
    EXPECT_EQ(table.RecordsCount(), 2);

    // The second record has field 1's ff 00 00 from record 0, loaded into the current values when
    // it was visited, and field 0's six bytes cut to four.
    EXPECT_EQ(ReadAll(File("b.XBB")).toHex(), QByteArray("01020304ff0000" "0a0b0c0dff0000"));
    table.SetActive(false);
    OpenTable("b");
    EXPECT_EQ(table.FieldBytes(0).toHex(), "01020304");
    EXPECT_EQ(table.FieldBytes(1).toHex(), "ff00");
    table.GoToRec(1);
    EXPECT_EQ(table.FieldBytes(0).toHex(), "0a0b0c0d");
    // A text value ends at the first zero byte of its slot.
    EXPECT_EQ(table.CurrentRecord(1), QStringLiteral("я"));
}

TEST_F(TableTest, GoToRecOutsideTheRecordsClearsTheValues)
{
    table.SetTableType(ttXBTxt);
    table.CreateTable("t", "a,c,3,0,1");
    OpenTable("t");
    PostText({"x"});
    PostText({"y"});
    // -1, the record count 2 and 1000 all lie outside the records. Each one moves to record 0 with
    // empty values instead of keeping record 1.
    for (int n : {-1, 2, 1000}) {
        table.GoToRec(1);
        ASSERT_EQ(table.CurrentRecord(0), "  y");
        table.GoToRec(n);
        EXPECT_EQ(table.RecNo(), 0) << n;
        EXPECT_EQ(table.CurrentRecord(), QStringList({""})) << n;
    }
}

TEST_F(TableTest, WrongOrShortDefinitionReportsDamagedFile)
{
    table.CreateTable("good", "a,c,3,0,1");
    const QByteArray good = ReadAll(File("good.XBD"));
    // Each damaged copy is made from a good definition file, so only one thing is wrong at a time.
    QByteArray wrongSignature = good;
    wrongSignature[0] = 'Y';
    QByteArray noZero = good;
    // Offset 31 holds the signature's zero.
    noZero[31] = ' ';
    QByteArray hugeLength = good;
    // The length at offset 32 claims far more text than the file holds.
    hugeLength.replace(32, 4, Le32(0xFFFFFFF0u));
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"wrong signature", wrongSignature},
        {"signature without its zero", noZero},
        {"shorter than the signature", good.left(20)},
        {"header cut short", good.left(60)},
        {"length beyond the file", hugeLength},
    };
    for (const auto &c : cases) {
        messages.clear();
        WriteAll(File("t.XBD"), c.bytes);
        // An empty .XBB makes the binary table's data file exist, so only the definition is at
        // fault.
        WriteAll(File("t.XBB"), QByteArray());
        table.SetTableName("t");
        table.SetActive(true);
        EXPECT_FALSE(table.Active()) << c.name;
        EXPECT_EQ(table.FieldCount(), 0) << c.name;
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(messages[0].text, QStringLiteral("Файл поврежден ") + File("t.XBD")) << c.name;
        EXPECT_EQ(messages[0].caption, QStringLiteral("Ошибка.")) << c.name;
    }
}

TEST_F(TableTest, MissingFileReportsNotFound)
{
    table.CreateTable("t", "a,c,3,0,1");
    // Whichever file is missing, the message names the table path without an extension. Its
    // caption has no full stop, unlike the other error captions.
    for (const char *removed : {"t.XBB", "t.XBD"}) {
        messages.clear();
        QFile::remove(File(removed));
        table.SetTableName("t");
        table.SetActive(true);
        EXPECT_FALSE(table.Active());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, QStringLiteral("Файл ненайден. ") + dir.path() + "/t");
        EXPECT_EQ(messages[0].caption, QStringLiteral("Ошибка"));
    }
}

TEST_F(TableTest, ExistingTableIsOverwrittenOnlyOnYes)
{
    table.SetTableType(ttXBTxt);
    table.CreateTable("t", "a,c,3,0,1");
    OpenTable("t");
    PostText({"abc"});
    const QByteArray definition = ReadAll(File("t.XBD"));
    const QByteArray data = ReadAll(File("t.XBT"));

    answer = TXBAnswer::No;
    // The answer is No, so the existing files and the open table stay as they were.
    table.CreateTable("t", "b,c,5,0,1");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Файл существует ") + File("t.XBD") + QStringLiteral(" переписать?"));
    EXPECT_EQ(messages[0].caption, QStringLiteral("Внимание."));
    EXPECT_EQ(messages[0].buttons, TXBButtons::YesNo);
    EXPECT_EQ(ReadAll(File("t.XBD")), definition);
    EXPECT_EQ(ReadAll(File("t.XBT")), data);
    EXPECT_TRUE(table.Active());

    answer = TXBAnswer::Yes;
    // The answer is Yes, so the table is closed, the definition rewritten and the data file
    // emptied.
    table.CreateTable("t", "b,c,5,0,1");
    EXPECT_FALSE(table.Active());
    // Ten bytes cover the upper-cased description and its terminating zero.
    EXPECT_TRUE(ReadAll(File("t.XBD")).endsWith(QByteArray("B,C,5,0,1", 10)));
    EXPECT_EQ(ReadAll(File("t.XBT")).size(), 0);
}

TEST_F(TableTest, ReadOnlyTableReadsButRefusesToWrite)
{
    table.SetTableType(ttXBTxt);
    table.CreateTable("t", "a,c,3,0,1");
    OpenTable("t");
    PostText({"abc"});
    table.SetActive(false);

    // Read-only is set while the table is closed, and the table is then reopened.
    table.SetReadOnly(true);
    OpenTable("t");
    EXPECT_EQ(table.CurrentRecord(0), "abc");
    // Insert, PostString and PostBin are each refused with one message, three in all, and the data
    // stays abc.
    table.Insert();
    EXPECT_FALSE(table.Editing());
    table.PostString();
    table.PostBin();
    ASSERT_EQ(messages.size(), 3u);
    for (const auto &m : messages) {
        EXPECT_EQ(m.text, QStringLiteral("Файл только для чтения."));
        EXPECT_EQ(m.caption, QStringLiteral("Ошибка."));
    }
    EXPECT_EQ(ReadAll(File("t.XBT")), "abc");
}

// Files that cannot be opened or written: each failure names the file in full under the caption
// "Ошибка.", and leaves the table as it was (closed, or open without a partial record).
TEST_F(TableTest, FilesThatCannotBeOpenedOrWrittenAreNamedUnderTheErrorCaption)
{
    table.SetTableType(ttXBTxt);
    struct Case {
        const char *name;
        std::function<void()> arrange; // makes one file unusable
        std::function<void()> act;
        QString text;
        bool activeAfter;
        std::size_t messagesShown = 1; // a question may come first
    };
    // A folder in place of a file cannot be opened as one while its name still exists.
    const auto replaceByFolder = [this](const QString &file) {
        QFile::remove(File(file));
        ASSERT_TRUE(QDir(dir.path()).mkdir(file));
    };
    // In the n case the folder counts as an existing table, so the overwrite question comes first
    // and is answered Yes before the write fails. In the m case only the data file is blocked,
    // after the definition was written.
    const std::vector<Case> cases = {
        {"definition file unreadable", [&] { replaceByFolder("t.XBD"); },
         [&] { table.SetTableName("t"); table.SetActive(true); },
         QStringLiteral("Невозможно открыть Файл ") + File("t.XBD"), false},
        {"data file unreadable", [&] { replaceByFolder("t.XBT"); },
         [&] { table.SetTableName("t"); table.SetActive(true); },
         QStringLiteral("Невозможно открыть Файл ") + File("t.XBT"), false},
        {"definition file not writable", [&] { replaceByFolder("n.XBD"); answer = TXBAnswer::Yes; },
         [&] { table.CreateTable("n", "a,c,3,0,1"); },
         QStringLiteral("Невозможно открыть Файл ") + File("n.XBD"), false, 2},
        {"data file not writable", [&] { replaceByFolder("m.XBT"); },
         [&] { table.CreateTable("m", "a,c,3,0,1"); },
         QStringLiteral("Невозможно открыть Файл ") + File("m.XBT"), false},
        {"record not writable (disk full)", [&] { OpenTable("t"); },
         [&] {
             // The limit is the file's size plus one: abc gives 4 bytes, two short of the 6 that
             // posting xyz needs.
             const FileSizeLimit full(ReadAll(File("t.XBT")).size() + 1);
             PostText({"xyz"});
         },
         QStringLiteral("Невозможно записать Файл ") + File("t.XBT"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        table.SetActive(false);
        messages.clear();
        // Either a folder or a file may be left under each name, so both are removed.
        for (const char *file : {"t.XBD", "t.XBT", "n.XBD", "m.XBD", "m.XBT"}) {
            QDir(dir.path()).rmdir(file);
            QFile::remove(File(file));
        }
        // Every case starts from table t holding one record abc, closed.
        table.CreateTable("t", "a,c,3,0,1");
        OpenTable("t");
        PostText({"abc"});
        table.SetActive(false);
        answer = TXBAnswer::No;
        c.arrange();
        // Cleared again so that only the action's messages are counted.
        messages.clear();
        c.act();
        ASSERT_EQ(messages.size(), c.messagesShown);
        EXPECT_EQ(messages.back().text, c.text);
        EXPECT_EQ(messages.back().caption, QStringLiteral("Ошибка."));
        EXPECT_EQ(messages.back().buttons, TXBButtons::Ok);
        EXPECT_EQ(table.Active(), c.activeAfter);
    }
    // The disk-full case runs last, so the data file shows that the failed post left no bytes
    // behind.
    EXPECT_EQ(ReadAll(File("t.XBT")), "abc") << "no partial record stays behind";
    EXPECT_EQ(table.RecordsCount(), 1);
}

TEST_F(TableTest, PostingNeedsInsertAndCancelReturnsToLastRecord)
{
    table.SetTableType(ttXBTxt);
    table.CreateTable("t", "a,c,2,0,1");
    OpenTable("t");
    PostText({"1"});
    PostText({"2"});
    table.GoToRec(0);

    // Without Insert the table is not editing, so this post writes nothing.
    table.SetCurrentRecord(0, "9");
    table.PostString(); // not editing: nothing written
    EXPECT_EQ(ReadAll(File("t.XBT")), " 1 2");

    table.Insert();
    EXPECT_TRUE(table.Editing());
    // Insert moves past the last record, to the record count 2.
    EXPECT_EQ(table.RecNo(), 2);
    // Cancel returns to the last record and its values, and a post after it writes nothing.
    table.Cancel();
    EXPECT_FALSE(table.Editing());
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_EQ(table.CurrentRecord(0), " 2");
    table.PostString();
    EXPECT_EQ(ReadAll(File("t.XBT")), " 1 2");
}

TEST_F(TableTest, NonNumericLengthRaisesConversionErrorAndLeavesTableClosed)
{
    // x cannot be read as a number, so opening raises instead of showing a message, and none of
    // the table stays set.
    table.CreateTable("t", "a,c,x,0,1");
    table.SetTableName("t");
    EXPECT_THROW(table.SetActive(true), platform::EConvertError);
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.FieldCount(), 0);
    EXPECT_EQ(table.GetRecordsCount(), 0);
}

TEST_F(TableTest, NegativeLengthIsADamagedFile)
{
    // A negative length is reported as a damaged definition file, not raised.
    table.CreateTable("t", "a,c,-4,0,1");
    table.SetTableName("t");
    table.SetActive(true);
    EXPECT_FALSE(table.Active());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Файл поврежден ") + File("t.XBD"));
}

TEST_F(TableTest, ZeroLengthRecordsCountNothing)
{
    // With a record length of 0 the three data bytes make no records.
    table.CreateTable("t", "a,c,0,0,1");
    WriteAll(File("t.XBB"), "abc");
    OpenTable("t");
    EXPECT_EQ(table.RecordsCount(), 0);
    EXPECT_EQ(table.GetRecordsCount(), 0);
}

TEST_F(TableTest, ChangingNameOrPathClosesTheTable)
{
    table.CreateTable("t", "a,c,3,0,1");
    OpenTable("t");
    table.SetTableName("other");
    EXPECT_FALSE(table.Active());
    OpenTable("t");
    // Setting the path closes the table even when the path is the same one.
    table.SetPath(dir.path());
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.RecordLength(), 0);
}

TEST_F(TableTest, PartialDataFileCountsWholeRecords)
{
    table.CreateTable("t", "a,c,3,1,1");
    // The record length is 3+1, or 4. The 14 bytes hold three whole records and two left over,
    // which are not counted.
    WriteAll(File("t.XBB"), QByteArray(4 * 3 + 2, 'x'));
    OpenTable("t");
    EXPECT_EQ(table.GetRecordsCount(), 3);
    EXPECT_EQ(table.RecordsCount(), 3);
}

TEST(TableDefaults, PathIsTheExecutablesFolderAndTableIsClosed)
{
    // A new table points at the executable's folder, is closed and writable, uses the binary type
    // and has no fields or records.
    TXBCustomTable table;
    EXPECT_EQ(table.Path(), QCoreApplication::applicationDirPath());
    EXPECT_FALSE(table.Active());
    EXPECT_FALSE(table.ReadOnly());
    EXPECT_EQ(table.TableType(), ttXBBin);
    EXPECT_TRUE(table.FieldsName().isEmpty() && table.FieldsType().isEmpty() && table.FieldsLength1().isEmpty()
                && table.FieldsLength2().isEmpty() && table.FieldsVisible().isEmpty());
    EXPECT_EQ(table.GetRecordsCount(), 0);
}

} // namespace
