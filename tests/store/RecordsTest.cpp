// The metadata records: defaults, copies, and reading and writing single items.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "StatementLog.h"
#include "StoreAccess.h"
#include "TestStore.h"
#include "ZrMetaDatabase.h"

namespace {

using Access = ZRK::ZrMetaDatabaseTestAccess;
using RecordAccess = ZRK::ZrMetaDataTestAccess;

// Tests the records first as plain values and then against a live table. FillBase and
// ExpectSameBase work as a pair: one gives the base fields values unlike their defaults, the other
// shows whether a copy or an assignment carried them. ItemValueTest fills a table with twelve
// chosen rows, lends records the database's connection through Record(), calls GetItemValue and
// SetItemValue, and checks both the rows and the logged statements. Text() turns the library's
// strings into std::string for comparing and printing.
std::string Text(const TAVO::TavoString& text) { return text.Str(); }

TEST(RecordsTest, DefaultsDescribeNothing) {
    const ZRK::ZrMetaData row;
    EXPECT_EQ(-1, row.dsType);
    EXPECT_EQ(nullptr, row.storeConnection);
    // The unset mark is -1 because 0 is already taken: it stands for a datasource's own record,
    // and 1 for a dataset's.
    EXPECT_EQ(-1, row.recordKind);
    EXPECT_EQ(1, row.connection == TAVO::TavoDsConnection());
    for (const TAVO::TavoString* text : {&row.tableName, &row.dataName, &row.parentName,
                                         &row.childName, &row.itemName, &row.attribName,
                                         &row.attribValue, &row.valueStr})
        EXPECT_TRUE(text->IsEmpty());
    for (int value : {row.rowId, row.level, row.itemNo, row.valueInt, row.dsFlag})
        EXPECT_EQ(0, value);
    EXPECT_EQ(0.0, row.valueFloat);
    EXPECT_EQ(0, row.valueDate.seconds);

    const ZRK::ZrDsMetaData ds;
    EXPECT_EQ(-1, ds.dsType);
    EXPECT_EQ(-1, ds.recordKind);
    EXPECT_EQ(0, ds.dsId);
    EXPECT_TRUE(ds.connectName.IsEmpty());
    EXPECT_TRUE(ds.dsDescriber.IsEmpty());

    const ZRK::ZrDtMetaData dt;
    EXPECT_EQ(-1, dt.dtType);
    EXPECT_EQ(-1, dt.dsType);
    EXPECT_EQ(-1, dt.recordKind);
    EXPECT_EQ(0, dt.recordCount);
    for (double bound : {dt.boundLeft, dt.boundRight, dt.boundTop, dt.boundBottom})
        EXPECT_EQ(0.0, bound);
}

// Each value differs from the default checked above, so a field forgotten in a copy shows up as
// its default. A new field of ZrMetaData needs a line here and one in ExpectSameBase, or its loss
// goes unnoticed.
void FillBase(ZRK::ZrMetaData& record, ZRK::ZrODBCCIConnection* connection) {
    record.connection.engineType = ZRK::ZrMtEngine::kSqlServer;
    record.connection.server = "srv";
    record.connection.password = "pw";
    record.dsType = 14;
    record.storeConnection = connection;
    record.tableName = "KyMetaData_4";
    record.recordKind = 1;
    record.rowId = 5;
    record.dataName = "roads";
    record.parentName = "idinfo";
    record.childName = "child";
    record.itemName = "title";
    record.attribName = "a_b";
    record.attribValue = "1_2";
    record.level = 3;
    record.itemNo = 9;
    record.valueStr = "Roads";
    record.valueInt = 11;
    record.valueFloat = 2.5;
    record.dsFlag = 1;
    record.valueDate = TAVO::TavoTime(123456);
    RecordAccess::StoreDialect(record) = 12;
}

void ExpectSameBase(const ZRK::ZrMetaData& expected, ZRK::ZrMetaData& actual) {
    EXPECT_EQ(1, actual.connection == expected.connection);
    EXPECT_EQ(expected.dsType, actual.dsType);
    // The pointers are compared, not what they point to: a copy borrows the same connection and
    // does not make one of its own.
    EXPECT_EQ(expected.storeConnection, actual.storeConnection);
    EXPECT_EQ(Text(expected.tableName), Text(actual.tableName));
    EXPECT_EQ(expected.recordKind, actual.recordKind);
    EXPECT_EQ(expected.rowId, actual.rowId);
    EXPECT_EQ(Text(expected.dataName), Text(actual.dataName));
    EXPECT_EQ(Text(expected.parentName), Text(actual.parentName));
    EXPECT_EQ(Text(expected.childName), Text(actual.childName));
    EXPECT_EQ(Text(expected.itemName), Text(actual.itemName));
    EXPECT_EQ(Text(expected.attribName), Text(actual.attribName));
    EXPECT_EQ(Text(expected.attribValue), Text(actual.attribValue));
    EXPECT_EQ(expected.level, actual.level);
    EXPECT_EQ(expected.itemNo, actual.itemNo);
    EXPECT_EQ(Text(expected.valueStr), Text(actual.valueStr));
    EXPECT_EQ(expected.valueInt, actual.valueInt);
    EXPECT_EQ(expected.valueFloat, actual.valueFloat);
    EXPECT_EQ(expected.dsFlag, actual.dsFlag);
    EXPECT_EQ(expected.valueDate.seconds, actual.valueDate.seconds);
    // Checked against the 12 written by FillBase, so expected has to be a record that went through
    // it.
    EXPECT_EQ(12, RecordAccess::StoreDialect(actual));
}

TEST(RecordsTest, CopiesAndAssignmentsCarryEveryField) {
    // Not opened here; its address just serves as a pointer that is not null.
    ZRK::ZrODBCCIConnection connection;
    ZRK::ZrDsMetaData ds;
    FillBase(ds, &connection);
    ds.dsId = 7;
    ds.connectName = "srv.db.drv.u.";
    ds.dsDescriber = "roads of the county";
    ZRK::ZrDtMetaData dt;
    FillBase(dt, &connection);
    dt.dtType = 3;
    dt.recordCount = 250;
    // Four different bounds, so that two of them swapped in a copy are noticed.
    dt.boundLeft = 1.0;
    dt.boundRight = 2.0;
    dt.boundTop = 4.0;
    dt.boundBottom = 3.0;

    ZRK::ZrDsMetaData dsCopy(ds);
    // Made empty first and assigned afterwards, because copy construction and assignment are
    // separate operations and each can miss a field.
    ZRK::ZrDsMetaData dsAssigned;
    ZRK::ZrDsMetaData& dsResult = (dsAssigned = ds);
    EXPECT_EQ(&dsAssigned, &dsResult);
    for (ZRK::ZrDsMetaData* made : {&dsCopy, &dsAssigned}) {
        ExpectSameBase(ds, *made);
        EXPECT_EQ(7, made->dsId);
        EXPECT_EQ(Text(ds.connectName), Text(made->connectName));
        EXPECT_EQ(Text(ds.dsDescriber), Text(made->dsDescriber));
    }

    ZRK::ZrDtMetaData dtCopy(dt);
    ZRK::ZrDtMetaData dtAssigned;
    ZRK::ZrDtMetaData& dtResult = (dtAssigned = dt);
    EXPECT_EQ(&dtAssigned, &dtResult);
    for (ZRK::ZrDtMetaData* made : {&dtCopy, &dtAssigned}) {
        ExpectSameBase(dt, *made);
        EXPECT_EQ(3, made->dtType);
        EXPECT_EQ(250, made->recordCount);
        EXPECT_EQ(1.0, made->boundLeft);
        EXPECT_EQ(2.0, made->boundRight);
        EXPECT_EQ(4.0, made->boundTop);
        EXPECT_EQ(3.0, made->boundBottom);
    }
}

// A metadata table holding a datasource's own rows and two datasets' rows,
// with names that differ only where a pattern would blur them.
class ItemValueTest : public ::testing::TestWithParam<int> {
protected:
    ItemValueTest() : store(GetParam()) {
        // A nonfatal check, since GoogleTest's ASSERT macros cannot be used in a constructor.
        EXPECT_EQ(1, db.CreateMtDataBase(store.Record()));
        ZRK::ZrMtSql sql;
        TAVO::TavoString table("KyMetaData_1");
        store.Exec(Text(sql.GetMetaDataTableSql(GetParam(), table)));
        // The names come in pairs that a loose pattern would confuse. An unescaped Key_word also
        // matches KeyXword, a[b]c read as a character set matches abc, and roads_2020 as a pattern
        // matches roadsX2020. Rows 8 and 9 share one name on purpose.
        const struct {
            int id;
            const char* dataset;
            const char* item;
            std::string value;
            // Goes into KyMtnDs: 1 marks the datasource's own rows, 0 those of a dataset.
            int own;
        } rows[] = {
            {1, "", "Title", "Roads", 1},
            {2, "", "Abstract", std::string(80, 'A'), 1},
            {3, "", "Key_word", "k1", 1},
            {4, "", "KeyXword", "k2", 1},
            {5, "", "a[b]c", "bracket", 1},
            {6, "", "abc", "plain", 1},
            {7, "", "a!b", "bang", 1},
            {8, "", "Keyword", "dup1", 1},
            {9, "", "Keyword", "dup2", 1},
            {10, "roads_2020", "Title", "Roads 2020", 0},
            {11, "roadsX2020", "Title", "Other", 0},
            {12, "roads_2020", "Key_word", "dk", 0},
        };
        // The values are pasted between quotes as they are, so a row added above must not contain
        // an apostrophe.
        for (const auto& row : rows)
            store.Exec("Insert Into KyMetaData_1(KyRID,KyMtDataName,KyMtName,KyMtValueStr,KyMtnDs,"
                       "KyMtLevel,KyMtNO) Values(" + std::to_string(row.id) + ",'" + row.dataset +
                       "','" + row.item + "','" + row.value + "'," + std::to_string(row.own) +
                       ",1," + std::to_string(row.id) + ")");
        // Attached last, so that the statements that created the register are not in the log and
        // the tests can count from zero.
        db.SetStatementTrace(log.Tracer());
    }

