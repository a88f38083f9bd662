// A store that fails is not a store without a match: every listing and query
// whose statements the store cannot run says so through its flag or through
// LastOperationFailed() and GetLastError(), and one that merely finds nothing
// does not.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QueryCatalogue.h"

namespace {

using querytest::Catalogue;
using querytest::CatalogueTest;

// One listing or query; true when it handed back any record.
struct Search {
    const char* name;
    std::function<bool(Catalogue&)> run;
};

ZRK::ZrMtQueryDsDef DsLabel(const char* value) {
    ZRK::ZrMtQueryDsDef query;
    query.queryType = ZRK::ZrMtDsQuery::kLabel;
    query.labelName = "%";
    query.labelValue = value;
    return query;
}

ZRK::ZrMtQueryDsDef DsDescriber(const char* pattern) {
    ZRK::ZrMtQueryDsDef query;
    query.queryType = ZRK::ZrMtDsQuery::kDescriber;
    query.dsDescriber = pattern;
    return query;
}

ZRK::ZrMtQueryDtDef DtQuery(Catalogue& c, int type) {
    ZRK::ZrMtQueryDtDef query;
    query.queryType = type;
    query.connection = c.alpha.GetConnectionInfo();
    return query;
}

// Each search twice: with values that find something in the catalogue
// (found) and with values that find nothing there; the datasource listing
// always finds the catalogue's datasources.
std::vector<Search> Searches(bool found) {
    std::vector<Search> searches = {
        {"dataset listing",
         [found](Catalogue& c) {
             TAVO::TavoArray<ZRK::ZrDtMetaData> records;
             TAVO::TavoDsConnection connection =
                 (found ? c.alpha : c.stranger).GetConnectionInfo();
             return c.db.MetaDataQueryDtAll(connection, records) && !records.IsEmpty();
         }},
        {"datasource label",
         [found](Catalogue& c) {
             ZRK::ZrMtQueryDsDef query = DsLabel(found ? "Alpha" : "no such text");
             return !c.db.MetaDataQueryDs(query).IsEmpty();
         }},
        {"datasource describer",
         [found](Catalogue& c) {
             ZRK::ZrMtQueryDsDef query = DsDescriber(found ? "Oracle%" : "no such describer");
             return !c.db.MetaDataQueryDs(query).IsEmpty();
         }},
        {"dataset label",
         [found](Catalogue& c) {
             ZRK::ZrMtQueryDtDef query = DtQuery(c, 0);
             query.labelName = "%";
             query.labelValue = found ? "water" : "no such text";
             return !c.db.MetaDataQueryDt(query).IsEmpty();
         }},
        {"dataset bounds",
         [found](Catalogue& c) {
             ZRK::ZrMtQueryDtDef query = DtQuery(c, 1);
             query.bounds = found ? TAVO::TavoRect2D(20, 10, 21, 9)
                                  : TAVO::TavoRect2D(5000, 6000, 5001, 5999);
             return !c.db.MetaDataQueryDt(query).IsEmpty();
         }},
        {"dataset intersecting bounds",
         [found](Catalogue& c) {
             ZRK::ZrMtQueryDtDef query = DtQuery(c, 4);
             query.bounds = found ? TAVO::TavoRect2D(20, 10, 21, 9)
                                  : TAVO::TavoRect2D(5000, 6000, 5001, 5999);
             return !c.db.MetaDataQueryDt(query).IsEmpty();
         }},
        {"dataset record count",
         [found](Catalogue& c) {
             ZRK::ZrMtQueryDtDef query = DtQuery(c, 2);
             query.condition = found ? "> 10" : "> 99999";
             return !c.db.MetaDataQueryDt(query).IsEmpty();
         }},
        {"dataset type",
         [found](Catalogue& c) {
             ZRK::ZrMtQueryDtDef query = DtQuery(c, 3);
             query.dtType = found ? 1 : 99;
             return !c.db.MetaDataQueryDt(query).IsEmpty();
         }},
    };
    if (found)
        searches.push_back({"datasource listing", [](Catalogue& c) {
                                TAVO::TavoArray<ZRK::ZrDsMetaData> records;
                                return c.db.MetaDataQueryDsAll(records) && !records.IsEmpty();
                            }});
    return searches;
}

class QueryFailureTest : public CatalogueTest {};

TEST_P(QueryFailureTest, NoMatchIsNoFailure) {
    for (const Search& search : Searches(false)) {
        EXPECT_FALSE(search.run(*catalogue)) << search.name;
        EXPECT_EQ(0, catalogue->db.LastOperationFailed())
            << search.name << ": " << catalogue->db.GetLastError().Cstr();
    }
    for (const Search& search : Searches(true)) {
        EXPECT_TRUE(search.run(*catalogue)) << search.name;
        EXPECT_EQ(0, catalogue->db.LastOperationFailed())
            << search.name << ": " << catalogue->db.GetLastError().Cstr();
    }
    // An empty register is listed empty, and that is no failure either.
    zrtest::TestStore empty(GetParam());
    ZRK::ZrMetaDatabase db;
    ASSERT_TRUE(db.CreateMtDataBase(empty.Record()));
    TAVO::TavoArray<ZRK::ZrDsMetaData> records;
    EXPECT_EQ(1, db.MetaDataQueryDsAll(records));
    EXPECT_EQ(0, db.LastOperationFailed());
}

// Each table a search reads, taken away behind the library's back: every
// search that needs it fails, with the store's message, instead of finding
// nothing.
TEST_P(QueryFailureTest, AStoreThatFailsIsNoStoreWithoutMatch) {
    struct Break {
        std::string table;
        std::vector<std::string> failing;  // the searches that read it
    };
    const std::vector<Break> breaks = {
        {"KyMtDSRegister",
         {"datasource listing", "dataset listing", "datasource label", "datasource describer",
          "dataset label", "dataset bounds", "dataset intersecting bounds", "dataset record count",
          "dataset type"}},
        {"KyMtRegister",
         {"dataset listing", "dataset label", "dataset bounds", "dataset intersecting bounds",
          "dataset record count", "dataset type"}},
        {catalogue->TableOf(catalogue->alpha), {"datasource label", "dataset label"}},
    };
    for (const Break& broken : breaks) {
        // A fresh catalogue for each, so that one break hides no other.
        Catalogue fresh(GetParam());
        fresh.Build();
        fresh.store.Exec("Drop Table " + broken.table);
        for (const std::string& name : broken.failing) {
            for (const Search& search : Searches(true)) {
                if (name != search.name) continue;
                search.run(fresh);
                EXPECT_EQ(1, fresh.db.LastOperationFailed())
                    << search.name << " without " << broken.table;
                EXPECT_FALSE(fresh.db.GetLastError().IsEmpty()) << search.name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, QueryFailureTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         querytest::DialectName);

}  // namespace
