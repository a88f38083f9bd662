// The indexes the library keeps on the registers and on the metadata tables
// that hold many datasets: they serve the operations on one object, a store
// without them (another program's, an older one) answers exactly the same,
// opening it for writing gives the registers theirs, and the next import into
// a table of many datasets gives the table its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "QueryCatalogue.h"
#include "ZrMtAddedSchema.h"
#include "ZrMtSql.h"

namespace {

// The statement with each parameter standing as a text no row holds (a name
// compared with a text column): neither PostgreSQL nor the SQLite3 ODBC
// driver explains a statement whose parameters are unbound.
std::string Explainable(std::string statement) {
    for (std::size_t at = statement.find('?'); at != std::string::npos; at = statement.find('?', at + 3))
        statement.replace(at, 1, "'?'");
    return statement;
}

using querytest::Catalogue;
using TAVO::TavoArray;
using TAVO::TavoRect2D;
using TAVO::TavoString;
using ZRK::ZrDtMetaData;
using ZRK::ZrMtQueryDtDef;

// Datasets that take alpha past the number of datasets at which a metadata
// table gets its indexes.
const std::vector<querytest::DatasetEntry>& Fillers() {
    static const std::vector<querytest::DatasetEntry> entries = {
        {"fillera", 4, TavoRect2D(500, 600, 700, 550), 3, "Filler", "filler"},
        {"fillerb", 4, TavoRect2D(500, 600, 700, 550), 4, "Filler", "filler"},
        {"fillerc", 4, TavoRect2D(500, 600, 700, 550), 5, "Filler", "filler"},
        {"fillerd", 4, TavoRect2D(500, 600, 700, 550), 6, "Filler", "filler"},
        {"fillere", 4, TavoRect2D(500, 600, 700, 550), 7, "Filler", "filler"},
        {"fillerf", 4, TavoRect2D(500, 600, 700, 550), 8, "Filler", "filler"},
    };
    return entries;
}

class IndexTest : public querytest::CatalogueTest {
protected:
    Catalogue& c() { return *catalogue; }

    int DatasetsOf(ZRK::ZrDataSource& source) {
        return c().store.Count("Select Count(1) From KyMtRegister Where KyMtTableName = '" +
                               c().TableOf(source) + "'");
    }

    // Imports fillers into alpha until it holds `datasets` datasets.
    void GrowAlpha(int datasets) {
        for (int held = DatasetsOf(c().alpha); held < datasets; ++held) {
            ASSERT_LT(fillersUsed, Fillers().size());
            c().ImportDataset(c().alpha, Fillers()[fillersUsed++]);
        }
    }
    size_t fillersUsed = 0;

    // The register indexes. The unique indexes serve exact matches on
    // PostgreSQL; SQLite's compare without regard to case and have their own.
    std::vector<std::string> RegisterIndexNames() {
        std::vector<std::string> names = {"KyMtDsRegisterTable", "KyMtRegisterDataset",
                                          "KyMtRegisterByCount", "KyMtRegisterByType"};
        if (!c().store.IsPostgres())
            for (const char* name :
                 {"KyMtDSRegisterByTable", "KyMtRegisterByTable", "KyMtRegisterByDataset"})
                names.push_back(name);
        return names;
    }

    static std::vector<std::string> TableIndexNames(const std::string& table) {
        return {table + "_Dt", table + "_Ds"};
    }

    std::vector<std::string> IndexNames() {
        std::vector<std::string> names = RegisterIndexNames();
        for (ZRK::ZrDataSource* source : {&c().alpha, &c().beta})
            for (const std::string& name : TableIndexNames(c().TableOf(*source)))
                names.push_back(name);
        return names;
    }

    // What the library keeps beside the registers for the bounds and
    // describer queries: on SQLite two virtual tables, each with three
    // triggers; on PostgreSQL two indexes.
    static std::vector<std::string> RegisterStructureNames() {
        if (zrtest::CurrentStoreKind() == zrtest::StoreKind::Postgres)
            return {"kymtregisterbounds", "kymtdsdescribertext"};
        return {"KyMtRegisterBounds",        "KyMtRegisterBoundsAdd",   "KyMtRegisterBoundsChange",
                "KyMtRegisterBoundsRemove",  "KyMtDsDescriberText",     "KyMtDsDescriberTextAdd",
                "KyMtDsDescriberTextChange", "KyMtDsDescriberTextRemove"};
    }
    static int RegisterStructures() { return static_cast<int>(RegisterStructureNames().size()); }

    int RegisterStructuresPresent() {
        zrtest::TestStore& store = c().store;
        int present = 0;
        for (const std::string& name : RegisterStructureNames())
            present += store.Count(
                store.IsPostgres()
                    ? "Select Count(1) From pg_indexes Where schemaname = current_schema() And "
                      "indexname = '" + name + "'"
                    : "Select Count(1) From sqlite_master Where name = '" + name + "'");
        return present;
    }

    void DropRegisterStructures() {
        zrtest::TestStore& store = c().store;
        const std::vector<std::string> tables = {"KyMtRegisterBounds", "KyMtDsDescriberText"};
        for (const std::string& name : RegisterStructureNames()) {
            if (store.IsPostgres())
                store.Exec("Drop Index " + name);
            else if (std::find(tables.begin(), tables.end(), name) == tables.end())
                store.Exec("Drop Trigger " + name);
        }
        if (!store.IsPostgres())
            for (const std::string& table : tables) store.Exec("Drop Table " + table);
        ASSERT_EQ(0, RegisterStructuresPresent());
    }