    // A record as the queries hand them out.
    ZRK::ZrMetaData Record(int kind, const char* dataset = "") {
        ZRK::ZrMetaData record;
        // Borrowed from db, so a record made here must not be used after the fixture is gone.
        record.storeConnection = Access::StoreConnection(db);
        record.tableName = "KyMetaData_1";
        record.recordKind = kind;
        record.dataName = dataset;
        RecordAccess::StoreDialect(record) = GetParam();
        return record;
    }

    std::string Value(int id) {
        const auto rows = store.Rows(
            "Select KyMtValueStr From KyMetaData_1 Where KyRID=" + std::to_string(id), 1);
        // Tells a missing row from one whose text is empty.
        return rows.empty() ? "<no row>" : rows[0][0];
    }

    std::vector<std::string> Values() {
        std::vector<std::string> values;
        // Covers the ids 1 to 12 of the constructor, with id n at index n - 1; a row added there
        // needs a higher limit here.
        for (int id = 1; id <= 12; ++id) values.push_back(Value(id));
        return values;
    }

    // Members are destroyed in reverse order: db goes first, while the log its tracer writes to
    // and the store it is connected to still exist.
    zrtest::TestStore store;
    zrtest::StatementLog log;
    ZRK::ZrMetaDatabase db;
};

TEST_P(ItemValueTest, GetItemValueReadsTheItemOfTheDatasourceOrDataset) {
    struct Case {
        int kind;
        const char* dataset;
        const char* item;
        std::string value;
    };
    // Title stands in three rows, so the kind and the dataset name decide which text comes back.
    // An item that is not found gives an empty string, the same answer as a failed read.
    const Case cases[] = {
        {0, "", "Title", "Roads"},
        {1, "roadsX2020", "Title", "Other"},
        {1, "roads_2020", "Key_word", "dk"},
        // The item name is read as a pattern.
        {0, "", "Tit%", "Roads"},
        {0, "", "_itle", "Roads"},
        {0, "", "Nothing", ""},
        // A datasource's own items are not a dataset's, nor the other way round.
        {1, "roads_2020", "Abstract", ""},
        // The whole text, however long the stored row.
        {0, "", "Abstract", std::string(80, 'A')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        ZRK::ZrMetaData record = Record(c.kind, c.dataset);
        TAVO::TavoString item(c.item);
        EXPECT_EQ(c.value, Text(record.GetItemValue(item)));
        // The item is passed as a modifiable string, and building the pattern must leave the
        // caller's text alone.
        EXPECT_EQ(c.item, Text(item));
        // A copy borrows the same connection and answers alike.
        ZRK::ZrMetaData copy(record);
        EXPECT_EQ(c.value, Text(copy.GetItemValue(item)));
    }
}

TEST_P(ItemValueTest, RecordsThatCannotNameAnItemRunNothing) {
    // Each entry spoils one thing in a valid record. The last one matters because a table name
    // stands in the statement as a bare name, not as a quoted text, so one holding a condition
    // would change what the statement selects.
    const std::vector<std::pair<const char*, std::function<void(ZRK::ZrMetaData&)>>> breaks = {
        {"default record", [](ZRK::ZrMetaData& r) { r = ZRK::ZrMetaData(); }},
        {"no table", [](ZRK::ZrMetaData& r) { r.tableName = ""; }},
        {"no connection", [](ZRK::ZrMetaData& r) { r.storeConnection = nullptr; }},
        {"kind unset", [](ZRK::ZrMetaData& r) { r.recordKind = -1; }},
        {"kind 2", [](ZRK::ZrMetaData& r) { r.recordKind = 2; }},
        {"table no plain name",
         [](ZRK::ZrMetaData& r) { r.tableName = "KyMetaData_1 Where 1=1 Or KyMtName"; }},
    };
    for (const auto& broken : breaks) {
        SCOPED_TRACE(broken.first);
        ZRK::ZrMetaData record = Record(0);
        broken.second(record);
        TAVO::TavoString item("Title");
        TAVO::TavoString value("Changed");
        EXPECT_EQ("", Text(record.GetItemValue(item)));
        EXPECT_EQ(0, record.SetItemValue(item, value));
        // An empty log shows that the record was turned down before a statement was sent, not by
        // the store.
        EXPECT_EQ(0u, log.Size());
    }
    TAVO::TavoString empty;
    TAVO::TavoString item("Title");
    TAVO::TavoString value("Changed");
    ZRK::ZrMetaData record = Record(0);
    // An empty item name is refused in both directions, even though the record itself is complete.
    EXPECT_EQ("", Text(record.GetItemValue(empty)));
    EXPECT_EQ(0, record.SetItemValue(empty, value));
    // A value cannot be cleared through it.
    EXPECT_EQ(0, record.SetItemValue(item, empty));
    EXPECT_EQ(0u, log.Size());
    EXPECT_EQ("Roads", Value(1));
}

TEST_P(ItemValueTest, StoreErrorsGiveTheFailureResult) {
    ZRK::ZrMetaData record = Record(0);
    // A well-formed name of a table that does not exist: it passes the record's own check, and the
    // store is the one to refuse it.
    record.tableName = "KyMetaData_9";
    TAVO::TavoString item("Title");
    TAVO::TavoString value("Changed");
    EXPECT_EQ("", Text(record.GetItemValue(item)));
    EXPECT_EQ(0, record.SetItemValue(item, value));
    // The read, the hold of the (unregistered) datasource's register row,
    // the update.
    ASSERT_EQ(3u, log.Size());
    // The read and the update have to fail; the statement between them concerns the register, not
    // the missing table, and is left unchecked.
    EXPECT_FALSE(log.Events()[0].succeeded);
    EXPECT_FALSE(log.Events()[2].succeeded);
    // rfind with position 0 tests for a prefix, so the third statement must begin with the update
    // of this table.
    EXPECT_EQ(0u, log.Events()[2].statement.rfind("Update KyMetaData_9 ", 0))
        << log.Events()[2].statement;
}

TEST_P(ItemValueTest, SetItemValueChangesExactlyTheNamedItemsOfItsOwner) {
    struct Case {
        int kind;
        const char* dataset;
        const char* item;
        std::vector<int> changed;   // KyRID of the rows that take the new value
    };
    // Writing takes the name literally where reading takes it as a pattern: Key_word changes row 3
    // and leaves row 4, and Key% changes nothing.
    const Case cases[] = {
        {0, "", "Title", {1}},
        {1, "roads_2020", "Title", {10}},
        {1, "roadsX2020", "Title", {11}},
        {1, "roads_2020", "Key_word", {12}},
        {0, "", "Key_word", {3}},
        {0, "", "a[b]c", {5}},
        {0, "", "a!b", {7}},
        {0, "", "Key%", {}},
        {0, "", "_itle", {}},
        // The same element name twice: both rows.
        {0, "", "Keyword", {8, 9}},
    };
    const std::vector<std::string> before = Values();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        ZRK::ZrMetaData record = Record(c.kind, c.dataset);
        TAVO::TavoString item(c.item);
        TAVO::TavoString value("New value");
        // Also 1 for Key% and _itle, which change no row: the result says that the update ran, not
        // that it found something.
        EXPECT_EQ(1, record.SetItemValue(item, value));
        EXPECT_EQ(c.item, Text(item));
        std::vector<std::string> expected = before;
        // KyRID counts from 1 and the vector from 0.
        for (int id : c.changed) expected[static_cast<std::size_t>(id - 1)] = "New value";
        // All twelve rows are compared, so a change to a row of another owner or with a similar
        // name is caught as well.
        EXPECT_EQ(expected, Values());
        // Put the rows back for the next case.
        for (int id : c.changed)
            store.Exec("Update KyMetaData_1 Set KyMtValueStr='" + before[id - 1] +
                       "' Where KyRID=" + std::to_string(id));
    }
}

TEST_P(ItemValueTest, SetItemValueQuotesAndFitsTheValueToItsColumn) {
    ZRK::ZrMetaData record = Record(0);
    TAVO::TavoString item("Title");
    struct Case {
        std::string value;
        std::string stored;
    };
    // The column takes 128 bytes. In the last case 127 letters are followed by a character on
    // bytes 128 and 129, so the text ends after 127. The apostrophes of the first case are doubled
    // for the statement but stored as given.
    const Case cases[] = {
        {"O'Brien's road", "O'Brien's road"},
        {std::string(128, 'b'), std::string(128, 'b')},
        {std::string(200, 'c'), std::string(128, 'c')},
        // A two-byte character across the column's end is left out whole.
        {std::string(127, 'd') + "\xC3\xA9" + "tail", std::string(127, 'd')},
    };
    for (const Case& c : cases) {
        TAVO::TavoString value(c.value);
        EXPECT_EQ(1, record.SetItemValue(item, value));
        EXPECT_EQ(c.stored, Value(1));
        // Quoting and cutting work on a copy; the caller's string keeps its full text, even the
        // 200 letters of which 128 were stored.
        EXPECT_EQ(c.value, Text(value));
    }
}

// The record escapes its exact patterns in the dialect of the store that
// lent it the connection; unknown, it takes the form that cannot widen.
TEST_P(ItemValueTest, ExactPatternsFollowTheLendingStoresDialect) {
    struct Case {
        int dialect;
        const char* written;
    };
    // Dialect 12 gets the bracket as it is, while 16 gets it escaped as ![ so that it does not
    // open a character set. The unknown -1 is treated like 16.
    for (const Case c : {Case{12, "'a[b]c'"}, Case{16, "'a![b]c'"}, Case{-1, "'a![b]c'"}}) {
        SCOPED_TRACE(c.dialect);
        // Leaves just this case's statements in the log, so that index 1 below is its update.
        log.Clear();
        ZRK::ZrMetaData record = Record(0);
        RecordAccess::StoreDialect(record) = c.dialect;
        TAVO::TavoString item("a[b]c");
        TAVO::TavoString value("v");
        // The result is left unchecked because the record may claim another dialect than the store
        // it writes to; what counts is the text of the statement.
        record.SetItemValue(item, value);
        // After the hold of the datasource's register row.
        ASSERT_EQ(2u, log.Size());
        EXPECT_NE(std::string::npos, log.Events()[1].statement.find(
                                         std::string("KyMtName Like ") + c.written + " Escape '!'"))
            << log.Events()[1].statement;
    }
}

// The parameter sets up the store and is also what Record() enters as the record's dialect, so the
// two agree unless a test overrides it.
INSTANTIATE_TEST_SUITE_P(Dialects, ItemValueTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Dialect" + std::to_string(info.param);
                         });

}  // namespace
