/*
 * Tests the calls of ZrMetaDatabase that list datasources and datasets and read them back by table
 * or name. Most tests work on a catalogue prepared by the fixture, with three registered
 * datasources: alpha and beta hold datasets, gamma has none left. The usual path is to list the
 * datasources, pass a listed record or its connection on to a dataset query, and compare what the
 * two routes return. Output arrays are often pre-filled with sentinel records, so that a call that
 * empties its array can be told from one that leaves it alone. Statement counts are checked
 * through a trace log that has to be restarted just before the call being measured.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QueryCatalogue.h"

namespace {

using querytest::Outcome;
using TAVO::TavoArray;
using TAVO::TavoDsConnection;
using TAVO::TavoString;
using ZRK::ZrDsMetaData;
using ZRK::ZrDtMetaData;
using ZRK::ZrMetaDatabase;

// Adds nothing to the fixture; the separate type gives these tests their own suite name, which the
// instantiation at the end binds to the store dialects.
class ListingTest : public querytest::CatalogueTest {};

// One listing call with the two results expected of it: the returned flag and what became of the
// output array. They are kept apart because the same flag can go with different outcomes: a
// dataset listing that returns 0 leaves the array unchanged, a datasource listing that returns 0
// empties it.
template <class Record>
struct FlagCase {
    const char* what;
    // Takes the array by reference, so CheckFlags can inspect what the call left in it.
    std::function<unsigned char(TavoArray<Record>&)> run;
    unsigned char flag;
    Outcome outcome;
};

// Runs each case on its own array and reports a mismatch under the case's label. The checks are
// EXPECT, so one wrong case does not hide those after it.
template <class Record>
void CheckFlags(const std::vector<FlagCase<Record>>& cases) {
    for (const auto& c : cases) {
        // A fresh sentinel array for each case: with an array that started empty, Emptied and
        // Unchanged would look the same.
        TavoArray<Record> records = querytest::SentinelArray<Record>();
        EXPECT_EQ(c.run(records), c.flag) << c.what;
        EXPECT_EQ(querytest::OutcomeOf(records), c.outcome)
            << c.what << ": records " << querytest::OutcomeName(querytest::OutcomeOf(records));
    }
}

// Pins how the two listings differ when they return 0. On a closed store the datasource listing
// gives 0 and empties the array, while the dataset listing gives 0 and keeps the caller's records.
// A caller that reuses an array depends on this difference.
TEST_P(ListingTest, ResultFlags) {
    auto& cat = *catalogue;
    ZrMetaDatabase closed;
    zrtest::TestStore emptyStore(GetParam());
    ZrMetaDatabase empty;
    ASSERT_TRUE(empty.CreateMtDataBase(emptyStore.Record()));
    // A store without register tables opens, but its register cannot be counted.
    zrtest::TestStore bareStore(GetParam());
    ZrMetaDatabase bare;
    ASSERT_TRUE(bare.OpenMtDataBase(bareStore.Record()));

    // An empty register and a missing one both leave an empty array, so only the flag separates
    // them: 1 for the register that was read and held nothing, 0 for the one that could not be
    // read.
    CheckFlags<ZrDsMetaData>({
        {"closed store", [&](auto& r) { return closed.MetaDataQueryDsAll(r); }, 0,
         Outcome::Emptied},
        {"empty register", [&](auto& r) { return empty.MetaDataQueryDsAll(r); }, 1,
         Outcome::Emptied},
        {"no register table", [&](auto& r) { return bare.MetaDataQueryDsAll(r); }, 0,
         Outcome::Emptied},
        {"catalogue", [&](auto& r) { return cat.db.MetaDataQueryDsAll(r); }, 1, Outcome::Filled},
    });

    TavoDsConnection alpha = cat.alpha.GetConnectionInfo();
    TavoDsConnection gamma = cat.gamma.GetConnectionInfo();
    TavoDsConnection stranger = cat.stranger.GetConnectionInfo();
    // Asked by connection, a registered datasource without datasets gives 0, the same as one that
    // was never registered. Asked by a table record, the same datasource gives 1 and an empty
    // array, as ReadingByTableRefusesWhatNamesNoTable checks.
    CheckFlags<ZrDtMetaData>({
        {"closed store", [&](auto& r) { return closed.MetaDataQueryDtAll(alpha, r); }, 0,
         Outcome::Unchanged},
        {"datasource never registered",
         [&](auto& r) { return cat.db.MetaDataQueryDtAll(stranger, r); }, 0, Outcome::Unchanged},
        {"datasource without datasets",
         [&](auto& r) { return cat.db.MetaDataQueryDtAll(gamma, r); }, 0, Outcome::Unchanged},
        {"datasource with datasets", [&](auto& r) { return cat.db.MetaDataQueryDtAll(alpha, r); },
         1, Outcome::Filled},
    });
}

// Checks that one datasource record joins the register row, the parsed connection and the metadata
// rows of its own table, the last by reading an item through the record.
TEST_P(ListingTest, DatasourceRecordsCarryTheirRegisterRows) {
    auto& cat = *catalogue;
    TavoArray<ZrDsMetaData> records;
    ASSERT_EQ(cat.db.MetaDataQueryDsAll(records), 1);

    struct Expected {
        ZRK::ZrDataSource* source;
        int dsType;
        const char* describer;
        const char* item;  // read back through the record
        const char* value;
    };
    // Alpha's value holds a quote and an ampersand, which are special in SQL literals and in XML,
    // so it shows that text comes back exactly as it was given.
    const std::vector<Expected> expected = {
        {&cat.alpha, 16, "Oracle", "origin", "O'Brien & Sons"},
        {&cat.beta, 16, "Oracle archive", "title", "Beta parcels"},
        // Deleted: still registered, its own rows gone.
        {&cat.gamma, 12, "Shapefiles", "title", ""},
    };
    ASSERT_EQ(records.GetSize(), 3);
    // The records are looked up by identity text because the test assumes no listing order.
    std::map<std::string, ZrDsMetaData> byIdentity;
    for (const ZrDsMetaData& record : records) byIdentity[record.connectName.Cstr()] = record;
    for (const Expected& e : expected) {
        const std::string identity = cat.IdentityOf(*e.source);
        // Stops before the lookup below, since operator[] on a missing key would insert a default
        // record and the failures would then be about that one.
        ASSERT_EQ(byIdentity.count(identity), 1u) << identity;
        ZrDsMetaData& record = byIdentity[identity];
        EXPECT_EQ(record.dsType, e.dsType) << identity;
        // The engine type appears twice in a record, once from the register and once in the
        // connection; both must agree, 16 for alpha and 12 for gamma.
        EXPECT_EQ(record.connection.engineType, e.dsType) << identity;
        EXPECT_STREQ(record.dsDescriber.Cstr(), e.describer) << identity;
        // Kind 0 marks a datasource record; the dataset listings give 1.
        EXPECT_EQ(record.recordKind, 0) << identity;
        EXPECT_EQ(record.tableName.Str(), cat.TableOf(*e.source)) << identity;
        TavoString item(e.item);
        EXPECT_STREQ(record.GetItemValue(item).Cstr(), e.value) << identity;
    }
    const ZrDsMetaData& alpha = byIdentity[cat.IdentityOf(cat.alpha)];
    EXPECT_STREQ(alpha.connection.server.Cstr(), "alpha-host");
    EXPECT_STREQ(alpha.connection.database.Cstr(), "gis");
    EXPECT_STREQ(alpha.connection.driver.Cstr(), "SQL Server");
    EXPECT_STREQ(alpha.connection.user.Cstr(), "ann");
}

// Compares each listed dataset with the entry it was built from. The size check together with the
// search by name shows that nothing is missing and nothing extra is listed, in whatever order the
// records come.
TEST_P(ListingTest, DatasetRecordsCarryRegisterRowsTableAndIdentity) {
    auto& cat = *catalogue;
    const std::vector<std::pair<ZRK::ZrDataSource*, const std::vector<querytest::DatasetEntry>*>>
        sources = {{&cat.alpha, &querytest::AlphaDatasets()},
                   {&cat.beta, &querytest::BetaDatasets()}};
    for (const auto& source : sources) {
        TavoDsConnection connection = source.first->GetConnectionInfo();
        TavoArray<ZrDtMetaData> records;
        ASSERT_EQ(cat.db.MetaDataQueryDtAll(connection, records), 1);
        ASSERT_EQ(records.GetSize(), static_cast<int>(source.second->size()));
        for (const querytest::DatasetEntry& entry : *source.second) {
            const ZrDtMetaData* found = nullptr;
            for (const ZrDtMetaData& record : records)
                if (record.dataName == entry.name) found = &record;
            ASSERT_NE(found, nullptr) << entry.name;
            ZrDtMetaData record = *found;
            EXPECT_EQ(record.dtType, entry.type) << entry.name;
            EXPECT_EQ(record.recordCount, entry.recordCount) << entry.name;
            EXPECT_EQ(record.boundLeft, entry.bounds.left) << entry.name;
            EXPECT_EQ(record.boundRight, entry.bounds.right) << entry.name;
            EXPECT_EQ(record.boundTop, entry.bounds.top) << entry.name;
            EXPECT_EQ(record.boundBottom, entry.bounds.bottom) << entry.name;
            // A dataset record keeps -1 here: its own type is in dtType, and the engine type of
            // its datasource is not repeated in this field.
            EXPECT_EQ(record.dsType, -1) << entry.name;
            EXPECT_EQ(record.recordKind, 1) << entry.name;
            EXPECT_EQ(record.tableName.Str(), cat.TableOf(*source.first)) << entry.name;
            // All datasets of one datasource share its connection, so comparing with the first
            // record is enough.
            EXPECT_TRUE(record.connection == records[0].connection) << entry.name;
            TavoString title("title");
            if (!querytest::HoldsWildcard(entry.name)) {
                EXPECT_STREQ(record.GetItemValue(title).Cstr(), entry.title) << entry.name;
            }
        }
    }
}

// Shows that the connection in a dataset record is rebuilt from what was registered and is not a
// copy of the one the caller passed in.
TEST_P(ListingTest, DatasetConnectionComesFromTheRegisteredIdentity) {
    auto& cat = *catalogue;
    // The caller's record carries a password; the identity stored none.
    TavoDsConnection connection = cat.alpha.GetConnectionInfo();
    // The changed password must neither stop the datasource from being found nor turn up in the
    // records, where the password is expected to be empty.
    connection.password = "secret";
    TavoArray<ZrDtMetaData> records;
    ASSERT_EQ(cat.db.MetaDataQueryDtAll(connection, records), 1);
    const TavoDsConnection& parsed = records[0].connection;
    EXPECT_STREQ(parsed.server.Cstr(), "alpha-host");
    EXPECT_STREQ(parsed.database.Cstr(), "gis");
    EXPECT_STREQ(parsed.driver.Cstr(), "SQL Server");
    EXPECT_STREQ(parsed.user.Cstr(), "ann");
    EXPECT_STREQ(parsed.password.Cstr(), "");
}

// Checks the listing across all datasources against the listings made one datasource at a time:
// same records, each with its own table and connection, but with a fixed number of statements.
TEST_P(ListingTest, EveryDatasetOfEveryDatasourceComesWithItsOwnTableAndIdentity) {
    auto& cat = *catalogue;
    // Eleven datasources in all: enough for their identities to be read in
    // one statement.
    zrtest::TempFile document("<metadata><idinfo><title>Extra</title></idinfo></metadata>");
    // Each round registers one more datasource with one dataset. The connection, the bounds and
    // the last argument change with i, so a record joined to the wrong row differs from the
    // expected one.
    for (int i = 0; i < 9; ++i) {
        ZRK::ZrDataSource source(
            querytest::Connection(16, ("extra-" + std::to_string(i)).c_str(), "gis", "SQL Server", "x"),
            "extra");
        ZRK::ZrDataset dataset(&source, ("extra_" + std::to_string(i)).c_str(), 1,
                               TAVO::TavoRect2D(i, i + 1, i + 1, i), i);
        TavoString path = document.Path().c_str();
        ASSERT_EQ(cat.db.ImportMetaData(&dataset, path), 1) << cat.db.GetLastError().Cstr();
    }
    // What the listings per datasource give, by table and name.
    std::map<std::pair<std::string, std::string>, ZrDtMetaData> expected;
    TavoArray<ZrDsMetaData> sources;
    ASSERT_EQ(cat.db.MetaDataQueryDsAll(sources), 1);
    for (ZrDsMetaData& source : sources) {
        TavoArray<ZrDtMetaData> datasets;
        // The flag is left unchecked on purpose: gamma has no datasets and gives 0, and its array
        // simply stays empty.
        cat.db.MetaDataQueryDtAll(source.connection, datasets);
        for (const ZrDtMetaData& dataset : datasets)
            expected[{dataset.tableName.Str(), dataset.dataName.Str()}] = dataset;
    }
    // Nine datasets come from the loop above, so alpha and beta account for the other seven. A
    // smaller number would mean that two records fell on the same table and name.
    ASSERT_EQ(expected.size(), 16u);

    // Tracing starts here so that the imports and the listings above are not counted.
    zrtest::StatementLog& log = cat.Trace();
    TavoArray<ZrDtMetaData> every = querytest::SentinelArray<ZrDtMetaData>();
    ASSERT_EQ(cat.db.MetaDataQueryDtAll(every), 1) << cat.db.GetLastError().Cstr();
    // The count must not grow with the number of datasources; one query for each of them would
    // already exceed three.
    EXPECT_EQ(log.Size(), 3u) << "one statement per register, and one for the kept fields";
    querytest::ExpectAllSucceeded(log);
    ASSERT_EQ(every.GetSize(), 16);
    for (const ZrDtMetaData& record : every) {
        // The key is table and name together, because a dataset name need only be distinct within
        // its datasource's table.
        const auto found = expected.find({record.tableName.Str(), record.dataName.Str()});
        ASSERT_NE(found, expected.end()) << record.dataName.Cstr();
        const ZrDtMetaData& own = found->second;
        EXPECT_TRUE(record.connection == own.connection) << record.dataName.Cstr();
        EXPECT_EQ(record.dtType, own.dtType) << record.dataName.Cstr();
        EXPECT_EQ(record.recordCount, own.recordCount) << record.dataName.Cstr();
        EXPECT_EQ(record.boundLeft, own.boundLeft) << record.dataName.Cstr();
        EXPECT_EQ(record.boundTop, own.boundTop) << record.dataName.Cstr();
        EXPECT_EQ(record.recordKind, 1);
    }

    ZrMetaDatabase closed;
    // The same call on a store that was never opened gives 0 and also sets the failure state.
    EXPECT_EQ(closed.MetaDataQueryDtAll(every), 0);
    EXPECT_TRUE(closed.LastOperationFailed());
}

// A record a listing gave is read again by its table alone: its registration,
// its datasets and its document, as the identity-based calls read them.
TEST_P(ListingTest, ARecordIsReadByItsTableAsByItsIdentity) {
    // For each datasource the test reads the registration by table, then its datasets, then each
    // dataset by name, and compares every step with the listing or the identity-based call.
    auto& cat = *catalogue;
    TavoArray<ZrDsMetaData> sources;
    ASSERT_EQ(cat.db.MetaDataQueryDsAll(sources), 1);
    ASSERT_EQ(sources.GetSize(), 3);
    for (ZrDsMetaData& listed : sources) {
        const std::string table = listed.tableName.Str();
        zrtest::StatementLog& log = cat.Trace();
        ZrDsMetaData one;
        ASSERT_EQ(cat.db.MetaDataQueryDsOfTable(listed.tableName, one), 1) << table;
        EXPECT_EQ(log.Size(), 1u) << table << ": the register row joined to its kept fields";
        querytest::ExpectAllSucceeded(log);
        EXPECT_EQ(one.tableName.Str(), table);
        EXPECT_STREQ(one.connectName.Cstr(), listed.connectName.Cstr()) << table;
        EXPECT_STREQ(one.dsDescriber.Cstr(), listed.dsDescriber.Cstr()) << table;
        EXPECT_EQ(one.dsType, listed.dsType) << table;
        EXPECT_TRUE(one.connection == listed.connection) << table;
        EXPECT_EQ(one.recordKind, 0) << table;

        TavoArray<ZrDtMetaData> byIdentity;
        TavoDsConnection connection = listed.connection;
        // The flag is not checked, because this call gives 0 for gamma. The table-based call below
        // must give 1 for the same datasource, and the two sizes then agree at zero.
        cat.db.MetaDataQueryDtAll(connection, byIdentity);
        // Restarts the log that the reference above still refers to, so the identity-based listing
        // is left out of the count of two.
        cat.Trace();
        TavoArray<ZrDtMetaData> byTable = querytest::SentinelArray<ZrDtMetaData>();
        ASSERT_EQ(cat.db.MetaDataQueryDtAll(one, byTable), 1) << table;
        EXPECT_EQ(log.Size(), 2u) << table << ": the register rows and the kept fields";
        ASSERT_EQ(byTable.GetSize(), byIdentity.GetSize()) << table;
        // Built from the listed fields alone, so the identity-based export can be compared with
        // the export by record.
        ZRK::ZrDataSource source(listed.connection, listed.dsDescriber);
        EXPECT_STREQ(cat.db.ExportMetaData(one).Cstr(), cat.db.ExportMetaData(&source).Cstr())
            << table;
        std::map<std::string, ZrDtMetaData> expectedByName;
        for (const ZrDtMetaData& dataset : byIdentity) expectedByName[dataset.dataName.Str()] = dataset;
        for (ZrDtMetaData record : byTable) {
            ASSERT_EQ(expectedByName.count(record.dataName.Str()), 1u) << record.dataName.Cstr();
            const ZrDtMetaData& expected = expectedByName[record.dataName.Str()];
            EXPECT_EQ(record.dtType, expected.dtType);
            EXPECT_EQ(record.recordCount, expected.recordCount);
            EXPECT_EQ(record.boundLeft, expected.boundLeft);
            EXPECT_EQ(record.boundBottom, expected.boundBottom);
            EXPECT_EQ(record.tableName.Str(), table);
            EXPECT_TRUE(record.connection == expected.connection);
            EXPECT_EQ(record.recordKind, 1);
            // "a_1" beside "ab1": each gives its own document only.
            ZRK::ZrDataset dataset(&source, record.dataName.Cstr(), record.dtType,
                                   TAVO::TavoRect2D(0, 1, 1, 0), 0);
            // The document is read through the record's table and name; the dataset object above
            // reaches the same document through the datasource's identity.
            const TavoString document = cat.db.ExportMetaData(record);
            EXPECT_FALSE(document.IsEmpty()) << record.dataName.Cstr();
            EXPECT_STREQ(document.Cstr(), cat.db.ExportMetaData(&dataset).Cstr())
                << record.dataName.Cstr();
            // The one register row by its name: as listed, in one statement,
            // "_" no wildcard.
            cat.Trace();
            // Starts with sentinel records, so a size of one shows that the old content was
            // replaced and not added to.
            TavoArray<ZrDtMetaData> named = querytest::SentinelArray<ZrDtMetaData>();
            ASSERT_EQ(cat.db.MetaDataQueryDtOfName(one, record.dataName, named), 1);
            EXPECT_EQ(log.Size(), 1u) << record.dataName.Cstr() << ": the register row joined to the kept fields";
            ASSERT_EQ(named.GetSize(), 1) << record.dataName.Cstr();
            const ZrDtMetaData& single = named[0];
            EXPECT_EQ(single.dataName.Str(), record.dataName.Str());
            EXPECT_EQ(single.dtType, record.dtType);
            EXPECT_EQ(single.recordCount, record.recordCount);
            EXPECT_EQ(single.boundLeft, record.boundLeft);
            EXPECT_EQ(single.boundRight, record.boundRight);
            EXPECT_EQ(single.boundTop, record.boundTop);
            EXPECT_EQ(single.boundBottom, record.boundBottom);
            // The register state is carried by the read by name as well, and must match the one
            // from the listing by table.
            EXPECT_EQ(single.registerState, record.registerState);
            EXPECT_EQ(single.tableName.Str(), table);
            EXPECT_TRUE(single.connection == record.connection);
            EXPECT_EQ(single.recordKind, 1);
        }
    }
}

// Several datasets by their names in one statement (fifty names to a
// statement): exactly those named, "_" and quotes no pattern or statement.
TEST_P(ListingTest, DatasetsAreReadByTheirNamesTogether) {
    auto& cat = *catalogue;
    ZrDsMetaData alpha;
    ASSERT_EQ(cat.db.MetaDataQueryDsOfTable(cat.TableOf(cat.alpha).c_str(), alpha), 1);
    // The names to ask for, those that should be found, and the number of statements that the
    // request may take.
    struct Case {
        std::vector<TavoString> names;
        std::string found;  // the names read, sorted
        std::size_t statements;
    };
    // Sixty names need two statements, fifty names and then ten. The real names sit at index 7 and
    // index 55, one in each batch, so losing either batch loses a name. The other 58 match nothing
    // and must not count as a failure.
    std::vector<TavoString> many(60, TavoString("no such dataset"));
    many[7] = "rivers";
    many[55] = "roads";
    // Empty names are dropped: with one real name beside them they cost nothing extra, and a
    // request made only of empty names succeeds without running a statement.
    const std::vector<Case> cases = {
        {{"a_1", "ab1", "roads"}, "a_1 ab1 roads", 1},
        {{"a_%", "a_1' Or '1'='1", "", "rivers"}, "rivers", 1},
        {{"", ""}, "", 0},
        {many, "rivers roads", 2},
    };
    for (const Case& c : cases) {
        zrtest::StatementLog& log = cat.Trace();
        TavoArray<ZrDtMetaData> records = querytest::SentinelArray<ZrDtMetaData>();
        ASSERT_EQ(cat.db.MetaDataQueryDtOfNames(alpha, c.names, records), 1) << c.found;
        // Has to be checked before the loop below, whose reads by name would be added to the same
        // log.
        EXPECT_EQ(log.Size(), c.statements) << c.found;
        std::vector<std::string> found;
        for (const ZrDtMetaData& record : records) {
            found.push_back(record.dataName.Str());
            TavoArray<ZrDtMetaData> one;
            // Each record from the joint read must equal the one that a read of the single name
            // gives.
            ASSERT_EQ(cat.db.MetaDataQueryDtOfName(alpha, record.dataName, one), 1);
            ASSERT_EQ(one.GetSize(), 1);
            EXPECT_EQ(record.recordCount, one[0].recordCount) << record.dataName.Cstr();
            EXPECT_EQ(record.boundTop, one[0].boundTop) << record.dataName.Cstr();
            EXPECT_TRUE(record.connection == one[0].connection) << record.dataName.Cstr();
        }
        // Sorted before joining, since the order of the records is not part of what is tested; the
        // last case then always reads "rivers roads".
        std::sort(found.begin(), found.end());
        std::string joined;
        for (const std::string& name : found) joined += (joined.empty() ? "" : " ") + name;
        EXPECT_EQ(joined, c.found);
    }
}

// Registrations whose kept connection fields are gone (another program's
// rows) read their connection from the identity text, by table as listed.
TEST_P(ListingTest, ARegistrationWithoutKeptFieldsIsReadByTableAsListed) {
    auto& cat = *catalogue;
    // Removes the kept connection fields of all datasources after the catalogue was built, while
    // the register rows with their identity text stay.
    cat.store.Exec("Delete From KyMtDsConnection");
    TavoArray<ZrDsMetaData> sources;
    ASSERT_EQ(cat.db.MetaDataQueryDsAll(sources), 1);
    ASSERT_EQ(sources.GetSize(), 3);
    for (ZrDsMetaData& listed : sources) {
        ZrDsMetaData one;
        ASSERT_EQ(cat.db.MetaDataQueryDsOfTable(listed.tableName, one), 1) << listed.tableName.Cstr();
        EXPECT_TRUE(one.connection == listed.connection) << listed.tableName.Cstr();
        TavoArray<ZrDtMetaData> all;
        // Gives 1 for gamma too, with an empty array, so the loop below just does not run for it.
        ASSERT_EQ(cat.db.MetaDataQueryDtAll(one, all), 1);
        for (const ZrDtMetaData& dataset : all) {
            TavoArray<ZrDtMetaData> named;
            ASSERT_EQ(cat.db.MetaDataQueryDtOfName(one, dataset.dataName, named), 1);
            ASSERT_EQ(named.GetSize(), 1) << dataset.dataName.Cstr();
            // The read by name has to fall back to the identity text in the same way as the
            // listing, or the two connections would differ.
            EXPECT_TRUE(named[0].connection == dataset.connection) << dataset.dataName.Cstr();
        }
    }
}

// Separates three results of reading by table: refused or failed (0 and the failure state set),
// not found (0 without failure), and found nothing in a valid table (1 with an empty array).
TEST_P(ListingTest, ReadingByTableRefusesWhatNamesNoTable) {
    auto& cat = *catalogue;
    ZrMetaDatabase closed;
    ZrDsMetaData record;
    struct Case {
        const char* what;
        ZrMetaDatabase* db;
        const char* table;
        // Tells a failure from a mere absence, which the returned 0 cannot: "KyMetaData_999" has
        // the form of a table name and is only absent, while "KyMetaData_%" is refused.
        bool failed;
    };
    for (const Case& c : std::vector<Case>{
             {"closed store", &closed, "KyMetaData_1", true},
             {"no such table", &cat.db, "KyMetaData_999", false},
             {"a pattern", &cat.db, "KyMetaData_%", true},
             {"a statement", &cat.db, "x' Or '1'='1", true},
             {"empty", &cat.db, "", true},
         }) {
        EXPECT_EQ(c.db->MetaDataQueryDsOfTable(c.table, record), 0) << c.what;
        EXPECT_EQ(c.db->LastOperationFailed() != 0, c.failed) << c.what;
    }
    ZrDsMetaData wrong;
    // A record can be filled in by hand, so the table name it carries is checked again by each
    // call that uses it. This one starts with a real table but goes on with more text, and must be
    // refused as a whole.
    wrong.tableName = "KyMtRegister Where 1=1 --";
    TavoArray<ZrDtMetaData> datasets;
    EXPECT_EQ(cat.db.MetaDataQueryDtAll(wrong, datasets), 0);
    EXPECT_TRUE(cat.db.LastOperationFailed());
    // An export returns text and has no flag, so a failure shows as an empty string together with
    // the failure state.
    EXPECT_TRUE(cat.db.ExportMetaData(wrong).IsEmpty());
    EXPECT_TRUE(cat.db.LastOperationFailed());
    // The table is valid here but the dataset name is empty; the export must fail and not fall
    // back to some other document of that table.
    ZrDtMetaData unnamed;
    unnamed.tableName = cat.TableOf(cat.alpha).c_str();
    EXPECT_TRUE(cat.db.ExportMetaData(unnamed).IsEmpty());
    EXPECT_TRUE(cat.db.LastOperationFailed());
    EXPECT_EQ(cat.db.MetaDataQueryDtOfName(wrong, "a_1", datasets), 0);
    EXPECT_TRUE(cat.db.LastOperationFailed());
    ZrDsMetaData alpha;
    ASSERT_EQ(cat.db.MetaDataQueryDsOfTable(cat.TableOf(cat.alpha).c_str(), alpha), 1);
    // Names are treated differently from tables: a name that matches nothing is no error, whatever
    // characters it holds. "a_" must not match "ab", nor "a%" match "a_1", since both are compared
    // as plain text.
    for (const char* name : {"a%", "a_", "a_1' Or '1'='1", "", "no such dataset"}) {
        // Refilled for each name, so a size of 0 shows that this call emptied the array and not an
        // earlier one.
        datasets = querytest::SentinelArray<ZrDtMetaData>();
        EXPECT_EQ(cat.db.MetaDataQueryDtOfName(alpha, name, datasets), 1) << name;
        EXPECT_EQ(datasets.GetSize(), 0) << name;
        EXPECT_FALSE(cat.db.LastOperationFailed()) << name;
    }
    // The record is valid and comes from an open store, so the failure here is due to the closed
    // store alone.
    EXPECT_EQ(closed.MetaDataQueryDtOfName(alpha, "a_1", datasets), 0);
    EXPECT_TRUE(closed.LastOperationFailed());
    // A datasource without datasets lists none and succeeds.
    ZrDsMetaData gamma;
    ASSERT_EQ(cat.db.MetaDataQueryDsOfTable(cat.TableOf(cat.gamma).c_str(), gamma), 1);
    datasets = querytest::SentinelArray<ZrDtMetaData>();
    EXPECT_EQ(cat.db.MetaDataQueryDtAll(gamma, datasets), 1);
    EXPECT_EQ(datasets.GetSize(), 0);
    EXPECT_FALSE(cat.db.LastOperationFailed());
}

// Runs once on the default store and outside the fixture, because it needs a register without a
// single row. It then drops the dataset register, so the same call goes from 1 with an empty array
// to 0 with the failure state set.
TEST(EveryDatasetListing, AnEmptyRegisterListsNothingAndSucceeds) {
    zrtest::TestStore store;
    ZrMetaDatabase db;
    ASSERT_EQ(db.CreateMtDataBase(store.Record()), 1);
    TavoArray<ZrDtMetaData> every = querytest::SentinelArray<ZrDtMetaData>();
    EXPECT_EQ(db.MetaDataQueryDtAll(every), 1);
    EXPECT_EQ(every.GetSize(), 0);
    EXPECT_FALSE(db.LastOperationFailed());
    store.Exec("Drop Table KyMtRegister");
    EXPECT_EQ(db.MetaDataQueryDtAll(every), 0);
    EXPECT_TRUE(db.LastOperationFailed());
}

// Runs each ListingTest case once per store dialect, with DialectName supplying the suffix that
// tells the runs apart in the test output.
INSTANTIATE_TEST_SUITE_P(Dialects, ListingTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         querytest::DialectName);

}  // namespace