    // The register queries' answers (answers(true) also checks each against
    // its case) with the register structures, without them (the plain
    // comparisons alone), with a row written meanwhile by writeLate, and
    // after opening again, which makes and fills the structures anew.
    void ExpectSameAnswersWithoutRegisterStructures(
        const std::function<std::string(bool)>& answers, const std::function<void()>& writeLate,
        const std::string& lateName) {
        ASSERT_EQ(RegisterStructures(), RegisterStructuresPresent());
        answers(true);

        // Without the structures the comparisons alone answer, and a row
        // written meanwhile is found all the same once they are made again.
        DropRegisterStructures();
        answers(true);
        writeLate();
        const std::string plain = answers(false);
        EXPECT_NE(std::string::npos, plain.find(lateName)) << plain;

        c().db.CloseMtDataBase();
        ASSERT_EQ(1, c().db.OpenMtDataBase(c().store.Record())) << c().db.GetLastError().Cstr();
        ASSERT_EQ(RegisterStructures(), RegisterStructuresPresent());
        EXPECT_EQ(plain, answers(false));
    }

    int Present(const std::vector<std::string>& names) {
        int present = 0;
        for (const std::string& name : names) {
            const std::string statement =
                c().store.IsPostgres()
                    ? "Select Count(1) From pg_indexes Where schemaname = current_schema() And "
                      "indexname = Lower('" + name + "')"
                    : "Select Count(1) From sqlite_master Where type = 'index' And name = '" +
                          name + "'";
            present += c().store.Count(statement);
        }
        return present;
    }

    int TableIndexesOf(ZRK::ZrDataSource& source) {
        return Present(TableIndexNames(c().TableOf(source)));
    }

    void DropIndexes() {
        for (const std::string& name : IndexNames())
            if (Present({name})) c().store.Exec("Drop Index " + name);
        ASSERT_EQ(0, Present(IndexNames()));
        DropRegisterStructures();
    }

    // The records, in their order or (unordered: the query's statement sets
    // none, and the store may answer in the order of the index it reads) sorted.
    static void Describe(std::ostream& out, const TavoArray<ZrDtMetaData>& records,
                         bool unordered = false) {
        std::vector<std::string> described;
        for (const ZrDtMetaData& r : records) {
            std::ostringstream one;
            one << " [" << r.dataName.Cstr() << ' ' << r.dtType << ' ' << r.recordCount << ' '
                << r.boundLeft << ' ' << r.boundTop << ' ' << r.boundRight << ' ' << r.boundBottom
                << ' ' << r.tableName.Cstr() << ']';
            described.push_back(one.str());
        }
        if (unordered) std::sort(described.begin(), described.end());
        for (const std::string& record : described) out << record;
        out << '\n';
    }

    // The store's plan of the statement, in lower case.
    std::string Plan(const std::string& statement) {
        zrtest::TestStore& store = c().store;
        const std::string explained = Explainable(statement);
        std::string plan;
        if (store.IsPostgres()) {
            for (const auto& row : store.Rows("Explain " + explained, 1)) plan += row[0] + "\n";
        } else {
            for (const auto& row : store.Rows("Explain Query Plan " + explained, 4))
                plan += row[3] + "\n";
        }
        for (char& ch : plan) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return plan;
    }

    // Adds count register rows to the table's datasource, as another program
    // would (no metadata rows): type 0, no records, an extent far from the
    // catalogue's; then lets the store gather its statistics.
    void FillRegister(const std::string& table, int count) {
        zrtest::TestStore& store = c().store;
        const std::string numbers =
            store.IsPostgres()
                ? "Select n From generate_series(1, " + std::to_string(count) + ") n"
                : "With Recursive s(n) As (Select 1 Union All Select n + 1 From s Where n < " +
                      std::to_string(count) + ") Select n From s";
        store.Exec("Insert Into KyMtRegister(KyMtDtType,KyMtTableName,KyMtDtName,KyRecordCount,"
                   "KyLeft,KyRight,KyTop,KyBottom,KyMtState) Select 0,'" + table +
                   "','filler-' || n,0,5000 + n,5001 + n,5001,5000,1 From (" + numbers + ") f");
        store.Exec("Analyze KyMtRegister");
    }

    // Adds count datasource register rows, as another program would, whose
    // describers ("filler 1", ...) none of the cases look for.
    void FillDsRegister(int count) {
        zrtest::TestStore& store = c().store;
        const std::string numbers =
            store.IsPostgres()
                ? "Select n From generate_series(1, " + std::to_string(count) + ") n"
                : "With Recursive s(n) As (Select 1 Union All Select n + 1 From s Where n < " +
                      std::to_string(count) + ") Select n From s";
        store.Exec("Insert Into KyMtDSRegister(KyMtDsID,KyMtTableName,KyMtDsType,KyMtConnectName,"
                   "KyMtDsDescriber,KyMtState) Select 10000 + n,'KyMetaData_' || (10000 + n),14,"
                   "'filler-' || n,'filler ' || n,1 From (" + numbers + ") f");
        store.Exec("Analyze KyMtDSRegister");
    }

    ZrMtQueryDtDef Def(int type, ZRK::ZrDataSource& source) {
        ZrMtQueryDtDef def;
        def.queryType = type;
        def.connection = source.GetConnectionInfo();
        return def;
    }

