// Datasources whose connection records differ are two registrations with two
// tables, whatever their identity texts look like; datasets are found by
// their names as written.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ExchangeSupport.h"
#include "StrictXml.h"
#include "TestStore.h"
#include "ZrMetaDatabase.h"
#include "ZrMtSql.h"

namespace {

using TAVO::TavoDsConnection;
using TAVO::TavoString;
using zrtest::TempFile;

// A field left out becomes an empty string, so Record(14, "/x") has an empty database, driver and
// user. Engine 14 records here give just a path as server, while engine 16 records fill several or
// all of the four texts.
TavoDsConnection Record(int engine, const char* server, const char* database = "",
                        const char* driver = "", const char* user = "") {
    TavoDsConnection record;
    record.engineType = engine;
    record.server = server;
    record.database = database;
    record.driver = driver;
    record.user = user;
    return record;
}

// The tag goes in unescaped, so it must be a valid element name. Document("first") gives
// "<first>text of first</first>", with no white space between elements, so that an export can be
// compared with it byte for byte.
std::string Document(const std::string& tag) { return "<" + tag + ">text of " + tag + "</" + tag + ">"; }

// The parameter is the dialect of the store. As store is declared before db, it is built first and
// destroyed last, so db has a living store beneath it for its whole life.
class RegistrationTest : public ::testing::TestWithParam<int> {
protected:
    RegistrationTest() : store(GetParam()) {}
    // After a failed ASSERT in SetUp gtest skips the test body, so no test runs on a database that
    // could not be made.
    void SetUp() override { ASSERT_TRUE(db.CreateMtDataBase(store.Record())); }

