/*
 * Answers the list command and the find group from the catalogue in a metadata store.
 * AddQueryCommands binds the options of each command to a Run function; these check what they can
 * before opening a Session for reading, so a usage error needs no store. Records come from
 * ListDatasources, ListDatasets or a query, and CheckSearch follows each query to tell no hits
 * from a failure. PrintDatasources and PrintDatasets then write a table or, with global.json, a
 * JSON document; FoundDataset carries the datasource identity that a dataset record is shown with.
 */
#include <climits>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <set>

#include <CLI/CLI.hpp>

#include "Catalog.h"
#include "Commands.h"
#include "Failure.h"
#include "Output.h"
#include "Session.h"

namespace zrmeta {

namespace {

// Joins a record to its datasource's identity. A search inside one datasource knows it beforehand;
// a bounds search works it out afterwards with SourceOf.
struct FoundDataset {
    std::string source;   // identity of its datasource; empty when it cannot be told
    ZRK::ZrDtMetaData record;
};

// A given source switches the command from listing datasources to listing that one's datasets.
struct ListOptions {
    SourceOptions source;
};

struct LabelOptions {
    std::string text;
    bool pattern = false;   // text is a LIKE pattern, not plain text
    // As a LIKE pattern, % matches every item name, so leaving --item out searches them all.
    std::string item = "%";
    // Becomes the condition of the dataset query; RunFindLabel refuses it when no datasource is
    // named, since that search is over datasources.
    std::string where;
    SourceOptions source;
};

// Shared by find bounds, records and type. value stays as typed until ParseBounds or
// RecordCountCondition reads it; the type code travels as an argument of its own.
struct SearchOptions {
    std::string value;
    SourceOptions source;
    bool intersects = false;  // bounds: extents that meet the rectangle, not contain it
};

struct DescriberOptions {
    std::string text;
    bool pattern = false;   // text is a LIKE pattern for the whole describer
};

// A registration whose document is not whole (its import did not finish,
// or a datasource's own document was deleted) is listed, marked so.
bool IsWhole(const ZRK::ZrMetaData& record) { return record.registerState != 0; }

// These words appear in the STATE column and as "state" in JSON, so a change reaches scripts that
// read them.
const char* StateName(const ZRK::ZrMetaData& record) {
    return IsWhole(record) ? "whole" : "unfinished";
}

// Decides whether a table needs a STATE column and the note under it. PrintDatasets has its own
// loop for this, as its records sit inside FoundDataset.
template <typename Records>
bool AnyUnfinished(const Records& records) {
    for (const auto& record : records)
        if (!IsWhole(record)) return true;
    return false;
}

// Called after a table only: in JSON output this line would break the document.
void PrintUnfinishedNote(bool datasources) {
    std::cout << "unfinished: its import did not finish" << (datasources ? " (or its own document "
                                                                           "was deleted)"
                                                                         : "")
              << "; it is not exported, searched or served: import it again\n";
}

Json DatasourceJson(const ZRK::ZrDsMetaData& record) {
    // nlohmann reads a braced list of pairs that start with a string as an object, and
    // ordered_json writes the keys in this order.
    return {{"identity", record.connectName.Str()},
            {"engine", record.dsType},
            {"describer", record.dsDescriber.Str()}};
}

Json DatasetJson(const FoundDataset& found) {
    const ZRK::ZrDtMetaData& record = found.record;
    return {{"source", NullIfEmpty(found.source)},
            {"name", record.dataName.Str()},
            {"type", record.dtType},
            {"records", record.recordCount},
            {"bounds",
             {{"left", record.boundLeft},
              {"top", record.boundTop},
              {"right", record.boundRight},
              {"bottom", record.boundBottom}}}};
}

// counts: the number of datasets of each datasource, or none where unknown.
void PrintDatasources(const GlobalOptions& global, const std::vector<ZRK::ZrDsMetaData>& records,
                      const std::vector<std::optional<std::size_t>>* counts) {
    // counts, when given, must be as long as records, as both are read with the same index. The
    // JSON branch comes before the empty check, so no hits give an empty array and not a sentence.
    if (global.json) {
        Json list = Json::array();
        for (std::size_t i = 0; i < records.size(); ++i) {
            Json item = DatasourceJson(records[i]);
            if (counts) {
                // An unknown count is null here and "?" in the table, which keeps it apart from 0.
                item["datasets"] = (*counts)[i] ? Json(*(*counts)[i]) : Json(nullptr);
                item["state"] = StateName(records[i]);
            }
            list.push_back(std::move(item));
        }
        PrintJson(std::cout, {{"datasources", list}});
        return;
    }
    if (records.empty()) {
        std::cout << (counts ? "No datasource is registered.\n" : "No datasource matches.\n");
        return;
    }
    const bool marked = AnyUnfinished(records);
    // Cells are matched to columns by position, and AddRow fills or cuts a row without complaint,
    // so the optional columns must be added under the same conditions and in the same order here
    // and in the row loop below.
    std::vector<Column> columns = {{"ENGINE", Align::Right}, {"IDENTITY", Align::Left}};
    if (counts) columns.push_back({"DATASETS", Align::Right});
    if (marked) columns.push_back({"STATE", Align::Left});
    columns.push_back({"DESCRIBER", Align::Left});
    Table table(columns);
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::vector<std::string> row = {std::to_string(records[i].dsType),
                                        records[i].connectName.Str()};
        if (counts) row.push_back((*counts)[i] ? std::to_string(*(*counts)[i]) : "?");
        if (marked) row.push_back(StateName(records[i]));
        row.push_back(records[i].dsDescriber.Str());
        table.AddRow(std::move(row));
    }
    table.Print(std::cout);
    if (marked) PrintUnfinishedNote(true);
}

// listing: the registered datasets, whole or not, each with its state; a
// search's hits are all whole.
void PrintDatasets(const GlobalOptions& global, const std::vector<FoundDataset>& found,
                   bool showSource, const std::string& none, bool listing = false) {
    if (global.json) {
        Json list = Json::array();
        for (const FoundDataset& item : found) {
            // The source is in the JSON whether or not showSource is set; that flag only affects
            // the table.
            Json entry = DatasetJson(item);
            if (listing) entry["state"] = StateName(item.record);
            list.push_back(std::move(entry));
        }
        PrintJson(std::cout, {{"datasets", list}});
        return;
    }
    if (found.empty()) {
        std::cout << none << '\n';
        return;
    }
    bool marked = false;
    for (const FoundDataset& item : found) marked = marked || !IsWhole(item.record);
    std::vector<Column> columns;
    if (showSource) columns.push_back({"SOURCE", Align::Left});
    for (const char* heading : {"NAME", "TYPE", "RECORDS", "LEFT", "TOP", "RIGHT", "BOTTOM"})
        columns.push_back({heading, std::string(heading) == "NAME" ? Align::Left : Align::Right});
    if (marked) columns.push_back({"STATE", Align::Left});
    Table table(columns);
    for (const FoundDataset& item : found) {
        const ZRK::ZrDtMetaData& record = item.record;
        std::vector<std::string> row;
        if (showSource) row.push_back(item.source.empty() ? "?" : item.source);
        // The braces make a list of std::string that lives until the loop is over; its order must
        // follow the headings above.
        for (const std::string& cell :
             {record.dataName.Str(), std::to_string(record.dtType), std::to_string(record.recordCount),
              FormatNumber(record.boundLeft), FormatNumber(record.boundTop),
              FormatNumber(record.boundRight), FormatNumber(record.boundBottom)})
            row.push_back(cell);
        if (marked) row.push_back(StateName(record));
        table.AddRow(std::move(row));
    }
    table.Print(std::cout);
    if (marked) PrintUnfinishedNote(false);
}

// Fits only records from a query limited to source, because each gets that identity unchecked.
std::vector<FoundDataset> Within(const Datasource& source, const TAVO::TavoArray<ZRK::ZrDtMetaData>& records) {
    std::vector<FoundDataset> found;
    for (const ZRK::ZrDtMetaData& record : records) found.push_back({source.identity, record});
    return found;
}

// An empty answer is also what a refused or failed search gives; the store
// object tells them apart.
void CheckSearch(Session& session, bool empty) {
    // Call it right after the query: it asks about the store's last operation, so another call in
    // between could change the answer. Hits end the check at once.
    if (!empty || !session.Store().LastOperationFailed()) return;
    throw OperationError("the search failed: " + session.Reason("the store gave no reason"));
}

void RunList(const GlobalOptions& global, const ListOptions& options) {
    // Checked ahead of the session, so wrong options are reported without connecting.
    if (options.source.IsGiven()) CheckSourceGiven(options.source);
    Session session(global);
    session.OpenForReading();
    if (options.source.IsGiven()) {
        const Datasource source = FindDatasource(session, options.source);
        std::vector<FoundDataset> found;
        for (const ZRK::ZrDtMetaData& record : ListDatasets(session, source))
            found.push_back({source.identity, record});
        // The final true asks for the state of each dataset, as a listing shows unfinished ones
        // too.
        PrintDatasets(global, found, false, Quoted(source.identity) + " has no registered datasets.",
                      true);
        return;
    }
    const std::vector<ZRK::ZrDsMetaData> records = ListDatasources(session);
    std::vector<std::optional<std::size_t>> counts;
    // Runs one ListDatasets per datasource, so the work grows with their number. A record that
    // DatasourceOf cannot turn into a datasource gets nullopt, shown as unknown, and the listing
    // goes on.
    for (const ZRK::ZrDsMetaData& record : records) {
        const auto source = DatasourceOf(record);
        counts.push_back(source ? std::optional<std::size_t>(ListDatasets(session, *source).size())
                                : std::nullopt);
    }
    PrintDatasources(global, records, &counts);
}

// Runs one of two searches: without a datasource, over the datasources' own metadata; with one,
// over the metadata of its datasets. The usage checks come first, so none of them needs a store.
void RunFindLabel(const GlobalOptions& global, const LabelOptions& options) {
    if (options.text.empty()) throw UsageError("the text to look for is empty");
    if (options.item.empty()) throw UsageError("--item is empty; leave it out to search every item");
    if (!options.where.empty() && !options.source.IsGiven())
        throw UsageError("--where narrows a search of datasets: name their datasource too");
    if (options.source.IsGiven()) CheckSourceGiven(options.source);
    Session session(global);
    session.OpenForReading();
    if (!options.source.IsGiven()) {
        ZRK::ZrMtQueryDsDef query;
        query.queryType = ZRK::ZrMtDsQuery::kLabel;
        query.labelName = options.item;
        query.labelValue = options.text;
        // 1 has the text taken as written, so 100% looks for the percent sign; 0 leaves % and _ as
        // wildcards.
        query.literalText = options.pattern ? 0 : 1;
        const TAVO::TavoArray<ZRK::ZrDsMetaData> records = session.Store().MetaDataQueryDs(query);
        CheckSearch(session, records.IsEmpty());
        PrintDatasources(global, {records.begin(), records.end()}, nullptr);
        return;
    }
    const Datasource source = FindDatasource(session, options.source);
    ZRK::ZrMtQueryDtDef query;
    query.queryType = ZRK::ZrMtDtQuery::kLabel;
    query.labelName = options.item;
    query.labelValue = options.text;
    query.literalText = options.pattern ? 0 : 1;
    query.connection = source.record;
    query.condition = options.where;
    const TAVO::TavoArray<ZRK::ZrDtMetaData> records = session.Store().MetaDataQueryDt(query);
    CheckSearch(session, records.IsEmpty());
    // A dataset comes back once for every item that matched.
    std::vector<FoundDataset> found;
    // The name is key enough, as all hits are from one datasource. insert().second is true the
    // first time only, so roads, rivers, roads becomes roads, rivers in the order received.
    std::set<std::string> seen;
    for (const FoundDataset& item : Within(source, records))
        if (seen.insert(item.record.dataName.Str()).second) found.push_back(item);
    PrintDatasets(global, found, false, "No dataset matches.");
}

void RunFindDescriber(const GlobalOptions& global, const DescriberOptions& options) {
    if (options.text.empty()) throw UsageError("the describer to look for is empty");
    Session session(global);
    session.OpenForReading();
    ZRK::ZrMtQueryDsDef query;
    query.queryType = ZRK::ZrMtDsQuery::kDescriber;
    query.dsDescriber = options.text;
    query.literalText = options.pattern ? 0 : 1;
    TAVO::TavoArray<ZRK::ZrDsMetaData> records = session.Store().MetaDataQueryDs(query);
    CheckSearch(session, records.IsEmpty());
    std::vector<ZRK::ZrDsMetaData> found(records.begin(), records.end());
    // Show each datasource's own describer, not the pattern that found it.
    if (!found.empty()) {
        // Fetched only when there are hits. Records are paired by connectName; one without a
        // partner keeps the describer the query gave it.
        const std::vector<ZRK::ZrDsMetaData> all = ListDatasources(session);
        for (ZRK::ZrDsMetaData& record : found)
            for (const ZRK::ZrDsMetaData& registered : all)
                if (registered.connectName == record.connectName) record.dsDescriber = registered.dsDescriber;
    }
    PrintDatasources(global, found, nullptr);
}

// The datasource each bounds hit belongs to, from its table or its record.
std::string SourceOf(const ZRK::ZrDtMetaData& record, const std::vector<ZRK::ZrDsMetaData>& all) {
    // A shared table name decides first, over the whole list, before connections are compared at
    // all. A record without one skips this, or it would match a datasource whose table name is
    // empty too.
    for (const ZRK::ZrDsMetaData& registered : all)
        if (!record.tableName.IsEmpty() && registered.tableName == record.tableName)
            return registered.connectName.Str();
    // All five fields must agree; the first datasource that fits wins.
    for (const ZRK::ZrDsMetaData& registered : all) {
        const TAVO::TavoDsConnection& a = registered.connection;
        const TAVO::TavoDsConnection& b = record.connection;
        if (a.server == b.server && a.database == b.database && a.driver == b.driver &&
            a.user == b.user && a.password == b.password)
            return registered.connectName.Str();
    }
    // Shown as "?" in the table and null in JSON.
    return {};
}

void RunFindBounds(const GlobalOptions& global, const SearchOptions& options) {
    const TAVO::TavoRect2D bounds = ParseBounds(options.value, "the rectangle", true);
    Session session(global);
    session.OpenForReading();
    ZRK::ZrMtQueryDtDef query;
    query.queryType = options.intersects ? 4 : 1;
    query.bounds = bounds;
    const TAVO::TavoArray<ZRK::ZrDtMetaData> records = session.Store().MetaDataQueryDt(query);
    CheckSearch(session, records.IsEmpty());
    // Datasources by their own extent, with the same numbers for the same test.
    ZRK::ZrMtQueryDsDef sourceQuery;
    sourceQuery.queryType = options.intersects ? 4 : 3;
    sourceQuery.bounds = bounds;
    const TAVO::TavoArray<ZRK::ZrDsMetaData> sourceRecords = session.Store().MetaDataQueryDs(sourceQuery);
    // Both searches are done and checked before anything is printed, so a failure in the second
    // leaves no half answer.
    CheckSearch(session, sourceRecords.IsEmpty());
    std::vector<FoundDataset> found;
    // The full list is only needed to name the datasource of a hit, so it is not fetched without
    // one.
    if (!records.IsEmpty()) {
        const std::vector<ZRK::ZrDsMetaData> all = ListDatasources(session);
        for (const ZRK::ZrDtMetaData& record : records) found.push_back({SourceOf(record, all), record});
    }
    const std::vector<ZRK::ZrDsMetaData> sources(sourceRecords.begin(), sourceRecords.end());
    // Built here instead of through the two Print functions, which would write two JSON documents
    // one after the other.
    if (global.json) {
        Json datasets = Json::array(), datasources = Json::array();
        for (const FoundDataset& item : found) datasets.push_back(DatasetJson(item));
        for (const ZRK::ZrDsMetaData& source : sources) datasources.push_back(DatasourceJson(source));
        PrintJson(std::cout, {{"datasets", datasets}, {"datasources", datasources}});
        return;
    }
    PrintDatasets(global, found, true,
                  options.intersects ? "No dataset extent meets that rectangle."
                                     : "No dataset extent contains that rectangle.");
    std::cout << '\n';
    // Handled here because PrintDatasources would say only "No datasource matches."
    if (sources.empty())
        std::cout << (options.intersects ? "No datasource extent meets that rectangle.\n"
                                         : "No datasource extent contains that rectangle.\n");
    else
        PrintDatasources(global, sources, nullptr);
}

// "1000" -> "= 1000", ">1000" -> "> 1000", "10..500" -> "Between 10 And 500".
std::string RecordCountCondition(const std::string& text) {
    // Both patterns must match the whole text, and the condition is put together from a known
    // operator and reprinted numbers, so no other typed text gets into the query. A minus sign
    // fits neither pattern.
    static const std::regex comparison(R"(\s*(<=|>=|<>|!=|=|<|>)?\s*(\d{1,10})\s*)");
    static const std::regex range(R"(\s*(\d{1,10})\s*\.\.\s*(\d{1,10})\s*)");
    auto number = [&](const std::string& digits) {
        // Ten digits at most fit a long long, so stoll cannot overflow. INT_MAX then sets the
        // limit: with a 32-bit int, 2147483648 is refused.
        const long long value = std::stoll(digits);
        if (value > INT_MAX) throw UsageError("record count " + digits + " is too large");
        return value;
    };
    std::smatch match;
    if (std::regex_match(text, match, comparison)) {
        // "!= 5" becomes "<> 5" and a bare "5" becomes "= 5".
        const std::string op = match[1].str() == "!=" ? "<>" : match[1].matched ? match[1].str() : "=";
        return op + " " + std::to_string(number(match[2].str()));
    }
    if (std::regex_match(text, match, range)) {
        const long long low = number(match[1].str());
        const long long high = number(match[2].str());
        // Equal ends are allowed: 10..10 gives "Between 10 And 10".
        if (low > high) throw UsageError("the range " + text + " runs backwards");
        return "Between " + std::to_string(low) + " And " + std::to_string(high);
    }
    throw UsageError("expected a record count such as 1000, '>1000', '<=50' or 10..500, got '" +
                     text + "'");
}

// Runs a dataset query over the datasets of the datasource the options name.
void SearchDatasetsOf(const GlobalOptions& global, const SearchOptions& options,
                      ZRK::ZrMtQueryDtDef& query, const char* noneFound) {
    // The caller has set queryType and the value to look for; the connection added here limits the
    // query to one datasource, which is why query is not const.
    CheckSourceGiven(options.source);
    Session session(global);
    session.OpenForReading();
    const Datasource source = FindDatasource(session, options.source);
    query.connection = source.record;
    const TAVO::TavoArray<ZRK::ZrDtMetaData> records = session.Store().MetaDataQueryDt(query);
    CheckSearch(session, records.IsEmpty());
    PrintDatasets(global, Within(source, records), false, noneFound);
}

void RunFindRecords(const GlobalOptions& global, const SearchOptions& options) {
    ZRK::ZrMtQueryDtDef query;
    query.queryType = ZRK::ZrMtDtQuery::kRecordCount;
    // Throws on a bad count before SearchDatasetsOf opens the store.
    query.condition = RecordCountCondition(options.value);
    SearchDatasetsOf(global, options, query, "No dataset matches.");
}

void RunFindType(const GlobalOptions& global, const SearchOptions& options, int type) {
    ZRK::ZrMtQueryDtDef query;
    query.queryType = ZRK::ZrMtDtQuery::kType;
    query.dtType = type;
    SearchDatasetsOf(global, options, query, "No dataset of that type.");
}

}  // namespace

