// The indexes the library keeps on the registers and on the metadata tables
// that hold many datasets: they serve the operations on one object, a store
// without them (another program's, an older one) answers exactly the same,
// opening it for writing gives the registers theirs, and the next import into
// a table of many datasets gives the table its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "QueryCatalogue.h"
#include "ZrMtAddedSchema.h"

namespace {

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
        std::vector<std::string> names = {"KyMtDsRegisterTable", "KyMtRegisterDataset"};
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
        count.condition = "Between 50 And 150";
        Describe(out, db.MetaDataQueryDt(count), true);
        ZrMtQueryDtDef type = Def(3, c().beta);
        type.dtType = 5;
        Describe(out, db.MetaDataQueryDt(type), true);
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
    const std::string indexed = Answers();
    EXPECT_NE(std::string::npos, indexed.find("rivers")) << indexed;

    DropIndexes();
    EXPECT_EQ(indexed, Answers());

    // Opened for reading, nothing is made.
    ZRK::ZrMetaDatabase reader;
    ASSERT_EQ(1, reader.OpenMtDataBaseForReading(c().store.Record()));
    reader.CloseMtDataBase();
    EXPECT_EQ(0, Present(IndexNames()));

    // Opened for writing, the registers get theirs; no metadata table is visited.
    c().db.CloseMtDataBase();
    ASSERT_EQ(1, c().db.OpenMtDataBase(c().store.Record())) << c().db.GetLastError().Cstr();
    EXPECT_EQ(registerIndexes, Present(RegisterIndexNames()));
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

    if (store.IsPostgres()) store.Exec("Set enable_seqscan = off");
    int checked = 0;
    for (const std::string& statement : log.Statements()) {
        const auto holds = [&](const char* text) {
            return statement.find(text) != std::string::npos;
        };
        // Left out: inserts, index statements and the catalogue probes before
        // them, the largest number in use, the kept texts, the lookups of a
        // datasource by its identity (answered elsewhere), and the imports
        // under way (a handful of rows at most).
        if (statement.rfind("Insert", 0) == 0 || statement.rfind("Select Max", 0) == 0 ||
            statement.rfind("Create", 0) == 0 || holds("pg_indexes") ||
            holds("KyMtExactContent") || holds("KyMtConnectName Like") ||
            holds("KyMtImportClaim"))
            continue;
        if (!holds("KyMetaData_") && !holds("KyMtRegister") && !holds("KyMtDSRegister") &&
            !holds("KyMtDsRegister"))
            continue;
        std::string plan;
        if (store.IsPostgres()) {
            for (const auto& row : store.Rows("Explain " + statement, 1)) plan += row[0] + "\n";
        } else {
            for (const auto& row : store.Rows("Explain Query Plan " + statement, 4))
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

INSTANTIATE_TEST_SUITE_P(Dialects, IndexTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         querytest::DialectName);

}  // namespace
