/*
 * Runs zrmeta's list, find, reindex and export commands on a filled store and checks what they
 * print. Most tests use the example catalogue from the LoadedCatalogue fixture; the one on literal
 * text fills a workspace with its own small documents. A run's stdout is parsed with Json(), then
 * reduced to sorted names with Names() or searched for one row with Record(). Because Names()
 * sorts, expected lists are sorted too, and the order in which hits are printed is mostly left
 * untested.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "Catalogue.h"

namespace zrtool {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// Returns the first match as a pointer into records, so the list must outlive it, or nullptr when
// nothing matches. An object without the field counts as holding an empty string.
const json* Record(const json& records, const std::string& field, const std::string& value) {
    for (const json& record : records)
        if (record.value(field, std::string()) == value) return &record;
    return nullptr;
}

// Checks the same register three ways: all datasources, the datasets of one, and the printed
// table.
TEST_F(LoadedCatalogue, ListsEveryDatasourceAndTheDatasetsOfOne) {
    const Result list = Run({"list", "--json"});
    ASSERT_EQ(list.code, 0) << Show(list);
    const json sources = Json(list)["datasources"];
    Strings expected = {kLakewater, kCadastre, kAlps, kShenzhen, kCamargue};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(sources, "identity"), expected);

    // The expected engine number and dataset count of one datasource. The counts add up to the 12
    // datasets of the catalogue.
    struct Row {
        const char* identity;
        int engine;
        int datasets;
    };
    for (const Row& row : {Row{kLakewater, 16, 3}, Row{kCadastre, 12, 3}, Row{kAlps, 14, 2},
                           Row{kShenzhen, 16, 3}, Row{kCamargue, 14, 1}}) {
        SCOPED_TRACE(row.identity);
        const json* source = Record(sources, "identity", row.identity);
        // Has to be an ASSERT: the next lines dereference the pointer.
        ASSERT_NE(source, nullptr);
        EXPECT_EQ((*source)["engine"], row.engine);
        EXPECT_EQ((*source)["datasets"], row.datasets);
    }
    // Needs no null check of its own, since the loop above has already asserted that this identity
    // is present.
    EXPECT_EQ((*Record(sources, "identity", kCamargue))["describer"], "Camargue wetland inventory");

    const Result datasets = Run({"list", "--source", "gis-sql01", "--json"});
    ASSERT_EQ(datasets.code, 0) << Show(datasets);
    // The parentheses keep the preprocessor from splitting the braced list at its commas into
    // extra macro arguments.
    EXPECT_EQ(Names(Json(datasets)["datasets"]), (Strings{"gauging_stations", "lakes", "rivers"}));

    // People get an aligned table.
    const Result table = Run({"list", "--source", kAlps});
    // Compared to the last space. The name column is as wide as its longest entry, the 13
    // characters of "hillshade_25m", followed by two spaces; numbers are set to the right, and 16
    // is printed without a decimal.
    EXPECT_EQ(table.out,
              "NAME           TYPE  RECORDS  LEFT   TOP  RIGHT  BOTTOM\n"
              "dem_25m           4       48   9.5  47.8     16    46.3\n"
              "hillshade_25m     4       48   9.5  47.8     16    46.3\n");
}

// Records the output of three label searches, rebuilds the index twice, once with plain and once
// with JSON output, and runs the same searches again.
TEST_F(LoadedCatalogue, ReindexRebuildsTheCatalogueIndexAndLabelSearchesAnswerAsBefore) {
    const std::vector<Strings> searches = {{"find", "label", "Bodensee", "--json"},
                                           {"find", "label", "Wien", "--json"},
                                           {"find", "label", "zones humides", "--json"}};
    std::vector<std::string> before;
    for (const Strings& args : searches) before.push_back(Run(args).out);
    const Result reindex = Run({"reindex"});
    ASSERT_EQ(reindex.code, 0) << Show(reindex);
    EXPECT_NE(reindex.out.find("Indexed every datasource of"), std::string::npos) << reindex.out;
    // The count of datasources is expected on stderr and the closing message on stdout, so the two
    // must not be merged.
    EXPECT_NE(reindex.err.find("indexed the catalogue: 5 datasources"), std::string::npos)
        << reindex.err;
    const Result json = Run({"reindex", "--json"});
    ASSERT_EQ(json.code, 0) << Show(json);
    EXPECT_EQ(Json(json)["status"], "reindexed");
    // Compares the raw output, so here the order of the hits and the layout of the JSON must be
    // the same as well. Index 2 of a search is the text it looks for.
    for (std::size_t i = 0; i < searches.size(); ++i)
        EXPECT_EQ(Run(searches[i]).out, before[i]) << searches[i][2];
    // Without this the test would also pass if a search found nothing both before and after.
    EXPECT_FALSE(Json(Run(searches[0]))["datasources"].empty());
}

// Covers the three outcomes of a shortened identity: "/srv/gis/c" begins exactly one, "/srv"
// begins several, and "/srv/gis/ortho" begins none.
TEST_F(LoadedCatalogue, NamesADatasourceByTheStartOfItsIdentity) {
    const Result unique = Run({"list", "--source", "/srv/gis/c", "--json"});
    ASSERT_EQ(unique.code, 0) << Show(unique);
    EXPECT_EQ(Names(Json(unique)["datasets"]), Strings{"zones_humides"});

    // An ambiguous start is an error and not a choice of the first match; the message has to list
    // the candidates so that the user can type more.
    const Result ambiguous = Run({"export", "--source", "/srv"});
    EXPECT_EQ(ambiguous.code, 1);
    EXPECT_NE(ambiguous.err.find("'/srv' begins more than one identity; give more of it:\n  "),
              std::string::npos)
        << ambiguous.err;
    EXPECT_NE(ambiguous.err.find(kAlps), std::string::npos);
    EXPECT_NE(ambiguous.err.find(kCamargue), std::string::npos);

    const Result unknown = Run({"list", "--source", "/srv/gis/ortho"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_NE(unknown.err.find("no datasource is registered as '/srv/gis/ortho' (see 'zrmeta list')"),
              std::string::npos)
        << unknown.err;
}

TEST_F(LoadedCatalogue, EachSearchFindsWhatItShould) {
    // One search and its expected hits. The member list picks which array of the JSON answer is
    // read, so one bounds search can be checked for its datasets in one case and for its
    // datasources in another.
    struct Case {
        Strings args;
        const char* list;    // "datasources" or "datasets"
        const char* field;   // what identifies a hit
        Strings expected;
    };
    // Bounds are given as left, top, right, bottom. "9.70,47.52,9.74,47.49" lies inside dem_25m,
    // which spans 9.5 to 16 and 47.8 down to 46.3, so that dataset is a hit. "9.0,47.9,9.9,47.4"
    // is not inside gauging_stations, which ends at 9.75 and 47.82, yet its datasource is found
    // because the extents of its datasets count together. The record range "10..100" takes
    // gauging_stations with its 64 records.
    const std::vector<Case> cases = {
        // Label searches over the datasources' own documents.
        {{"find", "label", "Bodensee"}, "datasources", "identity", {kLakewater}},
        {{"find", "label", "Wien", "--item", "placekey"}, "datasources", "identity", {kCadastre}},
        {{"find", "label", "zones humides"}, "datasources", "identity", {kCamargue}},
        {{"find", "label", "Alpenrhein", "--item", "gmd:title"}, "datasources", "identity", {}},
        // Label searches over the datasets of one datasource, with a register condition.
        {{"find", "label", "Alpenrhein", "--source", "gis-sql01"}, "datasets", "name", {"rivers"}},
        {{"find", "label", "Wien", "--source", "LANDREG"},
         "datasets", "name", {"ADDRESS_POINTS", "BUILDINGS", "PARCELS"}},
        {{"find", "label", "Wien", "--source", "LANDREG", "--where", "KyRecordCount > 200000"},
         "datasets", "name", {"ADDRESS_POINTS", "PARCELS"}},
        // Text is found as written; --pattern takes a LIKE pattern.
        {{"find", "label", "%"}, "datasources", "identity", {}},
        {{"find", "label", "Boden%", "--pattern"}, "datasources", "identity", {kLakewater}},
        {{"find", "describer", "hydrography"}, "datasources", "identity", {kLakewater}},
        {{"find", "describer", "Vienna"}, "datasources", "identity", {kCadastre}},
        {{"find", "describer", "Vienna%"}, "datasources", "identity", {}},
        {{"find", "describer", "%hydrography%", "--pattern"}, "datasources", "identity", {kLakewater}},
        {{"find", "describer", "Vienna%", "--pattern"}, "datasources", "identity", {kCadastre}},
        {{"find", "describer", "Vienna", "--pattern"}, "datasources", "identity", {}},
        // Extents that contain the rectangle, over every datasource.
        {{"find", "bounds", "9.70,47.52,9.74,47.49"},
         "datasets", "name", {"dem_25m", "gauging_stations", "hillshade_25m", "lakes", "rivers"}},
        {{"find", "bounds", "16.37,48.21"}, "datasets", "name", {"ADDRESS_POINTS", "BUILDINGS", "PARCELS"}},
        {{"find", "bounds", "4.3,43.6,4.5,43.4"}, "datasets", "name", {"zones_humides"}},
        {{"find", "bounds", "9.0,47.9,10.0,47.4"}, "datasets", "name", {}},
        // Datasources by their datasets' extents together.
        {{"find", "bounds", "9.70,47.52,9.74,47.49"}, "datasources", "identity", {kLakewater, kAlps}},
        {{"find", "bounds", "9.0,47.9,9.9,47.4"}, "datasources", "identity", {kLakewater}},
        {{"find", "bounds", "--intersects", "4,44,5,43"}, "datasources", "identity",
         {"/srv/gis/camargue/inventaire"}},
        // Record counts and types within one datasource.
        {{"find", "records", ">200000", "--source", "LANDREG"}, "datasets", "name", {"ADDRESS_POINTS", "PARCELS"}},
        {{"find", "records", "10..100", "--source", "gis-sql01"}, "datasets", "name", {"gauging_stations"}},
        {{"find", "records", "17", "--source", "sz-gisdb"}, "datasets", "name", {"metro_lines"}},
        {{"find", "type", "4", "--source", kAlps}, "datasets", "name", {"dem_25m", "hillshade_25m"}},
        {{"find", "type", "1", "--source", "sz-gisdb"}, "datasets", "name", {"bus_stops"}},
        {{"find", "type", "9", "--source", "sz-gisdb"}, "datasets", "name", {}},
    };
    for (const Case& item : cases) {
        Strings args = item.args;
        args.push_back("--json");
        SCOPED_TRACE(testing::PrintToString(args));
        const Result search = Run(args);
        // A search without hits must exit with 0 as well; the cases with an empty expected list
        // depend on it.
        ASSERT_EQ(search.code, 0) << Show(search);
        // The cases list their hits in any order. Names() keeps duplicates, so a hit reported
        // twice makes the lists differ.
        Strings expected = item.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(Json(search)[item.list], item.field), expected);
    }
}

// Texts holding the characters a LIKE pattern or a quoted literal gives a
// meaning to are found as written, and only where they are written.
TEST(LiteralSearch, FindsTextAsWrittenAndPatternsOnlyWithPattern) {
    Workspace space;
    ASSERT_EQ(space.Run({"init"}).code, 0);
    // Each text but the last holds one special character. The decoy shows when a text is wrongly
    // taken as a pattern: "100% pure" would match its "1000 pure", "a_b" its "axb", and "[draft]
    // copy", read as a set of characters, its "d copy". Likewise "wow ok" would be found if "!"
    // were an escape sign, and "OBrien" if the quote got lost.
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"/lit/percent", "100% pure"}, {"/lit/underscore", "key a_b"},
        {"/lit/bracket", "[draft] copy"}, {"/lit/bang", "wow! ok"},
        {"/lit/quote", "O'Brien's"},
        // What each of the above would match as a pattern.
        {"/lit/decoy", "1000 pure, key axb, d copy, wow ok, OBrien"}};
    for (const auto& [server, text] : sources) {
        // The same file is overwritten for every source, which works because each import has
        // finished before the next write. The text is pasted into the XML as it is, so it must not
        // contain "<" or "&".
        space.Write("doc.xml", "<metadata><title>" + text + "</title></metadata>");
        // The text becomes both the title and the description, which lets one expected list serve
        // the label and the describer search.
        const Result import = space.Run({"import", space.Path("doc.xml"), "--server", server,
                                         "--description", text});
        ASSERT_EQ(import.code, 0) << Show(import);
    }
    struct Case {
        std::string text;
        bool pattern;
        Strings found;
    };
    // As a pattern "100%pure" finds two sources: the "%" stands for "% " in "100% pure" and for "0
    // " in the decoy's "1000 pure". Taken literally, "0% p" finds only the first of them.
    const std::vector<Case> cases = {
        {"%", false, {"/lit/percent"}},
        {"0% p", false, {"/lit/percent"}},
        {"_", false, {"/lit/underscore"}},
        {"a_b", false, {"/lit/underscore"}},
        {"[draft]", false, {"/lit/bracket"}},
        {"[", false, {"/lit/bracket"}},
        {"!", false, {"/lit/bang"}},
        {"wow!", false, {"/lit/bang"}},
        {"'", false, {"/lit/quote"}},
        {"O'Brien", false, {"/lit/quote"}},
        {"a_b", true, {"/lit/decoy", "/lit/underscore"}},
        {"100%pure", true, {"/lit/decoy", "/lit/percent"}},
    };
    for (const Case& item : cases) {
        for (const char* command : {"label", "describer"}) {
            Strings args = {"find", command, item.text, "--json"};
            if (item.pattern) {
                args.push_back("--pattern");
                // A describer pattern must fit the whole describer.
                if (std::string(command) == "describer") args[2] = "%" + item.text + "%";
            }
            SCOPED_TRACE(testing::PrintToString(args));
            const Result search = space.Run(args);
            ASSERT_EQ(search.code, 0) << Show(search);
            Strings expected = item.found;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Names(Json(search)["datasources"], "identity"), expected);
        }
    }
}

// The condition carries a second statement after a semicolon. The whole search must be refused,
// not just the part behind the semicolon.
TEST_F(LoadedCatalogue, ARefusedConditionFailsTheSearchAndChangesNothing) {
    const Result refused = Run({"find", "label", "Wien", "--source", "LANDREG", "--where",
                                "KyRecordCount > 1; Drop Table KyMtRegister"});
    EXPECT_EQ(refused.code, 1) << Show(refused);
    EXPECT_NE(refused.err.find("zrmeta: find label: the search failed: condition refused"),
              std::string::npos)
        << refused.err;
    // Lists the datasource again after the refusal: its three datasets are still there, so the
    // Drop was not carried out.
    EXPECT_EQ(Names(Json(Run({"list", "--source", "LANDREG", "--json"}))["datasets"]),
              (Strings{"ADDRESS_POINTS", "BUILDINGS", "PARCELS"}));
}

TEST_F(LoadedCatalogue, SearchHitsCarryTheirRegisterRows) {
    // hits is a copy of the array, so the pointers that Record() returns stay valid after the
    // parsed answer is gone.
    const json hits = Json(Run({"find", "bounds", "9.70,47.52,9.74,47.49", "--json"}))["datasets"];
    const json* gauges = Record(hits, "name", "gauging_stations");
    ASSERT_NE(gauges, nullptr) << hits.dump(2);
    // Compares the whole object, so a missing or an additional member fails the test; the order of
    // members does not matter. The raw string is interrupted to insert the identity, and the
    // std::string at its start makes the "+" possible.
    EXPECT_EQ(*gauges, json::parse(std::string(R"({"source": ")") + kLakewater + R"(",
        "name": "gauging_stations", "type": 1, "records": 64,
        "bounds": {"left": 8.95, "top": 47.82, "right": 9.75, "bottom": 47.48}})"));
    const json* dem = Record(hits, "name", "dem_25m");
    ASSERT_NE(dem, nullptr);
    EXPECT_EQ((*dem)["source"], kAlps);

    // The describer search shows what is stored, not the pattern that found it.
    const json found =
        Json(Run({"find", "describer", "Lake%", "--pattern", "--json"}))["datasources"];
    // Stops the test unless there is exactly one hit, as the next line reads element 0 without a
    // check.
    ASSERT_EQ(found.size(), 1u) << found.dump(2);
    EXPECT_EQ(found[0]["describer"], "Lake Constance hydrography: rivers, lakes and gauging stations");

    // A dataset with several matching items is one hit.
    const json lakeside = Json(Run({"find", "label", "Lake Constance", "--source", "gis-sql01", "--json"}))["datasets"];
    // A dataset listed once per matching item would appear here as a repeated name.
    EXPECT_EQ(Names(lakeside), (Strings{"gauging_stations", "lakes"})) << lakeside.dump(2);
}

}  // namespace
}  // namespace zrtool