void AddQueryCommands(CommandSet& commands) {
    const GlobalOptions& global = commands.Global();
    CLI::App& app = commands.App();

    // The parser fills these options after this function has returned, so they live on the heap
    // and the handler's copy of the pointer keeps them alive. global is captured by reference and
    // must outlive the handlers.
    auto list = std::make_shared<ListOptions>();
    CLI::App* listing = commands.Add(app, "list",
                                     "List the registered datasources, or the datasets of one",
                                     [&global, list] { RunList(global, *list); });
    AddSourceOptions(*listing, list->source);

    CLI::App* find = commands.AddGroup(app, "find", "Search the catalogue");

    auto label = std::make_shared<LabelOptions>();
    CLI::App* byLabel = commands.Add(
        *find, "label",
        "Datasources whose own metadata holds an item containing TEXT; with a datasource, "
        "its datasets whose metadata does",
        [&global, label] { RunFindLabel(global, *label); });
    byLabel->add_option("text", label->text,
                        "Text that the item's value contains, as written ('%' and '_' too)")
        ->required();
    byLabel->add_flag("--pattern", label->pattern,
                      "TEXT is a LIKE pattern found inside the value: % any run, _ any one "
                      "character");
    // default_str only sets the text in the help; the working default is the "%" in LabelOptions.
    byLabel->add_option("--item", label->item,
                        "Item (element) name, a LIKE pattern: % any run, _ any one character")
        ->default_str("% (every item)");
    AddSourceOptions(*byLabel, label->source);
    // The parser accepts --where alone; RunFindLabel is what asks for a datasource.
    byLabel->add_option("--where", label->where,
                        "Datasets only: a further condition on the dataset register, e.g. "
                        "\"KyRecordCount > 100\" (columns KyMtDtType, KyMtDtName, KyRecordCount, "
                        "KyLeft, KyTop, KyRight, KyBottom)");

    auto describer = std::make_shared<DescriberOptions>();
    CLI::App* byDescriber = commands.Add(
        *find, "describer",
        "Datasources whose describer contains TEXT as written; with --pattern, whose whole "
        "describer matches the LIKE pattern TEXT ('Hydro%', '%roads%')",
        [&global, describer] { RunFindDescriber(global, *describer); });
    byDescriber->add_option("text", describer->text, "Text the describer contains")->required();
    byDescriber->add_flag("--pattern", describer->pattern,
                          "TEXT is a LIKE pattern for the whole describer: % any run, _ any "
                          "one character");

    auto bounds = std::make_shared<SearchOptions>();
    CLI::App* byBounds =
        commands.Add(*find, "bounds",
                     "Datasets and datasources whose extent contains the rectangle (or point); "
                     "a datasource's extent spans its datasets', or without datasets its "
                     "document's bounding boxes",
                     [&global, bounds] { RunFindBounds(global, *bounds); });
    byBounds
        ->add_option("rectangle", bounds->value,
                     "LEFT,TOP,RIGHT,BOTTOM (top is the larger y), or a point X,Y")
        ->required();
    byBounds->add_flag("--intersects", bounds->intersects,
                   "Those whose extent meets the rectangle (shares a point with it) instead");

    auto records = std::make_shared<SearchOptions>();
    CLI::App* byRecords = commands.Add(*find, "records",
                                       "Datasets of a datasource by their record count",
                                       [&global, records] { RunFindRecords(global, *records); });
    // Taken as text, since it may hold an operator or a range.
    byRecords->add_option("count", records->value, "1000, '>1000', '<=50', '<>0' or a range 10..500")
        ->required();
    AddSourceOptions(*byRecords, records->source);

    auto type = std::make_shared<SearchOptions>();
    // SearchOptions has no number for the code, so it gets its own pointer; the handler reads
    // *code when it runs, after parsing.
    auto code = std::make_shared<int>(0);
    CLI::App* byType = commands.Add(*find, "type", "Datasets of a datasource by their type code",
                                    [&global, type, code] { RunFindType(global, *type, *code); });
    byType->add_option("code", *code, "The engine's dataset type code")->required();
    AddSourceOptions(*byType, type->source);
}

}  // namespace zrmeta