    zrtest::TestStore store;
    ZRK::ZrMetaDatabase db;
};

struct Pair {
    const char* label;
    TavoDsConnection first;
    TavoDsConnection second;
};

// Each pair once in each order: the second registered must not find the first.
TEST_P(RegistrationTest, DifferentRecordsStayTwoDatasources) {
    // Joined with dots, both records of the second pair read a.b.c.d.u, and user john.smith looks
    // like user john followed by a fifth component, smith. Used as a Like pattern, % would match
    // abc too. A lookup by joined text or by pattern would therefore mix up such pairs.
    const std::vector<Pair> pairs = {
        {"users john and john.smith", Record(16, "gis", "roads", "PG", "john.smith"),
         Record(16, "gis", "roads", "PG", "john")},
        {"a.b/c against a/b.c", Record(16, "a.b", "c", "d", "u"), Record(16, "a", "b.c", "d", "u")},
        {"/x and /x_", Record(14, "/x_"), Record(14, "/x")},
        {"% and abc", Record(14, "%"), Record(14, "abc")},
        {"server % and abc, five parts", Record(16, "%", "d", "r", "u"),
         Record(16, "abc", "d", "r", "u")}};
    for (const Pair& pair : pairs) {
        for (int order = 0; order < 2; ++order) {
            SCOPED_TRACE(std::string(pair.label) + (order ? ", reversed" : ""));
            // A new store for each round, so that the count of two below covers this round's
            // registrations and nothing left from an earlier one.
            zrtest::TestStore fresh(GetParam());
            ZRK::ZrMetaDatabase local;
            ASSERT_TRUE(local.CreateMtDataBase(fresh.Record()));
            // Names and documents follow the order of registration, not the record: in the
            // reversed round "one" carries pair.second. The checks below hold for both rounds
            // without change.
            ZRK::ZrDataSource one(order ? pair.second : pair.first, "one");
            ZRK::ZrDataSource two(order ? pair.first : pair.second, "two");
            TempFile first(Document("first"));
            TempFile second(Document("second"));
            TavoString firstPath(first.Path().c_str());
            TavoString secondPath(second.Path().c_str());
            ASSERT_EQ(1, local.ImportMetaData(&one, firstPath)) << local.GetLastError().Cstr();
            ASSERT_EQ(1, local.ImportMetaData(&two, secondPath)) << local.GetLastError().Cstr();
            // The return values above do not settle it: an import that wrongly found the other
            // registration would keep the stored document and still return 1. Two rows and two
            // different exports show that each got its own.
            EXPECT_EQ(2, fresh.Count("Select Count(1) From KyMtDSRegister"));
            EXPECT_EQ(Document("first"), local.ExportMetaData(&one).Str());
            EXPECT_EQ(Document("second"), local.ExportMetaData(&two).Str());
            // Deletion looks the datasource up as well, so it is tried with the lookalike still
            // registered: the deleted one must export nothing while the other keeps its text.
            ASSERT_EQ(1, local.DeleteMetaData(&one));
            EXPECT_EQ("", local.ExportMetaData(&one).Str());
            EXPECT_EQ(Document("second"), local.ExportMetaData(&two).Str());
        }
    }
}

// The listings and every query give back the fields the datasource was
// registered with, and an item edit through such a record reaches it alone.
TEST_P(RegistrationTest, DottedNamesComeBackAsRegistered) {
    const TavoDsConnection dotted = Record(16, "gis-db.example.com", "GIS", "ODBC Driver 18", "john.smith");
    // Joined with dots, this record reads "gis-db.example.com.GIS.ODBC Driver 18.john", which is
    // how the text of the dotted record begins. Fields recovered by splitting such a text would
    // come out wrong for one of the two.
    const TavoDsConnection shifted = Record(16, "gis-db", "example.com.GIS", "ODBC Driver 18", "john");
    ZRK::ZrDataSource source(dotted, "dotted datasource");
    ZRK::ZrDataSource other(shifted, "the other one");
    ZRK::ZrDataset roads(&source, "roads", 2, TAVO::TavoRect2D(0, 10, 10, 0), 5);
    TempFile doc("<doc><title>Roads</title></doc>");
    TempFile otherDoc("<doc><title>Other</title></doc>");
    TavoString path(doc.Path().c_str());
    TavoString otherPath(otherDoc.Path().c_str());
    ASSERT_EQ(1, db.ImportMetaData(&other, otherPath)) << db.GetLastError().Cstr();
    // Nothing imports source itself. The two listed datasources and the export of source further
    // down rest on this import of a dataset also registering its datasource and giving it the
    // document.
    ASSERT_EQ(1, db.ImportMetaData(&roads, path)) << db.GetLastError().Cstr();

    // Checks the four texts one by one, since a joined form would look the same with the dots
    // shifted. The second argument names the query in a failure message.
    const auto expectDotted = [&](const TavoDsConnection& got, const char* where) {
        EXPECT_EQ("gis-db.example.com", got.server.Str()) << where;
        EXPECT_EQ("GIS", got.database.Str()) << where;
        EXPECT_EQ("ODBC Driver 18", got.driver.Str()) << where;
        EXPECT_EQ("john.smith", got.user.Str()) << where;
    };
    TAVO::TavoArray<ZRK::ZrDsMetaData> all;
    ASSERT_EQ(1, db.MetaDataQueryDsAll(all));
    ASSERT_EQ(2, all.GetSize());
    // The order of the listing is not assumed, so the record is picked by its describer. The count
    // makes the test fail if the loop skipped every record or met the describer twice.
    int seen = 0;
    for (int i = 0; i < all.GetSize(); ++i) {
        if (all[i].dsDescriber.Str() != "dotted datasource") continue;
        ++seen;
        expectDotted(all[i].connection, "listing");
        EXPECT_EQ(16, all[i].connection.engineType);
        // An edit through the record reaches its own datasource alone.
        TavoString item("title");
        TavoString value("Edited");
        EXPECT_EQ(1, all[i].SetItemValue(item, value));
    }
    EXPECT_EQ(1, seen);
    EXPECT_EQ("<doc><title>Edited</title></doc>", db.ExportMetaData(&source).Str());
    // This datasource has a title element too, so an edit that went astray would show here.
    EXPECT_EQ("<doc><title>Other</title></doc>", db.ExportMetaData(&other).Str());

    ZRK::ZrMtQueryDsDef byLabel;
    byLabel.queryType = ZRK::ZrMtDsQuery::kLabel;
    byLabel.labelName = "title";
    // The value was written by the edit above, so a hit also shows that the search reads the
    // edited text and not the imported one.
    byLabel.labelValue = "Edited";
    TAVO::TavoArray<ZRK::ZrDsMetaData> found = db.MetaDataQueryDs(byLabel);
    ASSERT_EQ(1, found.GetSize());
    expectDotted(found[0].connection, "label query");
    ZRK::ZrMtQueryDsDef byDescriber;
    byDescriber.queryType = ZRK::ZrMtDsQuery::kDescriber;
    // Part of "dotted datasource" is enough for a match, and "the other one" does not contain it,
    // so exactly one record is expected.
    byDescriber.dsDescriber = "dotted";
    byDescriber.literalText = 1;
    found = db.MetaDataQueryDs(byDescriber);
    ASSERT_EQ(1, found.GetSize());
    expectDotted(found[0].connection, "describer query");

    TavoDsConnection asGiven = dotted;
    TAVO::TavoArray<ZRK::ZrDtMetaData> datasets;
    ASSERT_EQ(1, db.MetaDataQueryDtAll(asGiven, datasets));
    ASSERT_EQ(1, datasets.GetSize());
    expectDotted(datasets[0].connection, "dataset listing");
    ZRK::ZrMtQueryDtDef byBounds;
    byBounds.queryType = ZRK::ZrMtDtQuery::kContains;
    // The rectangle from 1 to 9 lies inside the bounds of roads, 0 to 10, so kContains is expected
    // to find the dataset that surrounds it. No connection is set here, unlike in the type query
    // below.
    byBounds.bounds = TAVO::TavoRect2D(1, 9, 9, 1);
    TAVO::TavoArray<ZRK::ZrDtMetaData> inside = db.MetaDataQueryDt(byBounds);
    ASSERT_EQ(1, inside.GetSize());
    expectDotted(inside[0].connection, "bounds query");
    ZRK::ZrMtQueryDtDef byType;
    byType.queryType = ZRK::ZrMtDtQuery::kType;
    byType.dtType = 2;
    byType.connection = dotted;
    TAVO::TavoArray<ZRK::ZrDtMetaData> typed = db.MetaDataQueryDt(byType);
    ASSERT_EQ(1, typed.GetSize());
    expectDotted(typed[0].connection, "type query");
}

// Dataset names holding wildcards, quotes, backslashes and brackets: each
// operation touches that dataset alone, and its export is its document.
TEST_P(RegistrationTest, DatasetNamesAreMatchedAsWritten) {
    ZRK::ZrDataSource source(Record(14, "/data/names"), "names");
    // As a Like pattern % matches every name, _ any single character, and a_b also axb; some
    // dialects read [x] as a set of characters. The fifth name is a\'b once the C++ escape is
    // resolved, and "plain" is the control. The first three must stay in front, as later loops
    // take indexes 0 to 2 for the wildcard names.
    const std::vector<std::string> names = {"%", "_", "a_b", "axb", "a\\'b", "[x]", "plain"};
    // The datasets point at source, which is declared earlier and so outlives them.
    std::vector<std::unique_ptr<ZRK::ZrDataset>> datasets;
    std::vector<std::unique_ptr<TempFile>> docs;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last argument, the record count, is the index of the name. It serves as a key that
        // leads from a listed row back to its name and title.
        datasets.emplace_back(new ZRK::ZrDataset(&source, names[i].c_str(), 1,
                                                 TAVO::TavoRect2D(0, 1, 1, 0), static_cast<int>(i)));
        docs.emplace_back(new TempFile("<doc><title>t" + std::to_string(i) + "</title></doc>"));
        TavoString path(docs.back()->Path().c_str());
        ASSERT_EQ(1, db.ImportMetaData(datasets.back().get(), path)) << names[i];
    }
    // Without a title this gives the document as imported, for example t3 for index 3; with one,
    // the document after an update.
    const auto expected = [](std::size_t i, const char* title = nullptr) {
        return "<doc><title>" + (title ? std::string(title) : "t" + std::to_string(i)) +
               "</title></doc>";
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string exported = db.ExportMetaData(datasets[i].get()).Str();
        EXPECT_EQ(expected(i), exported);
        EXPECT_EQ("", zrtest::ReadStrictly(exported).problem) << exported;
    }
    TavoDsConnection connection = source.GetConnectionInfo();
    TAVO::TavoArray<ZRK::ZrDtMetaData> listed;
    ASSERT_EQ(1, db.MetaDataQueryDtAll(connection, listed));
    ASSERT_EQ(static_cast<int>(names.size()), listed.GetSize());
    for (int i = 0; i < listed.GetSize(); ++i) {
        TavoString title("title");
        // Rows may come in any order: the row with record count 3 must be axb and read "t3".
        const std::size_t at = static_cast<std::size_t>(listed[i].recordCount);
        EXPECT_EQ("t" + std::to_string(at), listed[i].GetItemValue(title).Str()) << names[at];
    }
    // Change, describe and delete each wildcard name; its lookalikes stay.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        TavoString item("title");
        TavoString value(("new" + std::to_string(i)).c_str());
        EXPECT_EQ(1, db.UpdateMetaData(connection, item, value, TavoString(names[i].c_str())));
        ZRK::ZrDtMetaData described;
        // 100 to 102 cannot be mistaken for the imported counts 0 to 6, so a row changed by
        // accident is seen below. The bounds set here repeat the imported ones.
        described.recordCount = 100 + static_cast<int>(i);
        described.boundLeft = 0;
        described.boundTop = 1;
        described.boundRight = 1;
        TavoString name(names[i].c_str());
        EXPECT_EQ(1, db.UpdateMetaInfo(connection, name, described));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // Had "a_b" been used as a pattern, axb at index 3 would now read new2 with a count of 102
        // instead of t3 and 3.
        const std::string title = i < 3 ? "new" + std::to_string(i) : "t" + std::to_string(i);
        EXPECT_EQ(expected(i, title.c_str()), db.ExportMetaData(datasets[i].get()).Str());
        // Reads the register directly, by equality, so the check does not lean on the lookup under
        // test. In the SQL literal the quote of a\'b has to be doubled; the backslash stays
        // single.
        EXPECT_EQ(i < 3 ? 100 + static_cast<int>(i) : static_cast<int>(i),
                  store.Count("Select KyRecordCount From KyMtRegister Where KyMtDtName = '" +
                              std::string(names[i] == "a\\'b" ? "a\\''b" : names[i]) + "'"));
    }
    // A delete by pattern would show at once: "%" alone would empty the register, where four of
    // the seven rows must remain.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(1, db.DeleteMetaData(datasets[i].get()));
    for (std::size_t i = 3; i < names.size(); ++i)
        EXPECT_EQ(expected(i), db.ExportMetaData(datasets[i].get()).Str()) << names[i];
    EXPECT_EQ(static_cast<int>(names.size()) - 3,
              store.Count("Select Count(1) From KyMtRegister"));
}

