/*
 * Tests deleting and updating metadata in a filled catalogue, once per store dialect. A test calls
 * the database object and then reads the tables back with its own SQL through the catalogue's
 * store, so the result is not judged by the code that produced it. KyMtDSRegister describes
 * datasources and KyMtRegister their datasets, while each datasource's own table holds document
 * items, with KyMtnDs telling its own rows (1) from those of its datasets (0). Most checks compare
 * snapshots from before and after, so that neighbouring rows are watched as well as the target.
 * Statement traces show what was run, or that nothing was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QueryCatalogue.h"

namespace {

using querytest::kDecoyName;
using querytest::kHostileName;
using querytest::Names;
using TAVO::TavoArray;
using TAVO::TavoDsConnection;
using TAVO::TavoString;
using ZRK::ZrDataset;
using ZRK::ZrDataSource;
using ZRK::ZrDsMetaData;
using ZRK::ZrDtMetaData;
using ZRK::ZrMetaDatabase;
using ZRK::ZrMtQueryDtDef;

using Rows = std::vector<std::vector<std::string>>;

// The helpers below read whatever is stored at the moment of the call. Take a snapshot before the
// change under test if the old state is needed.
class UpdateTest : public querytest::CatalogueTest {
protected:
    // Text literal for the inspection statements.
    static std::string Literal(const std::string& text) {
        // Doubles each single quote, so renamed 'one' becomes 'renamed ''one''' and names with
        // quotes can be looked up like any other.
        std::string quoted = "'";
        for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        return quoted + "'";
    }

    // Values of item in the rows of the datasource's own document (dataName
    // empty) or of one dataset, in document order.
    std::vector<std::string> Values(ZrDataSource& source, const std::string& item,
                                    const std::string& dataName = "") {
        // Datasource and dataset items share a table and item names such as title, so the owner
        // has to be part of the condition.
        const std::string owner = dataName.empty()
                                      ? "KyMtnDs = 1"
                                      : "KyMtnDs = 0 And KyMtDataName = " + Literal(dataName);
        std::vector<std::string> values;
        // The trailing 1 is the number of columns to fetch, as in the other Rows calls. Ordering
        // by KyRID makes lists with repeated items comparable.
        for (const auto& row : catalogue->store.Rows(
                 "Select KyMtValueStr From " + catalogue->TableOf(source) +
                     " Where KyMtName = " + Literal(item) + " And " + owner + " Order By KyRID",
                 1))
            values.push_back(row[0]);
        return values;
    }

    // Counts document rows by dataset name alone; the register row is not included.
    int RowsOf(ZrDataSource& source, const std::string& dataName) {
        return catalogue->store.Count("Select Count(1) From " + catalogue->TableOf(source) +
                                      " Where KyMtDataName = " + Literal(dataName));
    }
    int OwnRowsOf(ZrDataSource& source) {
        return catalogue->store.Count("Select Count(1) From " + catalogue->TableOf(source) +
                                      " Where KyMtnDs = 1");
    }

    // KyMtDtName, KyRecordCount and the four bounds of the dataset's register row.
    Rows RegisterRow(ZrDataSource& source, const std::string& name) {
        // An empty result means the dataset is not registered. In a row, index 1 is the record
        // count and 2 to 5 are left, right, top and bottom.
        return catalogue->store.Rows(
            "Select KyMtDtName,KyRecordCount,KyLeft,KyRight,KyTop,KyBottom From KyMtRegister "
            "Where KyMtTableName = " +
                Literal(catalogue->TableOf(source)) + " And KyMtDtName = " + Literal(name),
            6);
    }
    // The fixed order lets two snapshots be compared with ==, and row by row as long as no name
    // changed in between.
    Rows WholeRegister() {
        return catalogue->store.Rows(
            "Select KyMtTableName,KyMtDtName,KyRecordCount,KyLeft,KyRight,KyTop,KyBottom,KyMtState "
            "From KyMtRegister Order By KyMtTableName,KyMtDtName",
            8);
    }
    // Includes KyMtState, so a datasource marked as deleted shows up as a difference.
    Rows DsRegister() {
        return catalogue->store.Rows(
            "Select KyMtTableName,KyMtDsType,KyMtConnectName,KyMtDsDescriber,KyMtState From "
            "KyMtDSRegister Order By KyMtTableName",
            5);
    }
    std::string DsColumn(ZrDataSource& source, const char* column) {
        const Rows rows = catalogue->store.Rows(
            std::string("Select ") + column +
                " From KyMtDSRegister Where KyMtTableName = " + Literal(catalogue->TableOf(source)),
            1);
        // Anything but a single row comes back as a text such as <0 rows>. The comparison then
        // fails and shows the count, instead of reading a row that is not there.
        return rows.size() == 1 ? rows[0][0] : "<" + std::to_string(rows.size()) + " rows>";
    }
};

// Each refusal must return 0 without running any statement, and leave both registers and the rows
// of rivers as they were.
TEST_P(UpdateTest, RefusalsRunNoStatement) {
    auto& cat = *catalogue;
    ZrMetaDatabase closed;
    // A dataset with a name but no datasource, so there is no table it could be deleted from.
    ZrDataset orphan(nullptr, "roads", 1, {}, 1);
    ZrDataset unnamed(&cat.alpha, "", 1, {}, 1);
    TavoDsConnection alpha = cat.alpha.GetConnectionInfo();
    TavoString item("theme");
    TavoString noItem;
    TavoString value("changed");
    TavoString rivers("rivers");
    TavoString noName;
    ZrDsMetaData dsRecord;
    dsRecord.dsDescriber = "changed";
    // Carries a new name. It serves the case where the dataset to update is left unnamed: the name
    // in the record must not stand in for it.
    ZrDtMetaData named;
    named.dataName = "streams";
    ZrDtMetaData tooLong;
    // One character more than the 64 the name column holds.
    tooLong.dataName = std::string(65, 'n');

    // The database is passed to run rather than captured, so the object being traced is the one
    // the call is made on.
    struct Case {
        const char* what;
        ZrMetaDatabase* db;
        std::function<unsigned char(ZrMetaDatabase&)> run;
    };
    const std::vector<Case> cases = {
        {"delete datasource, store closed", &closed,
         [&](ZrMetaDatabase& db) { return db.DeleteMetaData(&cat.alpha); }},
        {"delete dataset, store closed", &closed,
         [&](ZrMetaDatabase& db) { return db.DeleteMetaData(&cat.Dataset("roads")); }},
        {"update item, store closed", &closed,
         [&](ZrMetaDatabase& db) { return db.UpdateMetaData(alpha, item, value, ""); }},
        {"update describer, store closed", &closed,
         [&](ZrMetaDatabase& db) { return db.UpdateMetaInfo(alpha, dsRecord); }},
        {"update dataset, store closed", &closed,
         [&](ZrMetaDatabase& db) { return db.UpdateMetaInfo(alpha, rivers, named); }},
        {"no datasource", &cat.db,
         [&](ZrMetaDatabase& db) {
             // DeleteMetaData is overloaded for datasources and datasets, so a bare nullptr would
             // be ambiguous; the cast picks the overload.
             return db.DeleteMetaData(static_cast<ZrDataSource*>(nullptr));
         }},
        {"no dataset", &cat.db,
         [&](ZrMetaDatabase& db) { return db.DeleteMetaData(static_cast<ZrDataset*>(nullptr)); }},
        {"dataset without datasource", &cat.db,
         [&](ZrMetaDatabase& db) { return db.DeleteMetaData(&orphan); }},
        // An empty name would reach the datasource's own rows.
        {"dataset without name", &cat.db,
         [&](ZrMetaDatabase& db) { return db.DeleteMetaData(&unnamed); }},
        {"update without item name", &cat.db,
         [&](ZrMetaDatabase& db) { return db.UpdateMetaData(alpha, noItem, value, ""); }},
        {"dataset update without name, record named", &cat.db,
         [&](ZrMetaDatabase& db) { return db.UpdateMetaInfo(alpha, noName, named); }},
        {"rename longer than the column", &cat.db,
         [&](ZrMetaDatabase& db) { return db.UpdateMetaInfo(alpha, rivers, tooLong); }},
    };
    const Rows registerBefore = WholeRegister();
    const Rows dsRegisterBefore = DsRegister();
    const int riverRows = RowsOf(cat.alpha, "rivers");
    for (const Case& c : cases) {
        zrtest::StatementLog log;
        c.db->SetStatementTrace(log.Tracer());
        EXPECT_EQ(c.run(*c.db), 0) << c.what;
        // A return of 0 alone would not rule out a statement that ran and matched nothing.
        EXPECT_EQ(log.Size(), 0u) << c.what;
        // The log is local to this pass of the loop, so the trace is taken off before the log is
        // destroyed.
        c.db->SetStatementTrace(nullptr);
    }
    EXPECT_EQ(WholeRegister(), registerBefore);
    EXPECT_EQ(DsRegister(), dsRegisterBefore);
    EXPECT_EQ(RowsOf(cat.alpha, "rivers"), riverRows);
}

// Deleting a datasource sets its state to 0 and removes its own document rows. Its register row,
// its datasets' rows and their register entries stay, and so does the other datasource.
TEST_P(UpdateTest, DeletingADatasourceKeepsItsRowAndItsDatasets) {
    auto& cat = *catalogue;
    const int datasetRows =
        cat.store.Count("Select Count(1) From " + cat.TableOf(cat.alpha) + " Where KyMtnDs = 0");
    const Rows registerBefore = WholeRegister();
    // Without rows to begin with, the zero expected after the deletion would prove nothing.
    ASSERT_GT(OwnRowsOf(cat.alpha), 0);

    EXPECT_EQ(cat.db.DeleteMetaData(&cat.alpha), 1);
    EXPECT_EQ(DsColumn(cat.alpha, "KyMtState"), "0");
    EXPECT_EQ(OwnRowsOf(cat.alpha), 0);
    EXPECT_EQ(
        cat.store.Count("Select Count(1) From " + cat.TableOf(cat.alpha) + " Where KyMtnDs = 0"),
        datasetRows);
    EXPECT_EQ(WholeRegister(), registerBefore);
    EXPECT_GT(OwnRowsOf(cat.beta), 0);
    EXPECT_EQ(DsColumn(cat.beta, "KyMtState"), "1");

    // Again: a deletion of nothing, still a success.
    EXPECT_EQ(cat.db.DeleteMetaData(&cat.alpha), 1);
    // Never registered: refused after the count, nothing run beyond it.
    zrtest::StatementLog& log = cat.Trace();
    // Unlike the repeated deletion above, which finds a register row and returns 1, a datasource
    // that has none gives 0.
    EXPECT_EQ(cat.db.DeleteMetaData(&cat.stranger), 0);
    EXPECT_EQ(log.CountStartingWith("Update"), 0);
    EXPECT_EQ(log.CountStartingWith("Delete"), 0);
}

TEST_P(UpdateTest, ADeletedDatasourceIsStoredAgainByItsNextImport) {
    auto& cat = *catalogue;
    const Rows registerBefore = WholeRegister();
    // Read before the deletion, to show that the later import takes up the same register row.
    const std::string identity = DsColumn(cat.alpha, "KyMtConnectName");
    ASSERT_EQ(cat.db.DeleteMetaData(&cat.alpha), 1);

    // Same connection, another description and document.
    ZrDataSource again(cat.alpha.GetConnectionInfo(), "A new description");
    // The import goes through a new object with the same connection; the checks read through
    // alpha, whose table it must have reused.
    cat.ImportSource(again, querytest::Document("<title>Alpha reborn</title>"));
    EXPECT_EQ(DsColumn(cat.alpha, "KyMtState"), "1");
    // The row comes back to state 1 with its old description; the new one passed above is not
    // taken over.
    EXPECT_EQ(DsColumn(cat.alpha, "KyMtDsDescriber"), "Oracle");
    EXPECT_EQ(DsColumn(cat.alpha, "KyMtConnectName"), identity);
    // Exactly one title: nothing of the earlier document is left beside the new one.
    EXPECT_EQ(Values(cat.alpha, "title"), std::vector<std::string>{"Alpha reborn"});
    EXPECT_EQ(WholeRegister(), registerBefore);
    // The items of a dataset survive both the deletion of its datasource and the new import.
    EXPECT_EQ(Values(cat.alpha, "title", "rivers"), std::vector<std::string>{"Rivers water"});
}

TEST_P(UpdateTest, DeletingADatasetTouchesNoOtherDataset) {
    auto& cat = *catalogue;
    struct Case {
        ZrDataSource* source;
        const char* deleted;
        const char* sibling;  // its name fits the deleted one's name as a pattern
    };
    // Read as a LIKE pattern, a_1 also matches ab1, because the underscore stands for any one
    // character. Names must therefore be compared literally, or the sibling would be deleted too.
    const std::vector<Case> cases = {
        {&cat.alpha, "a_1", "ab1"},
        {&cat.beta, kHostileName, kDecoyName},
    };
    for (const Case& c : cases) {
        const int siblingRows = RowsOf(*c.source, c.sibling);
        const Rows siblingRegister = RegisterRow(*c.source, c.sibling);
        // The datasource's own rows lie in the same table as the deleted ones, so they are watched
        // as well.
        const int ownRows = OwnRowsOf(*c.source);
        ASSERT_GT(RowsOf(*c.source, c.deleted), 0);
        zrtest::StatementLog& log = cat.Trace();
        EXPECT_EQ(cat.db.DeleteMetaData(&cat.Dataset(c.deleted)), 1) << c.deleted;
        querytest::ExpectAllSucceeded(log);
        EXPECT_TRUE(RegisterRow(*c.source, c.deleted).empty()) << c.deleted;
        EXPECT_EQ(RowsOf(*c.source, c.deleted), 0) << c.deleted;
        EXPECT_EQ(RowsOf(*c.source, c.sibling), siblingRows) << c.deleted;
        EXPECT_EQ(RegisterRow(*c.source, c.sibling), siblingRegister) << c.deleted;
        EXPECT_EQ(OwnRowsOf(*c.source), ownRows) << c.deleted;
    }
}

TEST_P(UpdateTest, ADeletedDatasetIsRegisteredAnewByItsNextImport) {
    auto& cat = *catalogue;
    ASSERT_EQ(cat.db.DeleteMetaData(&cat.Dataset(kHostileName)), 1);
    // Type and record count are given values that the checks below look for: 99 in the register
    // row, and 8 through the query by type.
    const querytest::DatasetEntry changed = {
        kHostileName, 8, TAVO::TavoRect2D(-1, 9, 9, -1), 99, "Hostile again", "fresh"};
    cat.ImportDataset(cat.beta, changed);
    const Rows row = RegisterRow(cat.beta, kHostileName);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][1], "99");
    EXPECT_EQ(Values(cat.beta, "title", kHostileName), std::vector<std::string>{"Hostile again"});
    EXPECT_EQ(Values(cat.beta, "title", kDecoyName), std::vector<std::string>{"Decoy"});

    // Asking for type 8 within beta must list the dataset once and nothing else, so the new
    // registration is visible to queries and not just present in the table.
    ZrMtQueryDtDef def;
    def.queryType = ZRK::ZrMtDtQuery::kType;
    def.dtType = 8;
    def.connection = cat.beta.GetConnectionInfo();
    EXPECT_EQ(Names(cat.db.MetaDataQueryDt(def)), std::vector<std::string>{kHostileName});
}

TEST_P(UpdateTest, UpdateMetaDataChangesOneItemOfOneOwner) {
    auto& cat = *catalogue;
    TavoDsConnection alpha = cat.alpha.GetConnectionInfo();
    TavoDsConnection beta = cat.beta.GetConnectionInfo();
    // Mixes characters special to SQL literals and patterns with a two-byte UTF-8 letter. The
    // literal is split because the e after \x9f would otherwise be read as one more hex digit.
    const std::string awkward =
        "O'Hara 100% [x]_ Stra\xc3\x9f"
        "e";
    struct Case {
        TavoDsConnection* connection;
        const char* item;
        const char* dataset;
        std::string value;
    };
    // The last two items would match real ones if taken as patterns: titl_ fits title and % fits
    // anything. Taken literally they match no row, which still counts as success and changes
    // nothing.
    const std::vector<Case> cases = {
        {&alpha, "theme", "", "own theme"},    {&alpha, "theme", "rivers", "flood"},
        {&alpha, "title", "", "both titles"},  // every occurrence of the item
        {&alpha, "theme", "a_1", "only a_1"},  {&beta, "theme", kHostileName, awkward},
        {&alpha, "titl_", "", "no such item"}, {&alpha, "%", "roads", "no such item"},
    };
    // Owner (datasource "" or dataset) of every theme and title row to watch.
    struct Watched {
        ZrDataSource* source;
        const char* item;
        const char* dataset;
    };
    // The same item names recur under several owners and in both datasources, so an update that
    // reaches too far shows up in one of these lists.
    const std::vector<Watched> watched = {
        {&cat.alpha, "theme", ""},        {&cat.alpha, "theme", "rivers"},
        {&cat.alpha, "theme", "a_1"},     {&cat.alpha, "theme", "ab1"},
        {&cat.alpha, "theme", "roads"},   {&cat.alpha, "title", ""},
        {&cat.alpha, "title", "roads"},   {&cat.beta, "theme", kHostileName},
        {&cat.beta, "theme", kDecoyName}, {&cat.beta, "theme", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> before;
        // Read anew for each case, because the cases run on the same catalogue and earlier ones
        // have already changed values.
        for (const Watched& w : watched) before.push_back(Values(*w.source, w.item, w.dataset));
        TavoString item(c.item);
        TavoString value(c.value.c_str());
        zrtest::StatementLog& log = cat.Trace();
        EXPECT_EQ(cat.db.UpdateMetaData(*c.connection, item, value, c.dataset), 1) << c.item;
        querytest::ExpectAllSucceeded(log);
        ZrDataSource& source = c.connection == &alpha ? cat.alpha : cat.beta;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const Watched& w = watched[i];
            // Datasource, item and dataset must all agree for a change to be expected. For titl_
            // no entry qualifies, so all lists must stay the same.
            const bool target = w.source == &source && std::string(w.item) == c.item &&
                                std::string(w.dataset) == c.dataset;
            std::vector<std::string> expected = before[i];
            // Replaces the values but keeps their number, so rows that are lost or added also fail
            // the comparison.
            if (target)
                for (auto& v : expected) v = c.value;
            EXPECT_EQ(Values(*w.source, w.item, w.dataset), expected)
                << c.item << "/" << c.dataset << " -> " << w.item << "/" << w.dataset;
        }
    }
    // Confirms that alpha really holds two titles, so that the case for repeated items was put to
    // the test.
    EXPECT_EQ(Values(cat.alpha, "title"), (std::vector<std::string>{"both titles", "both titles"}));
}

// Texts that are too long are shortened and the call succeeds: 300 characters become 128 for an
// item value and 256 for a description. Dataset names differ: one that is too long is refused,
// since a cut name would be another name.
TEST_P(UpdateTest, UpdatedTextsAreCutToTheirColumn) {
    auto& cat = *catalogue;
    TavoDsConnection alpha = cat.alpha.GetConnectionInfo();
    TavoString item("theme");
    TavoString value(std::string(300, 'v'));
    EXPECT_EQ(cat.db.UpdateMetaData(alpha, item, value, ""), 1);
    EXPECT_EQ(Values(cat.alpha, "theme"), std::vector<std::string>{std::string(128, 'v')});

    ZrDsMetaData record;
    record.dsDescriber = std::string(300, 'd');
    EXPECT_EQ(cat.db.UpdateMetaInfo(alpha, record), 1);
    EXPECT_EQ(DsColumn(cat.alpha, "KyMtDsDescriber"), std::string(256, 'd'));
}

TEST_P(UpdateTest, UpdateMetaInfoRewritesOneDescriber) {
    auto& cat = *catalogue;
    TavoDsConnection beta = cat.beta.GetConnectionInfo();
    ZrDsMetaData record;
    record.dsDescriber =
        "It's 100% [new]_ Stra\xc3\x9f"
        "e";
    // These two fields are filled with values that must not reach the row: the type stays 16 and
    // the connect name stays the datasource's identity.
    record.connectName = "ignored";
    record.dsType = 99;
    EXPECT_EQ(cat.db.UpdateMetaInfo(beta, record), 1);
    EXPECT_EQ(DsColumn(cat.beta, "KyMtDsDescriber"), record.dsDescriber.Str());
    EXPECT_EQ(DsColumn(cat.beta, "KyMtDsType"), "16");
    EXPECT_EQ(DsColumn(cat.beta, "KyMtConnectName"), cat.IdentityOf(cat.beta));
    EXPECT_EQ(DsColumn(cat.alpha, "KyMtDsDescriber"), "Oracle");
}

TEST_P(UpdateTest, UpdateMetaInfoRewritesOneRegisterRow) {
    auto& cat = *catalogue;
    TavoDsConnection alpha = cat.alpha.GetConnectionInfo();
    TavoString rivers("rivers");
    ZrDtMetaData record;  // no name: the row keeps its own
    record.recordCount = 42;
    // 0.5 and -1.25 are exact in binary, so the values read back can be compared with == below.
    // The right bound is smaller than the left one here, and both are stored as given.
    record.boundLeft = 0.5;
    record.boundRight = -1.25;
    record.boundTop = 300000;
    record.boundBottom = 7;
    const Rows before = WholeRegister();
    zrtest::StatementLog& log = cat.Trace();
    EXPECT_EQ(cat.db.UpdateMetaInfo(alpha, rivers, record), 1);
    ASSERT_EQ(log.CountStartingWith("Update KyMtRegister"), 1);
    for (const auto& statement : log.Statements()) {
        if (statement.rfind("Update KyMtRegister", 0) == 0) {
            // The bound is written with sixteen decimals, so 0.5 appears as 0.5000000000000000.
            // This looks at the statement text itself, as the value read back would not show how
            // it was written.
            EXPECT_NE(statement.find("0.5000000000000000"), std::string::npos) << statement;
        }
    }

    const Rows row = RegisterRow(cat.alpha, "rivers");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][1], "42");
    EXPECT_EQ(std::stod(row[0][2]), 0.5);
    EXPECT_EQ(std::stod(row[0][3]), -1.25);
    EXPECT_EQ(std::stod(row[0][4]), 300000);
    EXPECT_EQ(std::stod(row[0][5]), 7);
    // Every other row stays as it was.
    Rows after = WholeRegister();
    ASSERT_EQ(after.size(), before.size());
    int changed = 0;
    // Each comparison adds 0 or 1. The names are unchanged, so both snapshots sort alike and equal
    // indexes mean the same dataset.
    for (std::size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
    EXPECT_EQ(changed, 1);
}

// A rename has to move the register row and the document rows together; if one stayed behind, the
// dataset would lose its items. The quotes in the new name check that it is written as a literal.
TEST_P(UpdateTest, RenamingADatasetTakesItsRowsAlong) {
    auto& cat = *catalogue;
    TavoDsConnection beta = cat.beta.GetConnectionInfo();
    TavoString hostile(kHostileName);
    ZrDtMetaData record;
    record.dataName = "renamed 'one'";
    record.recordCount = 5;
    const int rows = RowsOf(cat.beta, kHostileName);
    const Rows decoy = RegisterRow(cat.beta, kDecoyName);
    const int decoyRows = RowsOf(cat.beta, kDecoyName);

    EXPECT_EQ(cat.db.UpdateMetaInfo(beta, hostile, record), 1) << cat.db.GetLastError().Cstr();
    EXPECT_TRUE(RegisterRow(cat.beta, kHostileName).empty());
    ASSERT_EQ(RegisterRow(cat.beta, "renamed 'one'").size(), 1u);
    EXPECT_EQ(RowsOf(cat.beta, "renamed 'one'"), rows);
    EXPECT_EQ(RowsOf(cat.beta, kHostileName), 0);
    EXPECT_EQ(RegisterRow(cat.beta, kDecoyName), decoy);
    EXPECT_EQ(RowsOf(cat.beta, kDecoyName), decoyRows);

    // The renamed dataset is whole under its new name.
    TavoArray<ZrDtMetaData> listed;
    // Read through the database object this time, to show that its own listing brings the register
    // row and the items together under the new name.
    ASSERT_EQ(cat.db.MetaDataQueryDtAll(beta, listed), 1);
    int found = 0;
    for (ZrDtMetaData& dataset : listed) {
        if (dataset.dataName.Str() != "renamed 'one'") continue;
        ++found;
        TavoString title("title");
        EXPECT_STREQ(dataset.GetItemValue(title).Cstr(), "Hostile");
    }
    // Found once: neither missing nor listed twice.
    EXPECT_EQ(found, 1);
}

TEST_P(UpdateTest, RenamesThatWouldLoseTheDatasetAreRefused) {
    auto& cat = *catalogue;
    TavoDsConnection alpha = cat.alpha.GetConnectionInfo();
    TavoString rivers("rivers");
    const Rows before = WholeRegister();
    const int riverRows = RowsOf(cat.alpha, "rivers");
    const int roadRows = RowsOf(cat.alpha, "roads");

    ZrDtMetaData onto;
    onto.dataName = "roads";  // another dataset's name
    // Accepting this would leave two datasets under one name, with their rows no longer
    // distinguishable.
    EXPECT_EQ(cat.db.UpdateMetaInfo(alpha, rivers, onto), 0);
    ZrDtMetaData tooLong;
    tooLong.dataName = std::string(65, 'x');
    EXPECT_EQ(cat.db.UpdateMetaInfo(alpha, rivers, tooLong), 0);
    // Checked before the accepted renames below, while the refused ones must still have left
    // everything in place.
    EXPECT_EQ(WholeRegister(), before);
    EXPECT_EQ(RowsOf(cat.alpha, "rivers"), riverRows);
    EXPECT_EQ(RowsOf(cat.alpha, "roads"), roadRows);

    // A change of letter case is no clash with the dataset itself, and a name
    // that fills the column is kept whole.
    ZrDtMetaData upper;
    upper.dataName = "RIVERS";
    EXPECT_EQ(cat.db.UpdateMetaInfo(alpha, rivers, upper), 1) << cat.db.GetLastError().Cstr();
    EXPECT_EQ(RowsOf(cat.alpha, "RIVERS"), riverRows);
    // The dataset is now addressed by the name the previous rename gave it.
    TavoString upperName("RIVERS");
    ZrDtMetaData full;
    // Exactly 64 characters are accepted, whereas 65 were refused above, which pins the limit from
    // both sides.
    full.dataName = std::string(64, 'x');
    EXPECT_EQ(cat.db.UpdateMetaInfo(alpha, upperName, full), 1) << cat.db.GetLastError().Cstr();
    EXPECT_EQ(RegisterRow(cat.alpha, std::string(64, 'x')).size(), 1u);
    // The number of document rows is the same as at the start, after two renames in a row.
    EXPECT_EQ(RowsOf(cat.alpha, std::string(64, 'x')), riverRows);
}

// Runs each of the tests above once for each dialect that StoreDialects returns, with DialectName
// supplying the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Dialects, UpdateTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         querytest::DialectName);

}  // namespace
