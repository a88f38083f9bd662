/*
 * Times the import and export of generated documents through the library, and after a run compares
 * the stored rows and the exported XML with the document they came from. RunExchange makes one
 * document per size, MeasureRun puts it through the library several times and collects seconds,
 * and ReportSize turns the medians into figures per element. On native SQLite the same rows also
 * go through SQLite's C API, and those times are the yardstick. The run through ODBC takes them
 * from the shared references, so the native run has to come first and with the same sizes. On
 * PostgreSQL the yardstick is the time of a trivial round trip.
 */
#include "ExchangeBench.h"

#include <pugixml.hpp>

#include <cstdio>
#include <functional>

#include "BenchClock.h"
#include "SqliteLimit.h"
#include "ZrMetaDatabase.h"

namespace zrbench {

namespace {

// The three limits appear again as text in the target strings of ReportSize ("<= 1.5", ">= 2", "<=
// 2"); a new value here has to be written there too. The middle one is a lower bound, the other
// two are upper bounds.
constexpr double kImportLimitRatio = 1.5;
constexpr double kElementsPerRoundTrip = 2.0;
constexpr double kExportSelectRatio = 2.0;

// Small documents finish quickly and scatter more, so they run more often: 1,000 elements run 7
// times, 1,001 run 5 times, 10,001 run 3 times. The counts are odd, which gives the median one
// middle value.
int RunsFor(std::size_t elements) { return elements <= 1000 ? 7 : elements <= 10000 ? 5 : 3; }

// childName is left out here and in SameRow, because ReadRows does not fill it.
std::string Describe(const Row& row) {
    return "KyRID " + std::to_string(row.rid) + " '" + row.name + "' parent '" + row.parentName +
           "' level " + std::to_string(row.level) + " no " + std::to_string(row.itemNo) +
           " attribs '" + row.attribNames + "'='" + row.attribValues + "' value '" + row.value +
           "' data '" + row.dataName + "' nDs " + std::to_string(row.dsFlag);
}

bool SameRow(const Row& a, const Row& b) {
    return a.rid == b.rid && a.dataName == b.dataName && a.parentName == b.parentName &&
           a.name == b.name && a.attribNames == b.attribNames && a.attribValues == b.attribValues &&
           a.level == b.level && a.itemNo == b.itemNo && a.dsFlag == b.dsFlag && a.value == b.value;
}

// Empty when the stored rows are exactly the rows the walk must write.
std::string CompareRows(const std::vector<Row>& expected, const std::vector<Row>& stored) {
    // Equal sizes are what makes indexing stored with expected's index valid below.
    if (expected.size() != stored.size())
        return "stored " + std::to_string(stored.size()) + " rows, expected " +
               std::to_string(expected.size());
    // Rows are matched by position, which works because ReadRows returns them in KyRID order. The
    // first difference ends the comparison, and its number counts from 1.
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (!SameRow(expected[i], stored[i]))
            return "row " + std::to_string(i + 1) + ": stored " + Describe(stored[i]) +
                   "; expected " + Describe(expected[i]);
    return {};
}

// Empty when the exported document is the document: every element in order
// with its name, whole text and attributes (names, values, order).
std::string CompareExport(const Document& doc, const TAVO::TavoString& text) {
    // pugixml's default options drop text nodes made of whitespace alone, so indentation between
    // exported elements does not count as element text.
    pugi::xml_document parsed;
    const pugi::xml_parse_result result = parsed.load_buffer(text.Cstr(), text.Str().size());
    if (!result) return std::string("export is not well-formed: ") + result.description();
    std::size_t index = 0;
    std::string problem;
    // Walks in document order: an element is compared first, then its children, then its next
    // sibling. index is shared by all levels of the recursion, so it numbers elements as the
    // document does. A std::function is needed because the lambda calls itself by name.
    std::function<void(pugi::xml_node)> visit = [&](pugi::xml_node node) {
        for (; node && problem.empty(); node = node.next_sibling()) {
            // The XML declaration, comments and text nodes take no index.
            if (node.type() != pugi::node_element) continue;
            // Has to precede At(), since an export with surplus elements would otherwise index
            // past the document's end.
            if (index >= doc.Size()) {
                problem = "export holds more elements than the document";
                return;
            }
            // index is raised here, so the messages below count from 1: the root is element 1.
            const Element& element = doc.At(index++);
            // Collected in export order, so the vector comparison below also fails when the same
            // attributes come in another order.
            std::vector<std::pair<std::string, std::string>> attributes;
            for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
                attributes.emplace_back(a.name(), a.value());
            if (element.name != node.name() || element.text != node.child_value())
                problem = "element " + std::to_string(index) + ": exported '" + node.name() +
                          "' text '" + node.child_value() + "', expected '" + element.name +
                          "' text '" + element.text + "'";
            else if (element.attributes != attributes)
                problem = "element " + std::to_string(index) + " '" + element.name +
                          "': attributes differ";
            // When a problem was just found this call returns at once, since the loop condition
            // tests problem first; the outer levels stop the same way.
            visit(node.first_child());
        }
    };
    visit(parsed.first_child());
    // Surplus elements were caught during the walk, so what is left for this test is an export
    // that ends too early.
    if (problem.empty() && index != doc.Size())
        problem = "export holds " + std::to_string(index) + " elements, expected " +
                  std::to_string(doc.Size());
    return problem;
}

// Seconds, one entry per run. MeasureRun fills limit and select on native SQLite alone; for the
// ODBC way ReportSize copies them in, and on PostgreSQL they stay empty.
struct SizeFigures {
    std::vector<double> import, limit, exportTime, select;
};

// The database name carries size and run, as in "import-1000-0", so repeated runs of the same
// document describe different connections and do not import over each other.
ZRK::ZrDataSource MakeSource(std::size_t elements, int run) {
    TAVO::TavoDsConnection record;
    record.engineType = ZRK::ZrMtEngine::kSqlServer;
    record.driver = "SQL Server";
    record.server = "gis-bench-01";
    record.database = ("import-" + std::to_string(elements) + "-" + std::to_string(run)).c_str();
    record.user = "bench";
    return ZRK::ZrDataSource(record, "Benchmark catalogue");
}

// One run: import, check what was stored, export, check what came back. The checks read the store
// through the inspection connection or the C API and lie outside the timed stretches.
void MeasureRun(BenchStore& store, ZRK::ZrMetaDatabase& db, const std::string& docPath,
                const Document& doc, const std::vector<Row>& expected,
                const std::string& limitDb, int run,
                SizeFigures& figures, Report& report) {
    const std::size_t elements = expected.size();
    const std::string label = std::string(store.KindName()) + " " + Grouped(elements) +
                              " elements, run " + std::to_string(run + 1);
    // Source and path are built before the stopwatch starts, so their cost stays out of the import
    // time.
    ZRK::ZrDataSource source = MakeSource(elements, run);
    TAVO::TavoString path(docPath.c_str());

    const Stopwatch importWatch;
    const unsigned char imported = db.ImportMetaData(&source, path);
    figures.import.push_back(importWatch.Seconds());
    report.Check("import " + label, imported == 1, db.GetLastError().Cstr());

    // The library picks the table name itself, so it is looked up by the identity of the
    // connection just imported.
    const std::string table = store.TableOf(IdentityOf(source.GetConnectionInfo()));
    std::string error;
    const std::vector<Row> stored = store.ReadRows(table, error);
    // A read error takes precedence in the message over the comparison, which would then be
    // judging incomplete rows.
    report.Check("rows of " + label, error.empty() && CompareRows(expected, stored).empty(),
                 error.empty() ? CompareRows(expected, stored) : error);
    // An empty text must arrive as the empty text, not as NULL.
    report.Check("no NULL texts, " + label,
                 store.Count("Select Count(1) From " + table +
                             " Where KyMtDataName Is Null Or KyMtParentName Is Null Or "
                             "KyMtChildName Is Null Or KyMtName Is Null Or KyMtAttriButeName Is "
                             "Null Or KyMtAttriButeValue Is Null Or KyMtValueStr Is Null") == 0);
    report.Check("register row active, " + label,
                 store.Count("Select Count(1) From KyMtDSRegister Where KyMtTableName = '" + table +
                             "' And KyMtState = 1") == 1);

    // Export reads the rows the import above has just stored, so the two timings of a run concern
    // the same table.
    const Stopwatch exportWatch;
    const TAVO::TavoString exported = db.ExportMetaData(&source);
    figures.exportTime.push_back(exportWatch.Seconds());
    const std::string exportProblem = CompareExport(doc, exported);
    report.Check("export round trip, " + label, exportProblem.empty(), exportProblem);

    // The C API's figures once per run and size, from the native way's run.
    if (store.Kind() != StoreKind::Sqlite || store.ThroughOdbc()) return;
    // Opens the library's own table by file path, so the select covers exactly the rows that were
    // just exported.
    const LimitResult select = SelectThroughCApi(store.SqlitePath(), table);
    figures.select.push_back(select.seconds);
    report.Check("plain select, " + label,
                 select.error.empty() && select.rows == static_cast<long long>(elements),
                 select.error);

    // The tables of all sizes and runs share one database file, so the name needs both numbers to
    // stay unique.
    const std::string limitTable = "KyMetaData_limit_" + std::to_string(elements) + "_" +
                                   std::to_string(run);
    TAVO::TavoString limitName(limitTable.c_str());
    // The table definition comes from the library, for engine type 16 like the store's record, so
    // the C API fills the kind of table the import fills.
    const LimitResult limit = InsertThroughCApi(
        limitDb, ZRK::ZrMtSql().GetMetaDataTableSql(16, limitName).Cstr(), limitTable, expected);
    figures.limit.push_back(limit.seconds);
    report.Check("C API insert, " + label,
                 limit.error.empty() && limit.rows == static_cast<long long>(elements), limit.error);
}

// figures is taken by value because the ODBC branch replaces its limit and select, and the
// caller's copy should stay as measured.
void ReportSize(const BenchStore& store, std::size_t elements, SizeFigures figures,
                double roundTrip, SqliteReferences* references, Report& report) {
    if (store.Kind() == StoreKind::Sqlite && references) {
        if (store.ThroughOdbc()) {
            // Indexing the map for a size without native figures would create an empty vector,
            // leaving the medians below nothing to work on.
            figures.limit = references->limit[elements];
            figures.select = references->select[elements];
        } else {
            references->limit[elements] = figures.limit;
            references->select[elements] = figures.select;
        }
    }
    // Seconds per document become microseconds per element: a median of 0.02 s for 1,000 elements
    // gives 20.
    const double perElement = Median(figures.import) / elements * 1e6;
    const std::string what = Grouped(static_cast<long long>(elements)) + " elements (" +
                             std::to_string(figures.import.size()) + " runs)";
    const std::string group = std::string("import ") + store.KindName();
    Line import = Measured(group, what, perElement, "us/element");
    // The targets are the native way's; the ODBC way's figures stand beside
    // them for comparison.
    const bool targeted = !store.ThroughOdbc();
    // The ratio turns round between the stores. On SQLite 30 us against a C API time of 20 us
    // gives 1.5, and lower is better. On PostgreSQL a round trip of 100 us against 40 us per
    // element gives 2.5 elements per round trip, and higher is better.
    if (store.Kind() == StoreKind::Sqlite) {
        import.reference = Median(figures.limit) / elements * 1e6;
        import.referenceWhat = "us/element C API";
        import.ratio = perElement / import.reference;
        import.ratioWhat = "x the limit";
        if (targeted) {
            import.target = "<= 1.5";
            import.verdict = AtMost(import.ratio, kImportLimitRatio);
        }
    } else {
        import.reference = roundTrip * 1e6;
        import.referenceWhat = "us per round trip";
        import.ratio = import.reference / perElement;
        import.ratioWhat = "elements per round trip";
        import.target = ">= 2";
        import.verdict = AtLeast(import.ratio, kElementsPerRoundTrip);
    }
    report.Add(import);

    const double exportPerElement = Median(figures.exportTime) / elements * 1e6;
    Line exported = Measured(std::string("export ") + store.KindName(), what, exportPerElement, "us/element");
    // PostgreSQL has no plain select timed here, so its export line carries the bare figure
    // without ratio or verdict.
    if (store.Kind() == StoreKind::Sqlite) {
        exported.reference = Median(figures.select) / elements * 1e6;
        exported.referenceWhat = "us/element plain select";
        exported.ratio = exportPerElement / exported.reference;
        exported.ratioWhat = "x the plain select";
        if (targeted) {
            exported.target = "<= 2";
            exported.verdict = AtMost(exported.ratio, kExportSelectRatio);
        }
    }
    report.Add(exported);
}

}  // namespace

void RunExchange(BenchStore& store, const ExchangeOptions& options, Report& report) {
    ZRK::ZrMetaDatabase db;
    report.Check(std::string("create store on ") + store.KindName(),
                 db.CreateMtDataBase(store.Record()) == 1, db.GetLastError().Cstr());
    // The failed check is already in the report, and without an open store the measurements would
    // have nothing to run on.
    if (!db.IsOpen()) return;

    double roundTrip = 0.0;
    if (store.Kind() == StoreKind::Postgres) {
        // Measured once, before the imports, and used for all sizes; on SQLite the value stays 0
        // and ReportSize does not read it.
        roundTrip = store.TrivialStatementSeconds(2000);
        report.Check("loopback round trip answers", roundTrip > 0.0);
    }
    const std::string limitDb = options.workDir + "/c-api-limit.db";
    for (std::size_t elements : options.sizes) {
        const Document doc = MakeIsoDocument(elements, static_cast<unsigned>(elements));
        const std::vector<Row> expected = ExpectedRows(doc);
        const std::string docPath = options.workDir + "/iso-" + std::to_string(elements) + ".xml";
        // Also confirms the generator's element count, because the per-element figures divide by
        // the requested number.
        report.Check("write document of " + Grouped(elements) + " elements",
                     WriteFile(docPath, doc.ToXml()) && doc.Size() == elements);
        SizeFigures figures;
        for (int run = 0; run < RunsFor(elements); ++run)
            MeasureRun(store, db, docPath, doc, expected, limitDb, run, figures, report);
        ReportSize(store, elements, figures, roundTrip, options.references, report);
    }
    if (store.Kind() == StoreKind::Postgres)
        report.Add(Measured("round trip postgres", "Select 1 through the access layer", roundTrip * 1e6,
                    "us"));
    // Waits until the last size, since every native run adds a table to this file. The other two
    // names are SQLite's side files for write-ahead logging; removing one that does not exist
    // merely fails, and the result is ignored.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((limitDb + suffix).c_str());
}

}  // namespace zrbench
