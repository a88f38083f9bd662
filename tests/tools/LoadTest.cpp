/*
 * Checks loading many documents at once, from a manifest or from a folder, and what init reports
 * about a store. The tests write their input into a workspace, run init and then load, and compare
 * the JSON summary, the plain text or the progress display with what was put in. Several load a
 * second time, since a repeated load must recognise stored documents and take in only the new or
 * repaired ones. The last test also opens the database file itself, to bring about a state it
 * needs before the tool runs again.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "ToolRunner.h"
#include "ZrODBCCI.h"

namespace zrtool {
namespace {

using nlohmann::json;

// A newline at the end adds no empty last line, so "a\nb\n" gives two entries, while empty lines
// in between are kept. The result's size can therefore be compared directly with the number of
// documents.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The documents of the example manifest in the order a load takes them.
std::vector<std::string> ManifestDocuments() {
    // The expected order is derived from the manifest itself, so it follows when entries are added
    // or moved; the fixed totals of 17 in the tests do not.
    const json manifest = json::parse(ReadFile(Example("manifest.json")));
    std::vector<std::string> documents;
    // A datasource's own document comes before those of its datasets. Each datasource in the
    // example needs a "datasets" key, even an empty one, because indexing a const json by a
    // missing key is not allowed.
    for (const json& source : manifest["datasources"]) {
        documents.push_back(Examples() + "/" + source["document"].get<std::string>());
        for (const json& dataset : source["datasets"])
            documents.push_back(Examples() + "/" + dataset["document"].get<std::string>());
    }
    return documents;
}

const char* kBroken =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<metadata>\n"
    "  <idinfo>\n"
    "    <title>Quarry sites</titel>\n"
    "  </idinfo>\n"
    "</metadata>\n";

TEST(Load, StoresTheExampleCatalogueAndReportsEveryDocument) {
    Workspace space;
    const Result init = space.Run({"init"});
    ASSERT_EQ(init.code, 0) << Show(init);
    EXPECT_EQ(init.out, "Created the metadata store 'metadata.db'.\n");
    EXPECT_TRUE(std::filesystem::exists(space.Path("metadata.db")));

    // With --json the summary goes to standard output and the progress lines to standard error, so
    // each can be read without the other.
    const Result load = space.Run({"load", Example("manifest.json"), "--json"});
    ASSERT_EQ(load.code, 0) << Show(load);
    const json summary = Json(load);
    EXPECT_EQ(summary["documents"], 17);
    EXPECT_EQ(summary["imported"], 17);
    EXPECT_EQ(summary["already_active"], 0);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_TRUE(summary["failures"].empty());

    // Off a terminal: one plain line per document, in manifest order.
    const std::vector<std::string> documents = ManifestDocuments();
    const std::vector<std::string> lines = Lines(load.err);
    // Fatal, because the loop below indexes lines by the position of the documents.
    ASSERT_EQ(lines.size(), documents.size()) << load.err;
    // The count is padded to the width of the total: index 8 gives "[ 9/17]" and index 9 gives
    // "[10/17]".
    for (std::size_t i = 0; i < documents.size(); ++i)
        EXPECT_EQ(lines[i], (i < 9 ? "[ " : "[") + std::to_string(i + 1) + "/17] imported " + documents[i]);

    const Result again = space.Run({"load", Example("manifest.json")});
    ASSERT_EQ(again.code, 0) << Show(again);
    // The patterns leave the column width open but pin the number: the spaces before it and the
    // newline after it keep 10 from passing as 0.
    EXPECT_TRUE(std::regex_search(again.out, std::regex(R"(imported +0\n)"))) << again.out;
    EXPECT_TRUE(std::regex_search(again.out, std::regex(R"(already active +17\n)"))) << again.out;
    EXPECT_TRUE(std::regex_search(again.out, std::regex(R"(failed +0\n)"))) << again.out;
}

TEST(Load, DrawsAProgressBarOnATerminal) {
    Workspace space;
    ASSERT_EQ(space.Run({"init"}).code, 0);
    // The display is read from the standard output of this run, unlike the plain lines above,
    // which came on standard error.
    const Result load = space.RunOnTerminal({"load", Example("manifest.json")});
    ASSERT_EQ(load.code, 0) << load.out;
    EXPECT_NE(load.out.find('\r'), std::string::npos) << "the bar is redrawn in place";
    EXPECT_NE(load.out.find(" 17/17 [########################] 100%"), std::string::npos) << load.out;
    // Rate and remaining time depend on the machine, so only their form is checked. Both "0.4 s
    // left" and "0:05 left" would match.
    EXPECT_TRUE(std::regex_search(load.out, std::regex(R"([0-9.]+ docs/s +[0-9.:]+( s)? left)"))) << load.out;
    // The 1 is padded to the two digits of 17, which together with the leading space seen in "
    // 17/17 [" makes two spaces.
    EXPECT_NE(load.out.find("  1/17 ["), std::string::npos) << "counts line up";
    EXPECT_EQ(load.out.find("/17] imported"), std::string::npos) << "no plain lines on a terminal";
}

// One good document stands between two kinds of bad one, malformed and empty, so the test shows
// that the load neither stops at a failure nor undoes what went in.
TEST(Load, GoesOnPastAFailedDocumentAndExitsWithOne) {
    Workspace space;
    ASSERT_EQ(space.Run({"init"}).code, 0);
    space.Write("catalogue/good.xml", ReadFile(Example("docs/lakewater-gauges.xml")));
    space.Write("catalogue/broken.xml", kBroken);
    space.Write("catalogue/empty.xml", "");
    space.Write("catalogue/readme.txt", "not a document");

    const Result load = space.Run({"load", "catalogue", "--json"});
    EXPECT_EQ(load.code, 1) << Show(load);
    // The text file is not among the three: an entry without the .xml ending does not count as a
    // document and cannot fail.
    EXPECT_NE(load.err.find("zrmeta: load: 2 of 3 documents failed"), std::string::npos) << load.err;
    const json summary = Json(load);
    EXPECT_EQ(summary["documents"], 3);
    EXPECT_EQ(summary["imported"], 1);
    ASSERT_EQ(summary["failures"].size(), 2u) << summary.dump(2);
    // Failures are read by position, in the order of the file names: broken.xml before empty.xml.
    EXPECT_EQ(summary["failures"][0]["document"], "catalogue/broken.xml");
    EXPECT_NE(summary["failures"][0]["reason"].get<std::string>().find("line 4"), std::string::npos)
        << "the reason names the line of the fault: " << summary["failures"][0]["reason"];
    EXPECT_EQ(summary["failures"][1]["document"], "catalogue/empty.xml");
    EXPECT_FALSE(summary["failures"][1]["reason"].get<std::string>().empty());

    const Result list = space.Run({"list", "--json"});
    // A document loaded from a folder becomes a datasource of its own, identified by its path as
    // the load reached it.
    EXPECT_EQ(Names(Json(list)["datasources"], "identity"),
              std::vector<std::string>{"catalogue/good.xml"});

    // A repaired document goes in on the next load; the stored one stays.
    space.Write("catalogue/broken.xml", ReadFile(Example("docs/cadastre.xml")));
    // All three outcomes appear at once: broken.xml, now repaired, is imported, good.xml is
    // already active, and empty.xml fails again.
    const json retry = Json(space.Run({"load", "catalogue", "--json"}));
    EXPECT_EQ(retry["imported"], 1);
    EXPECT_EQ(retry["already_active"], 1);
    EXPECT_EQ(retry["failed"], 1);
}

TEST(Load, NamesEveryEntryOfAFolderItLeavesOutAndWhy) {
    Workspace space;
    ASSERT_EQ(space.Run({"init"}).code, 0);
    space.Write("catalogue/a.xml", ReadFile(Example("docs/alps.xml")));
    space.Write("catalogue/notes.txt", "not a document");
    // Opening the FIFO would wait for a writer for ever.
    ASSERT_EQ(mkfifo(space.Path("catalogue/b.xml").c_str(), 0600), 0);
    // The link's target is looked up in the link's own folder, where no such file exists.
    ASSERT_EQ(symlink("nowhere.xml", space.Path("catalogue/c.xml").c_str()), 0);
    // A directory with the right ending shows that the name alone does not make an entry a
    // document.
    std::filesystem::create_directory(space.Path("catalogue/d.xml"));

    const Result load = space.Run({"load", "catalogue"});
    // Left-out entries are no failures: a.xml went in, so the load succeeds. A regular .xml file
    // that cannot be parsed would count as failed and turn the exit code to 1.
    EXPECT_EQ(load.code, 0) << Show(load);
    // One unbroken piece of text is searched for, so the order by name, the indentation and the
    // count of four are all fixed with it.
    EXPECT_NE(load.out.find("  failed          0\n"
                            "  left out        4\n"
                            "    catalogue/b.xml: not a regular file (a FIFO)\n"
                            "    catalogue/c.xml: No such file or directory (a symbolic link to nothing)\n"
                            "    catalogue/d.xml: not a regular file (a directory)\n"
                            "    catalogue/notes.txt: not an *.xml document\n"),
              std::string::npos)
        << load.out;
    const json again = Json(space.Run({"load", "catalogue", "--json"}));
    EXPECT_EQ(again["already_active"], 1);
    ASSERT_EQ(again["left_out"].size(), 4u) << again.dump(2);
    EXPECT_EQ(again["left_out"][0]["entry"], "catalogue/b.xml");
    EXPECT_EQ(again["left_out"][0]["reason"], "not a regular file (a FIFO)");

    // With nothing left to import the load fails, naming them all the same.
    std::filesystem::remove(space.Path("catalogue/a.xml"));
    // The same four entries, harmless beside a good document, now leave the load with nothing to
    // do. The reasons then appear on standard error, since no summary is reached.
    const Result none = space.Run({"load", "catalogue"});
    EXPECT_EQ(none.code, 1) << Show(none);
    EXPECT_NE(none.err.find("holds no *.xml documents\n"
                            "  left out catalogue/b.xml: not a regular file (a FIFO)\n"),
              std::string::npos)
        << none.err;
}

TEST(Load, ADatasourceThatFailsTakesItsDatasetsAlong) {
    Workspace space;
    ASSERT_EQ(space.Run({"init"}).code, 0);
    // The datasource's document is missing while that of its dataset is an existing example file,
    // so the dataset can fail only because of its datasource. The second datasource shows that the
    // load goes on afterwards.
    space.Write("manifest.json", R"({"datasources": [
        {"server": "/data/quarries", "document": "missing.xml",
         "datasets": [{"name": "quarries", "type": 3,
                       "bounds": {"left": 1, "top": 2, "right": 3, "bottom": 1},
                       "document": ")" + Example("docs/alps-dem.xml") + R"("}]},
        {"server": "/data/gauges", "document": ")" + Example("docs/lakewater-gauges.xml") + R"("}]})");

    const Result load = space.Run({"load", "manifest.json", "--json"});
    EXPECT_EQ(load.code, 1) << Show(load);
    const json summary = Json(load);
    EXPECT_EQ(summary["imported"], 1);
    ASSERT_EQ(summary["failures"].size(), 2u) << summary.dump(2);
    // Manifest failures are named by their zero-based place in the manifest, so a dataset's entry
    // contains that of its datasource.
    EXPECT_EQ(summary["failures"][0]["entry"], "datasources[0]");
    EXPECT_NE(summary["failures"][0]["reason"].get<std::string>().find("No such file or directory"),
              std::string::npos);
    EXPECT_EQ(summary["failures"][1]["entry"], "datasources[0].datasets[0]");
    EXPECT_NE(summary["failures"][1]["reason"].get<std::string>().find("datasource"), std::string::npos);
    // The dataset's document must not have become its datasource's own.
    EXPECT_EQ(Names(Json(space.Run({"list", "--json"}))["datasources"], "identity"),
              std::vector<std::string>{"/data/gauges"});
}

TEST(Load, RefusesABadManifestBeforeImportingAnything) {
    // A valid entry that comes first in most cases. If entries were imported while the manifest
    // was still being checked, /data/first would be stored and the empty list expected at the end
    // would not hold.
    const std::string good =
        R"({"server": "/data/first", "document": ")" + Example("docs/alps.xml") + R"("})";
    // Well-formed bounds, with the top above the bottom, so that a case using them is refused for
    // its intended fault alone.
    const std::string bounds = R"("bounds": {"left": 1, "top": 2, "right": 3, "bottom": 1})";
    struct Case {
        std::string manifest;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"{\n  \"datasources\": [\n    " + good + ",\n    {\"server\": \"/b\" \"document\": \"b.xml\"}\n  ]\n}",
         "manifest.json: line 4, column"},
        {"[" + good + "]", "manifest.json: the manifest must be an object"},
        {R"({"sources": [)" + good + "]}", "manifest.json: unknown key 'sources'"},
        {R"({"datasources": [)" + good + R"(, {"server": "/b", "document": "b.xml", "datasets": [{"type": 1, )" +
             bounds + R"(, "document": "c.xml"}]}]})",
         "manifest.json: datasources[1].datasets[0]: missing 'name'"},
        {R"({"datasources": [)" + good + R"(, {"server": "/b", "document": "b.xml", "recods": 5}]})",
         "manifest.json: datasources[1]: unknown key 'recods'"},
        {R"({"datasources": [)" + good + R"(, {"engine": "16", "server": "b", "document": "b.xml"}]})",
         "manifest.json: datasources[1].engine: expected an integer, got string"},
        {R"({"datasources": [)" + good + ", " + good + "]}",
         "manifest.json: datasources[1]: the same datasource as datasources[0] ('/data/first')"},
        {R"({"datasources": [)" + good + R"(, {"server": "/b", "database": "gis", "document": "b.xml"}]})",
         "manifest.json: datasources[1]: 'database' takes no part in a datasource of engine type 14"},
        {R"({"datasources": [)" + good + R"(, {"server": "/b", "document": "b.xml", "datasets": [{"name": "d", "type": 1, "bounds": {"left": 1, "top": 1, "right": 3, "bottom": 5}, "document": "c.xml"}]}]})",
         "manifest.json: datasources[1].datasets[0]: bounds: bottom (5) is above top (1)"},
        {R"({"datasources": [)" + good + R"(, {"server": "/b", "document": "b.xml", "datasets": [{"name": "d", "type": 1, "records": -3, )" + bounds + R"(, "document": "c.xml"}]}]})",
         "manifest.json: datasources[1].datasets[0].records: expected an integer from 0"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.manifest);
        // A new workspace for each case, so the check for an empty store cannot be disturbed by
        // the case before.
        Workspace space;
        ASSERT_EQ(space.Run({"init"}).code, 0);
        space.Write("manifest.json", item.manifest);
        const Result load = space.Run({"load", "manifest.json"});
        EXPECT_EQ(load.code, 1) << Show(load);
        // The message is matched as a part of the output, which leaves the column number and the
        // text after it open.
        EXPECT_NE(load.err.find("zrmeta: load: " + item.message), std::string::npos) << load.err;
        EXPECT_TRUE(Json(space.Run({"list", "--json"}))["datasources"].empty());
    }
}

}  // namespace
}  // namespace zrtool

namespace zrtool {
namespace {

// A store whose register holds a datasource twice (as loads before
// registration was atomic could leave it): init says so, and loads go on.
TEST(Init, ReportsDuplicateRegistrationsAndTheStoreKeepsWorking) {
    // The first load registers a single datasource, which makes the expected counts below easy to
    // derive.
    Workspace space;
    ASSERT_EQ(space.Run({"init"}).code, 0);
    space.Write("one.xml", "<doc>one</doc>");
    ASSERT_EQ(space.Run({"load", space.Dir()}).code, 0);
    {
        // The connection lives only inside this block, so it is gone before the tool opens the
        // same file again.
        ZRK::ZrODBCCIConnection connection;
        ASSERT_TRUE(connection.DriverConnect("SQLite3", "", space.Path("metadata.db").c_str(), "", ""));
        // The order matters: the indexes are dropped before the rows are copied, since a unique
        // index would refuse the copies. The last statement inserts the register into itself, so
        // one row becomes two.
        for (const char* statement :
             {"Drop Index KyMtDsRegisterId", "Drop Index KyMtDsRegisterTable",
              "Delete From KyMtDsConnection",
              "Insert Into KyMtDSRegister Select * From KyMtDSRegister"})
            ASSERT_TRUE(connection.ExecUpdate(TAVO::TavoString(statement))) << connection.LastError();
    }
    // Init on an existing store reports the duplicates but still exits with 0, so they count as a
    // finding and not as a failure.
    const Result init = space.Run({"init"});
    ASSERT_EQ(init.code, 0) << Show(init);
    EXPECT_NE(init.out.find("Its registers hold duplicates"), std::string::npos) << init.out;
    // Identities are counted, not surplus rows: the one datasource, now held in two rows, gives 1.
    EXPECT_NE(init.out.find("  1 datasource identities registered more than once\n"),
              std::string::npos)
        << init.out;
    // The variable hides the type alias of the same name for the rest of the test. Its report
    // still finds the duplicates, so the init before it did not remove them.
    const Result json = space.Run({"init", "--json"});
    EXPECT_EQ(Json(json)["duplicates"].size(), 3u) << Show(json);
    space.Write("two.xml", "<doc>two</doc>");
    const Result load = space.Run({"load", space.Dir(), "--json"});
    ASSERT_EQ(load.code, 0) << Show(load);
    EXPECT_EQ(Json(load)["imported"], 1);
    // The doubled datasource counts as one active document, not two, and is not imported again.
    EXPECT_EQ(Json(load)["already_active"], 1);
}

}  // namespace
}  // namespace zrtool