// A store written before registration was atomic, holding one datasource
// registered twice (without the unique indexes, which cannot be made on
// it): its registrations are told, and it keeps working with the active one.
TEST_P(RegistrationTest, StoreHoldingDuplicatesKeepsWorking) {
    zrtest::TestStore old(GetParam());
    {
        // The inner scope ends maker before the store is altered by hand beneath it.
        ZRK::ZrMetaDatabase maker;
        ASSERT_TRUE(maker.CreateMtDataBase(old.Record()));
        TempFile doc(Document("first"));
        ZRK::ZrDataSource source(Record(14, "/data/twice"), "twice");
        TavoString path(doc.Path().c_str());
        ASSERT_EQ(1, maker.ImportMetaData(&source, path));
    }
    ZRK::ZrDataSource source(Record(14, "/data/twice"), "twice");
    // The second row inserted below repeats the number, the table and the identity of the first,
    // which these indexes would refuse.
    for (const char* index : {"KyMtDsRegisterId", "KyMtDsRegisterTable", "KyMtDsConnectionFields"})
        old.Exec(std::string("Drop Index ") + index);
    // With the connection fields gone, what still tells the datasource is the text in
    // KyMtConnectName, so the lookups below must work from that.
    old.Exec("Delete From KyMtDsConnection");
    // State 0 marks this copy as inactive; the row made by the import stays the active one.
    old.Exec("Insert Into KyMtDSRegister(KyMtDsID,KyMtTableName,KyMtDsType,KyMtConnectName,"
             "KyMtState) Values(1,'KyMetaData_1',14,'/data/twice',0)");

    ZRK::ZrMetaDatabase local;
    ASSERT_TRUE(local.OpenMtDataBase(old.Record()));
    // The counts are of repeated values, not of rows: number 1 stands in two rows and is told as
    // one.
    EXPECT_EQ("1 datasource numbers (KyMtDsID) registered more than once\n"
              "1 metadata table names registered more than once\n"
              "1 datasource identities registered more than once\n",
              local.DescribeRegisterDuplicates().Str());
    TempFile again(Document("again"));
    TavoString path(again.Path().c_str());
    EXPECT_EQ(1, local.ImportMetaData(&source, path)) << "the active registration counts";
    // The second import returned 1 but kept the stored document, so the export must still be the
    // first text.
    EXPECT_EQ(Document("first"), local.ExportMetaData(&source).Str());
    // A new datasource still gets a number and table of its own.
    ZRK::ZrDataSource fresh(Record(14, "/data/fresh"), "fresh");
    ASSERT_EQ(1, local.ImportMetaData(&fresh, path)) << local.GetLastError().Cstr();
    EXPECT_EQ(Document("again"), local.ExportMetaData(&fresh).Str());
    // Both old rows carry number 1, so the next free number is 2, and the table name is formed
    // from it.
    EXPECT_EQ(1, old.Count("Select Count(1) From KyMtDSRegister Where KyMtDsID = 2 And "
                           "KyMtTableName = 'KyMetaData_2'"));
    EXPECT_EQ(1, local.DeleteMetaData(&source));
    EXPECT_EQ("", local.ExportMetaData(&source).Str());
}

