/*
 * Runs the datasource queries, by label and by describer, against the catalogue that the fixture
 * builds anew for each test. Some tests call the protected queries through member pointers, to see
 * the returned flag and what became of the caller's array; others go through MetaDataQueryDs,
 * which hands back only the records. Results are reduced to sorted connection identities and
 * compared with those of the expected datasources. The statement log shows whether any SQL ran and
 * whether all of it succeeded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "QueryCatalogue.h"

namespace {

using querytest::Outcome;
using querytest::ProtectedQueries;
using TAVO::TavoArray;
using TAVO::TavoString;
using ZRK::ZrDataSource;
using ZRK::ZrDsMetaData;
using ZRK::ZrMetaDatabase;
using ZRK::ZrMtQueryDsDef;

// Label and Describer build definitions with just the fields their query needs, leaving the rest
// at their defaults. Identities and IdentitiesOf bring results and expectations into the same
// sorted form.
class QueryDsTest : public querytest::CatalogueTest {
protected:
    static ZrMtQueryDsDef Label(const char* name, const char* value) {
        ZrMtQueryDsDef def;
        def.queryType = ZRK::ZrMtDsQuery::kLabel;
        def.labelName = name;
        def.labelValue = value;
        return def;
    }
    static ZrMtQueryDsDef Describer(const char* describer) {
        ZrMtQueryDsDef def;
        def.queryType = ZRK::ZrMtDsQuery::kDescriber;
        def.dsDescriber = describer;
        return def;
    }

    // The sorted identities of what the records name.
    static std::vector<std::string> Identities(const TavoArray<ZrDsMetaData>& records) {
        std::vector<std::string> identities;
        for (const ZrDsMetaData& record : records)
            identities.emplace_back(record.connectName.Cstr());
        std::sort(identities.begin(), identities.end());
        return identities;
    }
    // The expected identities are asked from the store object itself, so the tests do not repeat
    // how a connection is turned into a string.
    std::vector<std::string> IdentitiesOf(std::vector<ZrDataSource*> sources) {
        std::vector<std::string> identities;
        for (ZrDataSource* source : sources) identities.push_back(catalogue->IdentityOf(*source));
        std::sort(identities.begin(), identities.end());
        return identities;
    }
};

// One call of a protected query and all its visible effects: the returned flag, what happened to
// an array that held a sentinel, and whether any statement reached the store.
struct FlagCase {
    const char* what;
    // Not owned; the store objects of the test must outlive the table of cases.
    ZrMetaDatabase* db;
    ProtectedQueries::Query<ZrMtQueryDsDef, ZrDsMetaData> query;
    ZrMtQueryDsDef def;
    unsigned char flag;
    Outcome outcome;
    bool runsStatements;
};

TEST_P(QueryDsTest, ResultFlags) {
    auto& cat = *catalogue;
    // This object is never given a store, so a query has to stop before it runs any statement.
    ZrMetaDatabase closed;
    // Declared before the object that uses it, so the store is destroyed after it.
    zrtest::TestStore emptyStore(GetParam());
    ZrMetaDatabase empty;
    ASSERT_TRUE(empty.CreateMtDataBase(emptyStore.Record()));
    const auto label = ProtectedQueries::DsLabel();
    const auto describer = ProtectedQueries::DsDescriber();
    // The definition is filled for a label query but typed as a describer query, and the one below
    // is the reverse. The type alone must turn the query away, whatever fields are set.
    ZrMtQueryDsDef labelAsDescriber = Label("title", "Beta");
    labelAsDescriber.queryType = ZRK::ZrMtDsQuery::kDescriber;
    ZrMtQueryDsDef describerAsLabel = Describer("Oracle");
    describerAsLabel.queryType = ZRK::ZrMtDsQuery::kLabel;

    // The flag does not say whether records were found. A describer that the count does not find
    // returns 1 with an emptied array, while "Ora" returns 0: the count sees it inside "Oracle",
    // but no whole describer fits. Input refused up front leaves the array unchanged.
    const std::vector<FlagCase> cases = {
        {"label: other query type", &cat.db, label, labelAsDescriber, 0, Outcome::Unchanged, false},
        {"label: store closed", &closed, label, Label("title", "Beta"), 0, Outcome::Unchanged,
         false},
        {"label: no name", &cat.db, label, Label("", "Beta"), 0, Outcome::Unchanged, false},
        {"label: no value", &cat.db, label, Label("title", ""), 0, Outcome::Unchanged, false},
        {"label: no table registered", &empty, label, Label("title", "Beta"), 0, Outcome::Unchanged,
         true},
        {"label: no match", &cat.db, label, Label("title", "nothing like it"), 0, Outcome::Emptied,
         true},
        {"label: match", &cat.db, label, Label("title", "Beta"), 1, Outcome::Filled, true},
        {"describer: other query type", &cat.db, describer, describerAsLabel, 0, Outcome::Unchanged,
         false},
        {"describer: store closed", &closed, describer, Describer("Oracle"), 0, Outcome::Unchanged,
         false},
        {"describer: empty", &cat.db, describer, Describer(""), 0, Outcome::Unchanged, false},
        {"describer: count finds nothing", &cat.db, describer, Describer("Postgres"), 1,
         Outcome::Emptied, true},
        // The count matches a substring, the rows the whole pattern.
        {"describer: count only", &cat.db, describer, Describer("Ora"), 0, Outcome::Emptied, true},
        {"describer: match", &cat.db, describer, Describer("Oracle"), 1, Outcome::Filled, true},
    };
    for (const FlagCase& c : cases) {
        zrtest::StatementLog log;
        c.db->SetStatementTrace(log.Tracer());
        // The queries take the definition by non-const reference, so each case works on a copy.
        ZrMtQueryDsDef def = c.def;
        // The sentinel makes it possible to tell an array that was never touched from one that was
        // emptied or appended to.
        TavoArray<ZrDsMetaData> records = querytest::SentinelArray<ZrDsMetaData>();
        EXPECT_EQ((c.db->*c.query)(def, records), c.flag) << c.what;
        EXPECT_EQ(querytest::OutcomeOf(records), c.outcome)
            << c.what << ": records " << querytest::OutcomeName(querytest::OutcomeOf(records));
        // This has to be read before the public query below, which runs under the same trace and
        // would add its own statements.
        EXPECT_EQ(log.Size() > 0, c.runsStatements) << c.what;

        // The public query returns just the records, or nothing.
        const TavoArray<ZrDsMetaData> result = c.db->MetaDataQueryDs(def);
        // An unchanged array still holds the sentinel and has size 1, so its size counts only when
        // the outcome is Filled; otherwise the public query must return nothing.
        EXPECT_EQ(result.GetSize(), c.outcome == Outcome::Filled ? records.GetSize() : 0) << c.what;
        // The log ends with this pass of the loop while the store object lives on, so its tracer
        // is taken off first.
        c.db->SetStatementTrace(nullptr);
    }
}

TEST_P(QueryDsTest, LabelQueryFindsDatasourcesByTheirOwnItems) {
    auto& cat = *catalogue;
    struct Case {
        const char* name;
        const char* value;
        std::vector<ZrDataSource*> found;
    };
    // Label values are searched inside the stored text and label names are patterns, so "titl_"
    // fits "title". Deleted gamma had the title "Gamma shapes", which also holds an "a", yet it
    // must not appear. The last entry closes the quote and adds a condition; it has to be treated
    // as plain text and find nothing.
    const std::vector<Case> cases = {
        {"title", "road netw", {&cat.alpha}},     // inside a longer value
        {"title", "a", {&cat.alpha, &cat.beta}},  // alpha matches twice, listed once
        {"theme", "cadastre", {&cat.beta}},
        {"theme", "water", {}},             // only in datasets and in deleted gamma
        {"theme", "transport", {}},         // only in datasets
        {"titl_", "parcels", {&cat.beta}},  // the name is a pattern
        {"%", "survey", {&cat.alpha}},
        {"origin", "O'Brien", {&cat.alpha}},
        {"keywords", "100%", {&cat.alpha}},
        {"keywords", "[draft]", {&cat.alpha}},
        {"keywords", "key_1", {&cat.alpha}},
        {"place",
         "Stra\xc3\x9f"
         "e",
         {&cat.alpha}},
        {"origin", "O'Brien' Or 'a'='a", {}},
    };
    for (const Case& c : cases) {
        zrtest::StatementLog& log = cat.Trace();
        ZrMtQueryDsDef def = Label(c.name, c.value);
        const TavoArray<ZrDsMetaData> records = cat.db.MetaDataQueryDs(def);
        EXPECT_EQ(Identities(records), IdentitiesOf(c.found)) << c.name << " / " << c.value;
        // Several cases expect no records, and a failed statement could give the same empty list,
        // so the trace must show that every statement succeeded.
        querytest::ExpectAllSucceeded(log);
    }
}

TEST_P(QueryDsTest, LabelRecordsCarryRegisterRowAndTable) {
    auto& cat = *catalogue;
    // Only beta's own document has this theme, which makes the single record predictable.
    ZrMtQueryDsDef def = Label("theme", "cadastre");
    const TavoArray<ZrDsMetaData> records = cat.db.MetaDataQueryDs(def);
    // Fatal on purpose, since the next line reads the first record.
    ASSERT_EQ(records.GetSize(), 1);
    ZrDsMetaData record = records[0];
    EXPECT_EQ(record.connectName.Str(), cat.IdentityOf(cat.beta));
    EXPECT_EQ(record.tableName.Str(), cat.TableOf(cat.beta));
    EXPECT_STREQ(record.dsDescriber.Cstr(), "Oracle archive");
    EXPECT_EQ(record.dsType, 16);
    EXPECT_EQ(record.connection.engineType, 16);
    EXPECT_STREQ(record.connection.server.Cstr(), "beta-host");
    EXPECT_STREQ(record.connection.user.Cstr(), "bob");
    EXPECT_EQ(record.recordKind, 0);
    TavoString title("title");
    // The search was by theme, yet the title can be read, so the record carries the other items of
    // the document too.
    EXPECT_STREQ(record.GetItemValue(title).Cstr(), "Beta parcels");
}

TEST_P(QueryDsTest, DescriberQueryMatchesTheWholePattern) {
    auto& cat = *catalogue;
    // A describer of every awkward kind, stored by the import like any other.
    const char* const awkward =
        "O'Neil [100%] Stra\xc3\x9f"
        "e_x";
    // The describer is later searched for as a pattern by its own text. Its "%" and "_" act as
    // wildcards there but also fit themselves, so it still finds its datasource.
    ZrDataSource odd(querytest::Connection(16, "odd-host", "odd", "SQL Server", "eve"), awkward);
    cat.ImportSource(odd, querytest::Document("<title>Odd</title>"));

    struct Case {
        const char* describer;
        unsigned char flag;
        std::vector<ZrDataSource*> found;
    };
    // A flag of 1 with no records means that the query ended normally without a match; only "Ora"
    // gives 0, as the count finds it inside longer describers. "Ora%" fits both "Oracle" and
    // "Oracle archive", while "Oracle" without a wildcard fits only the first.
    const std::vector<Case> cases = {
        {"Oracle", 1, {&cat.alpha}},
        {"Ora", 0, {}},
        {"Ora%", 1, {&cat.alpha, &cat.beta}},
        {"%archive", 1, {&cat.beta}},
        // A datasource whose own document was deleted is no longer found:
        // searches give whole documents only.
        {"Shapefiles", 1, {}},
        {"_racle", 1, {&cat.alpha}},
        {"oracle", 1,
         querytest::LikeIsCaseInsensitive() ? std::vector<ZrDataSource*>{&cat.alpha}
                                            : std::vector<ZrDataSource*>{}},
        {awkward, 1, {&odd}},
        {"O'Neil' Or '1'='1", 1, {}},
    };
    for (const Case& c : cases) {
        zrtest::StatementLog& log = cat.Trace();
        ZrMtQueryDsDef def = Describer(c.describer);
        TavoArray<ZrDsMetaData> records;
        // The protected query is called directly because the public one does not return the flag.
        EXPECT_EQ((cat.db.*ProtectedQueries::DsDescriber())(def, records), c.flag) << c.describer;
        EXPECT_EQ(Identities(records), IdentitiesOf(c.found)) << c.describer;
        querytest::ExpectAllSucceeded(log);
        for (ZrDsMetaData& record : records) {
            // The records carry the query's text, and their own table.
            EXPECT_STREQ(record.dsDescriber.Cstr(), c.describer);
            // For "Ora%" both records carry "Ora%" as their describer, so the describer cannot
            // tell them apart; table and connection do.
            EXPECT_FALSE(record.tableName.IsEmpty()) << c.describer;
            EXPECT_EQ(record.connection.engineType, record.dsType) << c.describer;
        }
    }

    // The public query is tried once as well, to show that records found by describer also carry
    // the items of their document.
    ZrMtQueryDsDef def = Describer("%archive");
    TavoArray<ZrDsMetaData> records = cat.db.MetaDataQueryDs(def);
    ASSERT_EQ(records.GetSize(), 1);
    TavoString title("title");
    EXPECT_STREQ(records[0].GetItemValue(title).Cstr(), "Beta parcels");
}

TEST_P(QueryDsTest, QueryTypesWithoutQueryRunNothing) {
    auto& cat = *catalogue;
    // None of these values has a datasource query behind it.
    for (int type : {1, 5, -1, 99}) {
        zrtest::StatementLog& log = cat.Trace();
        ZrMtQueryDsDef def = Label("title", "Beta");
        // Label and describer are both filled with values that would match, so only the unknown
        // type can be the reason that nothing is found.
        def.dsDescriber = "Oracle";
        def.queryType = type;
        EXPECT_EQ(cat.db.MetaDataQueryDs(def).GetSize(), 0) << type;
        // An empty result alone could come from a search without a match; the empty log proves
        // that no search took place.
        EXPECT_EQ(log.Size(), 0u) << type;
    }
    // A default definition carries no query type either.
    ZrMtQueryDsDef unset;
    unset.labelName = "title";
    unset.labelValue = "Beta";
    EXPECT_EQ(cat.db.MetaDataQueryDs(unset).GetSize(), 0);
}

// Each test runs once per dialect of the current store kind and carries the name of the dialect.
INSTANTIATE_TEST_SUITE_P(Dialects, QueryDsTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         querytest::DialectName);

}  // namespace