    // What the store answers to every read that one of the indexes serves.
    std::string Answers() {
        std::ostringstream out;
        ZRK::ZrMetaDatabase& db = c().db;
        out << db.ExportMetaData(&c().alpha).Cstr() << '\n' << db.ExportMetaData(&c().beta).Cstr();
        for (auto& entry : c().datasets) {
            out << entry.first << ": " << db.ExportMetaData(entry.second.get()).Cstr() << '\n';
        }
        const struct {
            ZRK::ZrDataSource* source;
            const char* name;
            const char* value;
            const char* condition;
        } labels[] = {{&c().alpha, "theme", "water", ""},  // rivers twice, a_1 once
                      {&c().alpha, "title", "one", "KyRecordCount > 100"},
                      {&c().beta, "theme", "quote's", ""},
                      {&c().beta, "title", "nothing like it", ""}};
        for (const auto& label : labels) {
            ZrMtQueryDtDef def = Def(0, *label.source);
            def.labelName = label.name;
            def.labelValue = label.value;
            def.condition = label.condition;
            TavoArray<ZrDtMetaData> found = db.MetaDataQueryDt(def);
            out << "label " << label.value << ' ' << db.LastOperationFailed();
            Describe(out, found);
            for (ZrDtMetaData& record : found) {
                TavoString item = "title";
                out << "  title " << record.GetItemValue(item).Cstr() << '\n';
            }
        }
        ZrMtQueryDtDef count = Def(2, c().alpha);
        count.condition = "Between 5 And 150";  // not in count order
        Describe(out, db.MetaDataQueryDt(count));
        ZrMtQueryDtDef type = Def(3, c().beta);
        type.dtType = 5;
        Describe(out, db.MetaDataQueryDt(type));
        ZrMtQueryDtDef bounds = Def(1, c().alpha);
        bounds.bounds = TavoRect2D(16, 20, 30, 0);
        Describe(out, db.MetaDataQueryDt(bounds), true);
        return out.str();
    }
};

TEST_P(IndexTest, StoreWithoutTheIndexesAnswersTheSameAndGetsThemBack) {
    // A table of a few datasets has none of its own; the one that grows past
    // that number gets them at the import that takes it there.
    const int few = ZRK::mt::kFewDatasets;
    GrowAlpha(few);
    EXPECT_EQ(0, TableIndexesOf(c().alpha));
    EXPECT_EQ(0, TableIndexesOf(c().beta));
    GrowAlpha(few + 1);
    EXPECT_EQ(2, TableIndexesOf(c().alpha));
    EXPECT_EQ(0, TableIndexesOf(c().beta));
    const int registerIndexes = static_cast<int>(RegisterIndexNames().size());
    ASSERT_EQ(registerIndexes, Present(RegisterIndexNames()));
    ASSERT_EQ(RegisterStructures(), RegisterStructuresPresent());
    const std::string indexed = Answers();
    EXPECT_NE(std::string::npos, indexed.find("rivers")) << indexed;

    DropIndexes();
    EXPECT_EQ(indexed, Answers());

    // Opened for reading, nothing is made.
    ZRK::ZrMetaDatabase reader;
    ASSERT_EQ(1, reader.OpenMtDataBaseForReading(c().store.Record()));
    reader.CloseMtDataBase();
    EXPECT_EQ(0, Present(IndexNames()));
    EXPECT_EQ(0, RegisterStructuresPresent());

    // Opened for writing, the registers get theirs; no metadata table is visited.
    c().db.CloseMtDataBase();
    ASSERT_EQ(1, c().db.OpenMtDataBase(c().store.Record())) << c().db.GetLastError().Cstr();
    EXPECT_EQ(registerIndexes, Present(RegisterIndexNames()));
    EXPECT_EQ(RegisterStructures(), RegisterStructuresPresent());
    EXPECT_EQ(0, TableIndexesOf(c().alpha));
    EXPECT_EQ(indexed, Answers());

    // The next import into the large table gives it its indexes again.
    GrowAlpha(few + 2);
    EXPECT_EQ(2, TableIndexesOf(c().alpha));
    EXPECT_EQ(0, TableIndexesOf(c().beta));

    // Beta grows past the number through another program's register rows:
    // the library's next import into it gives it its indexes.
    for (int i = 0; i < few; ++i)
        c().store.Exec("Insert Into KyMtRegister(KyMtDtType,KyMtTableName,KyMtDtName,"
                       "KyRecordCount,KyLeft,KyRight,KyTop,KyBottom,KyMtState) Values(1,'" +
                       c().TableOf(c().beta) + "','other" + std::to_string(i) +
                       "',1,0,1,1,0,1)");
    EXPECT_EQ(0, TableIndexesOf(c().beta));
    c().ImportDataset(c().beta, Fillers().back());
    EXPECT_EQ(2, TableIndexesOf(c().beta));
}

// In a table of many datasets, a dataset's or the datasource's rows are found
// through the indexes, never by reading a whole metadata table or register:
// the plans of the statements the single-object operations run say so.
TEST_P(IndexTest, SingleObjectOperationsOnALargeTableReadNoWholeTable) {
    GrowAlpha(ZRK::mt::kFewDatasets + 1);
    ASSERT_EQ(2, TableIndexesOf(c().alpha));
    zrtest::TestStore& store = c().store;
    ZRK::ZrMetaDatabase& db = c().db;
    zrtest::StatementLog& log = c().Trace();

    ZRK::ZrDataset& rivers = c().Dataset("rivers");
    db.ExportMetaData(&rivers);
    db.ExportMetaData(&c().alpha);
    TAVO::TavoDsConnection alpha = c().alpha.GetConnectionInfo();
    TavoString item = "title";
    TavoString value = "Rivers renamed";
    TavoString riversName = "rivers";
    EXPECT_EQ(1, db.UpdateMetaData(alpha, item, value, riversName)) << db.GetLastError().Cstr();
    EXPECT_EQ(1, db.UpdateMetaData(alpha, item, value, TavoString()));
    ZrDtMetaData record;
    record.recordCount = 7;
    EXPECT_EQ(1, db.UpdateMetaInfo(alpha, riversName, record)) << db.GetLastError().Cstr();
    ZrMtQueryDtDef label = Def(0, c().alpha);
    label.labelName = "theme";
    label.labelValue = "water";
    TavoArray<ZrDtMetaData> found = db.MetaDataQueryDt(label);
    ASSERT_FALSE(found.IsEmpty());
    for (ZrDtMetaData& r : found) {
        EXPECT_EQ("Rivers renamed", std::string(r.GetItemValue(item).Cstr())) << r.dataName.Cstr();
        break;
    }
    EXPECT_EQ(1, db.DeleteMetaData(&c().Dataset("roads")));
    c().ImportDataset(c().alpha, querytest::AlphaDatasets()[0]);
    EXPECT_EQ(1, db.DeleteMetaData(&c().alpha));
    // Datasources the library never registered are looked for by their
    // identity text, five-part and server alone.
    c().TableOf(c().stranger);
    ZRK::ZrDataSource folder(querytest::Connection(14, "/srv/never", "", "", ""), "never");
    c().TableOf(folder);
    const auto ran = [&](const std::string& text) {
        for (const std::string& statement : log.Statements())
            if (statement.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(ran("KyMtConnectName Like"));
    EXPECT_TRUE(ran("KyMtConnectName = '/srv/never'"));

    if (store.IsPostgres()) store.Exec("Set enable_seqscan = off");
    int checked = 0;
    for (const std::string& statement : log.Statements()) {
        const auto holds = [&](const char* text) {
            return statement.find(text) != std::string::npos;
        };
        // Left out: inserts, index statements and the catalogue probes before
        // them, the largest number in use, the kept texts read alone, the imports under
        // way (a handful of rows at most), the probes of the schema (SQLite's
        // pragmas, PostgreSQL's to_regclass) and counts that stop after a few.
        if (statement.rfind("Insert", 0) == 0 || statement.rfind("Select Max", 0) == 0 ||
            statement.rfind("Create", 0) == 0 || holds("pg_indexes") ||
            holds("From KyMtExactContent") || holds("KyMtImportClaim") || holds("pragma_") || holds("to_regclass") || holds(" Limit "))
            continue;
        if (!holds("KyMetaData_") && !holds("KyMtRegister") && !holds("KyMtDSRegister") &&
            !holds("KyMtDsRegister"))
            continue;
        const std::string explained = Explainable(statement);
        std::string plan;
        if (store.IsPostgres()) {
            for (const auto& row : store.Rows("Explain " + explained, 1)) plan += row[0] + "\n";
        } else {
            for (const auto& row : store.Rows("Explain Query Plan " + explained, 4))
                plan += row[3] + "\n";
        }
        std::string lowered = plan;
        for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        ++checked;
        if (holds("KyMtValueStr Like")) {
            // A label statement reads the datasource's items whole (no index
            // serves a text found anywhere inside an item); the one that
            // pairs them with their register rows does so through the index.
            if (holds(" Join ")) {
                EXPECT_NE(std::string::npos, lowered.find(store.IsPostgres() ? "kymtregisterdataset"
                                                                             : "kymtregisterbydataset"))
                    << statement << "\n" << plan;
            }
            continue;
        }
        // SQLite reads the whole of the own rows' index, which holds only them.
        std::istringstream lines(lowered);
        for (std::string line; std::getline(lines, line);) {
            const bool whole = line.find(store.IsPostgres() ? "seq scan" : "scan ") !=
                               std::string::npos;
            const bool ownRows = line.find("_ds") != std::string::npos;
            EXPECT_TRUE(!whole || ownRows) << statement << "\n" << plan;
        }
    }
    EXPECT_LE(15, checked);
}

// Register rows written by another program, at the edges a 32-bit float or
// a box comparison could get wrong: each bounds query finds exactly what the
// four comparisons alone find, with the extents' structure kept by its
// triggers, without it, and with it made again (and filled) on opening.
TEST_P(IndexTest, BoundsQueriesFindWhatTheComparisonsFindAlsoAtTheEdges) {
    zrtest::TestStore& store = c().store;
    const std::string table = c().TableOf(c().alpha);
    const auto insert = [&](const std::string& name, const std::string& left,
                            const std::string& right, const std::string& top,
                            const std::string& bottom) {
        store.Exec("Insert Into KyMtRegister(KyMtDtType,KyMtTableName,KyMtDtName,KyRecordCount,"
                   "KyLeft,KyRight,KyTop,KyBottom,KyMtState) Values(1,'" + table + "','" + name +
                   "',1," + left + "," + right + "," + top + "," + bottom + ",1)");
    };
    // left, right, top, bottom
    insert("edge-tenth", "0.1", "0.30000000000000004", "0.7", "0.1");
    insert("edge-huge", "-1e300", "1e300", "1e300", "-1e300");
    insert("edge-beyond", "1e300", "2e300", "2e300", "1e300");
    insert("edge-tiny", "-1e-300", "1e-300", "1e-300", "-1e-300");
    insert("edge-inverted", "5", "3", "5", "3");
    insert("edge-moved", "50", "60", "60", "50");
    insert("edge-gone", "-1", "1", "1", "-1");
    // SQLite keeps a text that is no number as text, ranked above every number.
    const bool text = !store.IsPostgres();
    if (text) insert("edge-text", "1", "'far'", "'far'", "1");
    store.Exec("Update KyMtRegister Set KyLeft = 0.1, KyRight = 0.30000000000000004, KyTop = 0.7, "
               "KyBottom = 0.1 Where KyMtDtName = 'edge-moved'");
    store.Exec("Delete From KyMtRegister Where KyMtDtName = 'edge-gone'");

    const struct {
        int type;  // 1 contains, 4 intersects
        TavoRect2D bounds;  // left, top, right, bottom
        std::string found;  // the edge rows among the records, sorted
    } cases[] = {
        {1, TavoRect2D(0.1, 0.7, 0.30000000000000004, 0.1), "edge-huge edge-moved edge-tenth"},
        {1, TavoRect2D(0.1, 0.7, 0.30000000000000009, 0.1), "edge-huge"},
        {1, TavoRect2D(1.5e300, 1.6e300, 1.6e300, 1.5e300), text ? "edge-beyond edge-text" : "edge-beyond"},
        {1, TavoRect2D(0, 0, 0, 0), "edge-huge edge-tiny"},
        {1, TavoRect2D(6, 4, 2, 4), text ? "edge-huge edge-inverted edge-text" : "edge-huge edge-inverted"},
        {4, TavoRect2D(0.30000000000000004, 0.9, 0.5, 0.7), "edge-huge edge-moved edge-tenth"},
        {4, TavoRect2D(0.30000000000000009, 0.9, 0.5, 0.7), "edge-huge"},
        {4, TavoRect2D(-0.5, 0.1, 0.1, -0.5), "edge-huge edge-moved edge-tenth edge-tiny"},
        {4, TavoRect2D(2e300, 3e300, 3e300, 2e300), text ? "edge-beyond edge-text" : "edge-beyond"},
    };
    // The edge rows each case finds; checked against the table's while the
    // store holds just those.
    const auto answers = [&](bool check) {
        std::ostringstream out;
        for (const auto& one : cases) {
            ZrMtQueryDtDef def = Def(one.type, c().alpha);
            def.bounds = one.bounds;
            std::vector<std::string> names;
            for (const ZrDtMetaData& r : c().db.MetaDataQueryDt(def))
                if (std::string(r.dataName.Cstr()).rfind("edge-", 0) == 0)
                    names.push_back(r.dataName.Cstr());
            std::sort(names.begin(), names.end());
            std::string found;
            for (const std::string& name : names) found += (found.empty() ? "" : " ") + name;
            if (check) {
                EXPECT_EQ(one.found, found) << one.type << ' ' << one.bounds.left << ' '
                                            << one.bounds.top << ' ' << one.bounds.right << ' '
                                            << one.bounds.bottom;
            }
            out << found << '\n';
        }
        return out.str();
    };
    ExpectSameAnswersWithoutRegisterStructures(
        answers, [&] { insert("edge-late", "-2", "2", "2", "-2"); }, "edge-late");
}

// Datasource register rows written by another program, with texts where a
// trigram index and a Like part ways (letter case beyond ASCII, wildcards and
// quotes in the text, runs shorter than three characters): each describer
// query finds exactly what the Like alone finds, with the index kept by its
// triggers, without it, and with it made again (and filled) on opening.
TEST_P(IndexTest, DescriberQueriesFindWhatTheLikeFindsAlsoAtTheEdges) {
    zrtest::TestStore& store = c().store;
    int id = 900;
    const auto insert = [&](const std::string& describer) {  // as an SQL literal
        ++id;
        store.Exec("Insert Into KyMtDSRegister(KyMtDsID,KyMtTableName,KyMtDsType,"
                   "KyMtConnectName,KyMtDsDescriber,KyMtState) Values(" + std::to_string(id) +
                   ",'KyMetaData_" + std::to_string(id) + "',14,'direct-" + std::to_string(id) +
                   "'," + describer + ",1)");
    };
    insert("'Stra\xC3\x9F" "e \xC3\x96lkarte'");  // 901
    insert("'ORACLE mirror'");                    // 902
    insert("'100% [draft]_x'");                   // 903
    insert("'ab'");                               // 904
    insert("NULL");                               // 905
    insert("'quote''s \"double\" text'");         // 906
    insert("'renamed later'");                    // 907
    insert("'deleted later'");                    // 908
    store.Exec("Update KyMtDSRegister Set KyMtDsDescriber = 'Oracle renamed' Where "
               "KyMtDsDescriber = 'renamed later'");
    store.Exec("Delete From KyMtDSRegister Where KyMtDsDescriber = 'deleted later'");

    const std::string alpha = c().IdentityOf(c().alpha);
    const std::string beta = c().IdentityOf(c().beta);
    const bool folds = querytest::LikeIsCaseInsensitive();
    using Names = std::vector<std::string>;
    const struct {
        const char* text;
        bool literal;
        Names found;  // in register order
    } cases[] = {
        {"\xC3\x96lk", true, {"direct-901"}},
        {"\xC3\xB6lk", true, {}},  // the trigram index folds it, the Like does not
        {"100% [draft]", true, {"direct-903"}},
        {"100% [draft]", false, {}},  // a pattern fits the whole describer
        {"100%draft]__", false, {"direct-903"}},
        {"Ora%", false,
         folds ? Names{alpha, beta, "direct-902", "direct-907"} : Names{alpha, beta, "direct-907"}},
        {"%ar_hive", false, {beta}},
        {"ab", true, {"direct-904"}},  // too short for the index
        {"%b", false, {"direct-904"}},
        {"\"double\"", true, {"direct-906"}},
        {"quote's", true, {"direct-906"}},
        {"MIRROR", true, folds ? Names{"direct-902"} : Names{}},
    };
    const auto answers = [&](bool check) {
        std::ostringstream out;
        for (const auto& one : cases) {
            ZRK::ZrMtQueryDsDef def;
            def.queryType = ZRK::ZrMtDsQuery::kDescriber;
            def.dsDescriber = one.text;
            def.literalText = one.literal ? 1 : 0;
            Names names;
            for (const ZRK::ZrDsMetaData& r : c().db.MetaDataQueryDs(def))
                names.push_back(r.connectName.Cstr());
            EXPECT_FALSE(c().db.LastOperationFailed()) << c().db.GetLastError().Cstr();
            if (check) {
                EXPECT_EQ(one.found, names) << one.text << (one.literal ? " (literal)" : "");
            }
            for (const std::string& name : names) out << name << ' ';
            out << '\n';
        }
        return out.str();
    };
    ExpectSameAnswersWithoutRegisterStructures(
        answers, [&] { insert("'Oracle late'"); }, "direct-909");  // 909
}

// The register queries that select a few of many rows read them through the
// structure made for them: the plan of each statement that returns their rows
// names it.
TEST_P(IndexTest, RegisterQueriesReadTheirIndexes) {
    ZRK::ZrMetaDatabase& db = c().db;
    const auto datasets = [&](int type, const std::function<void(ZrMtQueryDtDef&)>& set) {
        return [&db, this, type, set] {
            ZrMtQueryDtDef def = Def(type, c().alpha);
            set(def);
            return db.MetaDataQueryDt(def).GetSize();
        };
    };
    const auto describer = [&db](const char* text, bool literal) {
        return [&db, text, literal] {
            ZRK::ZrMtQueryDsDef def;
            def.queryType = ZRK::ZrMtDsQuery::kDescriber;
            def.dsDescriber = text;
            def.literalText = literal ? 1 : 0;
            return db.MetaDataQueryDs(def).GetSize();
        };
    };
    // Within filler-500 alone.
    const TavoRect2D fillerBox(5500.2, 5000.8, 5500.4, 5000.2);
    const bool postgres = c().store.IsPostgres();
    // SQLite's R-tree and trigram index are tables of their own, PostgreSQL's
    // GiST and GIN indexes are indexes.
    const char* bounds =
        postgres ? "index scan on kymtregisterbounds" : "scan kymtregisterbounds virtual table";
    const char* describers =
        postgres ? "index scan on kymtdsdescribertext" : "scan kymtdsdescribertext virtual table";
    const struct {
        const char* what;
        std::function<int()> run;  // the number of records
        const char* rowsStatement;  // how the statement that returns the rows begins
        const char* index;
    } cases[] = {
        {"record count", datasets(2, [](ZrMtQueryDtDef& d) { d.condition = "> 150"; }),
         "Select KyMtDtName,KyMtDtType", "kymtregisterbycount"},
        {"type", datasets(3, [](ZrMtQueryDtDef& d) { d.dtType = 3; }),
         "Select KyMtDtName,KyRecordCount", "kymtregisterbytype"},
        {"contains", datasets(1, [&](ZrMtQueryDtDef& d) { d.bounds = fillerBox; }),
         "Select KyMtTableName,KyMtDtName", bounds},
        {"intersects", datasets(4, [&](ZrMtQueryDtDef& d) { d.bounds = fillerBox; }),
         "Select KyMtTableName,KyMtDtName", bounds},
        {"describer text", describer("archive", true), "Select KyMtDsType", describers},
        {"describer pattern", describer("Oracle arch%", false), "Select KyMtDsType", describers},
    };
    // Enough rows that no store reads them all when it can help it, none of
    // which the cases match, and the statistics that tell the store so.
    FillRegister(c().TableOf(c().alpha), 2000);
    FillDsRegister(2000);
    // PostgreSQL still reads 2,000 rows whole rather than through a trigram
    // index: whether its indexes can serve the statements is what is asked.
    if (postgres) c().store.Exec("Set enable_seqscan = off");
    for (const auto& one : cases) {
        SCOPED_TRACE(one.what);
        zrtest::StatementLog& log = c().Trace();
        EXPECT_EQ(1, one.run()) << db.GetLastError().Cstr();
        int checked = 0;
        for (const std::string& statement : log.Statements()) {
            if (statement.rfind(one.rowsStatement, 0) != 0) continue;
            ++checked;
            EXPECT_NE(std::string::npos, Plan(statement).find(one.index))
                << statement << "\n" << Plan(statement);
        }
        EXPECT_EQ(1, checked);
    }
}

// A datasource of many datasets gets a text index of its items; the label
// queries take their candidates from it and answer exactly as from the whole
// table: with it, without it, for rows another program wrote, and for a table
// another program made again under the same name.
class TextIndexTest : public IndexTest {
protected:
    static constexpr int kDatasets = 70;  // above the size that gets the index

    // Themes that test what the trigrams could get wrong against Like: case,
    // wildcards and their runs, a quote, a non-ASCII letter, the escape
    // character, and a text longer than its row holds whose match lies past
    // the cut.
    static std::string Theme(int i) {
        static const char* const themes[] = {
            "Water basin", "WATERWAYS of the north", "100% sure_thing [draft]", "quote's own",
            "Stra\xc3\x9f" "e Nord", "bang! and [brackets]", "plain"};
        if (i % 9 == 8)
            return std::string(150, 'x') + " needle past the cut " + std::to_string(i);
        return themes[i % 7];
    }

    void SetUp() override {
        IndexTest::SetUp();
        for (int i = 0; i < kDatasets; ++i) {
            names.push_back("delta_" + std::to_string(i));
            themes.push_back(Theme(i));
        }
        for (int i = 0; i < kDatasets; ++i) {
            querytest::DatasetEntry entry{names[i].c_str(), 1 + i % 3,
                                          TavoRect2D(i, i + 10, i + 5, i), i * 10,
                                          "Delta title", themes[i].c_str()};
            c().ImportDataset(c().alpha, entry);
        }
        table = c().TableOf(c().alpha);
    }

    bool TextIndexPresent() {
        return c().store.Count(
                   c().store.IsPostgres()
                       ? "Select Count(1) From pg_indexes Where schemaname = current_schema() And "
                         "indexname = Lower('" + table + "_Tx')"
                       : "Select Count(1) From sqlite_master Where name = '" + table + "_Tx'") == 1;
    }

    void DropTextIndex() {
        if (c().store.IsPostgres()) {
            c().store.Exec("Drop Index " + table + "_Tx");
        } else {
            c().store.Exec("Drop Table " + table + "_Tx");
            c().store.Exec("Drop Index " + table + "_TxGuard");
        }
        ASSERT_FALSE(TextIndexPresent());
    }

    struct Label {
        const char* name;
        const char* value;
        int literal;
        const char* condition;
    };

    // Every label query of the cases, by datasource and through every one.
    std::string LabelAnswers() {
        static const Label labels[] = {
            {"theme", "water", 0, ""},            // case folded on SQLite only
            {"theme", "WATERWAYS", 0, ""},
            {"the%", "basin", 0, "KyRecordCount > 200"},
            {"theme", "100% sure", 1, ""},        // literal: % stands for itself
            {"theme", "100%sure", 0, ""},         // pattern: % any run
            {"theme", "sure_thing", 1, ""},
            {"theme", "sur__thi", 0, ""},
            {"theme", "quote's", 0, ""},
            {"theme", "stra\xc3\x9f" "e", 0, ""},
            {"theme", "STRASSE", 0, ""},
            {"theme", "bang! and [b", 1, ""},
            {"theme", "needle past", 0, ""},      // only in the kept whole text
            {"theme", "xxx needle", 1, ""},
            {"theme", "le pa", 0, ""},
            {"theme", "ai", 0, ""},               // no run of three: read whole
            {"theme", "%", 0, ""},
            {"theme", "zebra", 0, ""},            // written by another program
            {"theme", "nowhere at all", 0, ""},
        };
        std::ostringstream out;
        for (const Label& label : labels) {
            for (int type : {0, 5}) {
                ZrMtQueryDtDef def = Def(type, c().alpha);
                def.labelName = label.name;
                def.labelValue = label.value;
                def.literalText = label.literal;
                def.condition = label.condition;
                TavoArray<ZrDtMetaData> found = c().db.MetaDataQueryDt(def);
                out << type << ' ' << label.value << ' ' << static_cast<int>(c().db.LastOperationFailed()) << ' '
                    << found.GetSize();
                Describe(out, found);
            }
        }
        return out.str();
    }

    std::vector<std::string> names;
    std::vector<std::string> themes;
    std::string table;
};

TEST_P(TextIndexTest, LabelQueriesAnswerAsWithoutTheIndex) {
    ASSERT_TRUE(TextIndexPresent());
    const std::string indexed = LabelAnswers();
    // Spot checks that the cases find what they are about.
    EXPECT_NE(std::string::npos, indexed.find("0 needle past 0 7 ")) << indexed;
    EXPECT_NE(std::string::npos, indexed.find("0 100% sure 0 9 ")) << indexed;
    EXPECT_NE(std::string::npos, indexed.find("0 zebra 0 0\n")) << indexed;
    DropTextIndex();
    EXPECT_EQ(indexed, LabelAnswers());
}

TEST_P(TextIndexTest, RowsAnotherProgramWritesAreFound) {
    zrtest::TestStore& store = c().store;
    const std::string next =
        std::to_string(store.Count("Select Max(KyRID) From " + table) + 1);
    store.Exec("Insert Into " + table + "(KyRID,KyMtDataName,KyMtName,KyMtValueStr,KyMtnDs) "
               "Values(" + next + ",'delta_3','theme','a zebra crossing',0)");
    store.Exec("Update " + table + " Set KyMtValueStr = 'zebra herd' Where KyMtDataName = "
               "'delta_5' And KyMtName = 'theme'");
    store.Exec("Delete From " + table + " Where KyMtDataName = 'delta_0' And KyMtName = 'theme'");
    const std::string indexed = LabelAnswers();
    EXPECT_NE(std::string::npos, indexed.find("0 zebra 0 2 [delta_5 ")) << indexed;
    EXPECT_NE(std::string::npos, indexed.find("[delta_3 ")) << indexed;
    EXPECT_EQ(std::string::npos, indexed.find("0 water 0 20 [rivers 2 100 15 25 40 -5 KyMetaData_1] [a_1 1 200 10 20 30 0 KyMetaData_1] [delta_0 ")) << indexed;
    DropTextIndex();
    EXPECT_EQ(indexed, LabelAnswers());
}

// The table dropped and made again by another program loses its triggers;
// its old index is never used, and the next import gives it a new one.
TEST_P(TextIndexTest, TableMadeAgainIsNotSearchedThroughTheOldIndex) {
    zrtest::TestStore& store = c().store;
    const std::string old = table + "_old";
    store.Exec("Alter Table " + table + " Rename To " + old);
    if (store.IsPostgres()) {
        store.Exec("Create Table " + table + " (Like " + old + " Including Defaults)");
        store.Exec("Alter Table " + table + " Add Primary Key (KyRID)");
    } else {
        ZRK::ZrMtSql sql;
        TavoString name = table.c_str();
        store.Exec(sql.GetMetaDataTableSql(16, name).Cstr());
    }
    store.Exec("Insert Into " + table + " Select * From " + old);
    store.Exec("Drop Table " + old);
    store.Exec("Update " + table + " Set KyMtValueStr = 'zebra herd' Where KyMtDataName = "
               "'delta_5' And KyMtName = 'theme'");
    const std::string before = LabelAnswers();
    EXPECT_NE(std::string::npos, before.find("0 zebra 0 1 [delta_5 ")) << before;

    // Opened for reading nothing is made; the next import makes the index again.
    ZRK::ZrMetaDatabase reader;
    ASSERT_EQ(1, reader.OpenMtDataBaseForReading(c().store.Record()));
    reader.CloseMtDataBase();
    EXPECT_FALSE(TextIndexPresent() && store.IsPostgres());
    querytest::DatasetEntry late{"delta_late", 1, TavoRect2D(0, 1, 1, 0), 1, "Late", "late zebra"};
    c().ImportDataset(c().alpha, late);
    EXPECT_TRUE(TextIndexPresent());
    const std::string after = LabelAnswers();
    EXPECT_NE(std::string::npos, after.find("0 zebra 0 2 [delta_5 ")) << after;
    DropTextIndex();
    EXPECT_EQ(after, LabelAnswers());
}

// The label statements read the candidates through the index.
TEST_P(TextIndexTest, LabelStatementsUseTheIndex) {
    zrtest::TestStore& store = c().store;
    zrtest::StatementLog& log = c().Trace();
    for (int type : {0, 5}) {
        ZrMtQueryDtDef def = Def(type, c().alpha);
        def.labelName = "theme";
        def.labelValue = "needle";
        EXPECT_FALSE(c().db.MetaDataQueryDt(def).IsEmpty()) << type;
    }
    if (store.IsPostgres()) store.Exec("Set enable_seqscan = off");
    int checked = 0;
    for (const std::string& statement : log.Statements()) {
        if (statement.find("KyMtValueStr Like") == std::string::npos) continue;
        // PostgreSQL's label query through every datasource reads each table
        // as before: its Like stands inside an Or with the kept texts.
        if (store.IsPostgres() && statement.find("Select Distinct") != std::string::npos) continue;
        const std::string explained = Explainable(statement);
        std::string plan;
        if (store.IsPostgres()) {
            for (const auto& row : store.Rows("Explain " + explained, 1)) plan += row[0] + "\n";
        } else {
            for (const auto& row : store.Rows("Explain Query Plan " + explained, 4))
                plan += row[3] + "\n";
        }
        std::string lowered = plan;
        for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string index = table + "_tx";
        for (char& ch : index) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(std::string::npos, lowered.find(index)) << statement << "\n" << plan;
        // The kept texts' keys are read by number, never all of a table's.
        EXPECT_EQ(std::string::npos, lowered.find("kymtkepttextkeyrow")) << statement << "\n" << plan;
        EXPECT_EQ(std::string::npos, lowered.find(store.IsPostgres() ? "seq scan on " + index.substr(0, index.size() - 3) : "scan " + index.substr(0, index.size() - 3) + "\n"))
            << statement << "\n" << plan;
        ++checked;
    }
    EXPECT_LE(store.IsPostgres() ? 2 : 3, checked);
}

// The datasource label query looks through the kept whole texts of the
// whole store once: with the index of the kept texts it reads only those
// that may hold the text, and finds what reading all of them finds, a match
// past the cut of a datasource's own row included.
TEST_P(TextIndexTest, DatasourceLabelQueryReadsKeptTextsThroughTheirIndex) {
    zrtest::TestStore& store = c().store;
    ZRK::ZrDataSource kept(querytest::Connection(16, "kept-host", "lake", "SQL Server", "kim"),
                           "Kept describer");
    c().ImportSource(kept, querytest::Document("<idinfo><theme>" + std::string(150, 'y') +
                                               " heron past the cut</theme></idinfo>"));
    const std::string keptName = c().IdentityOf(kept);
    const Label labels[] = {
        {"theme", "heron past", 0, ""},  // only in the kept whole text
        {"theme", "HERON", 0, ""},       // case folded on SQLite only
        {"the%", "past the c", 1, ""},
        {"theme", "ut", 0, ""},          // no run of three: every kept text
        {"theme", "needle past", 0, ""},  // kept texts of datasets, not datasources
        {"title", "Alpha", 0, ""},
    };
    const auto answers = [&] {
        std::ostringstream out;
        for (const Label& label : labels) {
            ZRK::ZrMtQueryDsDef def;
            def.queryType = ZRK::ZrMtDsQuery::kLabel;
            def.labelName = label.name;
            def.labelValue = label.value;
            def.literalText = label.literal;
            out << label.value << ':';
            for (const ZRK::ZrDsMetaData& r : c().db.MetaDataQueryDs(def))
                out << ' ' << r.connectName.Cstr();
            out << ' ' << static_cast<int>(c().db.LastOperationFailed()) << '\n';
        }
        return out.str();
    };
    zrtest::StatementLog& log = c().Trace();
    const std::string indexed = answers();
    EXPECT_NE(std::string::npos, indexed.find("heron past: " + keptName + " 0\n")) << indexed;
    EXPECT_NE(std::string::npos, indexed.find("needle past: 0\n")) << indexed;
    EXPECT_NE(std::string::npos,
              indexed.find(std::string("HERON:") +
                           (querytest::LikeIsCaseInsensitive() ? " " + keptName : "") + " 0\n"))
        << indexed;

    if (!store.IsPostgres()) {
        int checked = 0;
        for (const std::string& statement : log.Statements()) {
            if (statement.find("From KyMtExactContent Where KyMtText Like") == std::string::npos ||
                statement.find("Match") == std::string::npos)
                continue;
            std::string plan;
            for (const auto& row : store.Rows("Explain Query Plan " + statement, 4))
                plan += row[3] + "\n";
            EXPECT_NE(std::string::npos, plan.find("KyMtKeptText")) << statement << "\n" << plan;
            EXPECT_EQ(std::string::npos, plan.find("SCAN KyMtExactContent")) << statement << "\n"
                                                                             << plan;
            ++checked;
        }
        EXPECT_LE(4, checked);  // the texts with a run of three
    }

    if (store.IsPostgres()) {
        store.Exec("Drop Index KyMtKeptText");
    } else {
        store.Exec("Drop Table KyMtKeptText");
        store.Exec("Drop Index KyMtKeptTextGuard");
    }
    EXPECT_EQ(indexed, answers());
}

INSTANTIATE_TEST_SUITE_P(Dialects, TextIndexTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         querytest::DialectName);

INSTANTIATE_TEST_SUITE_P(Dialects, IndexTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         querytest::DialectName);

}  // namespace