// Registrations another program made, stored with a password in the fifth
// component: found by a record whose four fields begin the text, but only
// where the text splits one way (four dots), so never another datasource's.
TEST_P(RegistrationTest, FifthComponentMatchesOnlyWhereItCanBeNoOtherDatasource) {
    // The register rows are written by hand, so the tables they name have to be made by hand too,
    // in the SQL of the dialect under test.
    TavoString t1("KyMetaData_1");
    TavoString t2("KyMetaData_2");
    store.Exec(ZRK::ZrMtSql().GetMetaDataTableSql(GetParam(), t1).Str());
    store.Exec(ZRK::ZrMtSql().GetMetaDataTableSql(GetParam(), t2).Str());
    // Four dots make five parts, so the text splits one way: server gis, database roads, driver
    // PG, user john, and secret as the fifth.
    store.Exec("Insert Into KyMtDSRegister(KyMtDsID,KyMtTableName,KyMtDsType,KyMtConnectName,"
               "KyMtState) Values(1,'KyMetaData_1',16,'gis.roads.PG.john.secret',1)");
    // User "d.e" with password "f", or user "d" with password "e.f": not ours to say.
    store.Exec("Insert Into KyMtDSRegister(KyMtDsID,KyMtTableName,KyMtDsType,KyMtConnectName,"
               "KyMtState) Values(2,'KyMetaData_2',16,'a.b.c.d.e.f',1)");
    ZRK::ZrMetaDatabase local;
    ASSERT_TRUE(local.OpenMtDataBase(store.Record()));
    TempFile doc(Document("ours"));
    TavoString path(doc.Path().c_str());
    ZRK::ZrDataSource john(Record(16, "gis", "roads", "PG", "john"), "john");
    EXPECT_EQ(1, local.ImportMetaData(&john, path)) << local.GetLastError().Cstr();
    EXPECT_EQ(2, store.Count("Select Count(1) From KyMtDSRegister")) << "john is registered already";
    // The text a.b.c.d.e.f begins with these four fields, but its five dots leave more than one
    // reading, so a third registration is expected.
    ZRK::ZrDataSource d(Record(16, "a", "b", "c", "d"), "d");
    ASSERT_EQ(1, local.ImportMetaData(&d, path)) << local.GetLastError().Cstr();
    EXPECT_EQ(3, store.Count("Select Count(1) From KyMtDSRegister"));
    EXPECT_EQ(Document("ours"), local.ExportMetaData(&d).Str());
    // The table of the ambiguous registration was made empty and must stay so: nothing of the new
    // document may land in it.
    EXPECT_EQ(0, store.Count("Select Count(1) From KyMetaData_2"));
}

// Runs every test of the fixture once per dialect. The lambda ends the test name in, say, Dialect2
// for parameter 2, as gtest allows no punctuation there.
INSTANTIATE_TEST_SUITE_P(Dialects, RegistrationTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Dialect" + std::to_string(info.param);
                         });

}  // namespace
