/*
 * Runs the tool's commands against a store and judges them by exit code, output and error text:
 * reading and setting items, rewriting register rows, deleting, and importing single documents.
 * The catalogue tests start from the loaded example manifest, while the import test starts from an
 * empty store and builds its datasource itself. Within a test the commands form a chain on one
 * workspace, so a later expectation often rests on what an earlier command stored, and steps
 * cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include "Catalogue.h"

namespace zrtool {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// GoogleTest builds a new fixture object for each TEST_F, and with it a new Workspace, so a test
// may rename or delete entries without putting them back.
class Catalogue : public ::testing::Test {
protected:
    // A fatal assertion here keeps GoogleTest from running the test body, so no test goes on with
    // a store that was not made or not filled.
    void SetUp() override {
        ASSERT_EQ(space_.Run({"init"}).code, 0);
        const Result load = space_.Run({"load", Example("manifest.json")});
        ASSERT_EQ(load.code, 0) << Show(load);
    }
    Result Run(const Strings& args, const Environment& env = {}) { return space_.Run(args, env); }
    // Runs the list command anew on each call and returns the array by value. A result taken
    // before a change does not follow it, so call again after every command that alters the
    // datasets.
    json Datasets(const std::string& source) {
        return Json(Run({"list", "--source", source, "--json"}))["datasets"];
    }

    Workspace space_;
};

// Returns the first record of that name, or null. The pointer leads into the array passed in, so
// that array must outlive it, and each record needs a "name" key because the lookup on a const
// json cannot add one.
const json* Named(const json& records, const std::string& name) {
    for (const json& record : records)
        if (record["name"] == name) return &record;
    return nullptr;
}

TEST_F(Catalogue, ReadsAndChangesItemsOfADatasourceOrOfOneDataset) {
    const Strings datasourceTitle = {"get", "title", "--source", "LANDREG"};
    const Strings buildingsTitle = {"get", "title", "--source", "LANDREG", "--dataset", "BUILDINGS"};
    EXPECT_EQ(Run(datasourceTitle).out, "Liegenschaftskataster Wien \xE2\x80\x93 Katasterdatenbank\n");
    EXPECT_EQ(Run(buildingsTitle).out, "Gebäudegrundrisse Wien\n");

    // The same item exists for the datasource and for its dataset, and only --dataset tells them
    // apart. The checks that follow read both, so a change that reached the wrong one would show.
    const Result set = Run({"set", "title", "Gebäude Wien, Stand Oktober 2023", "--source", "LANDREG",
                            "--dataset", "BUILDINGS"});
    ASSERT_EQ(set.code, 0) << Show(set);
    EXPECT_EQ(Run(buildingsTitle).out, "Gebäude Wien, Stand Oktober 2023\n");
    EXPECT_EQ(Run(datasourceTitle).out, "Liegenschaftskataster Wien \xE2\x80\x93 Katasterdatenbank\n")
        << "the datasource's own item keeps its text";
    const Result exported = Run({"export", "--source", "LANDREG", "--dataset", "BUILDINGS"});
    EXPECT_NE(exported.out.find("<title>Gebäude Wien, Stand Oktober 2023</title>"), std::string::npos)
        << exported.out;

    // Setting changes an item that is already there and does not create one. The message gives the
    // full identity although the command gave only its first part, LANDREG.
    const Result missing = Run({"set", "subtitle", "x", "--source", "LANDREG"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("no item 'subtitle' is stored for 'LANDREG.CADASTRE_RO.Oracle.CADASTRE_RO.'"),
              std::string::npos)
        << missing.err;
    // Also shows that the refused set above left nothing behind under this item.
    const Result unknown = Run({"get", "subtitle", "--source", "LANDREG"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_NE(unknown.err.find("no text is stored under item 'subtitle'"), std::string::npos) << unknown.err;
    const json got = Json(Run({"get", "title", "--source", "LANDREG", "--dataset", "BUILDINGS", "--json"}));
    // Whole objects are compared, so an additional key in the output would fail the test while a
    // different key order would not.
    EXPECT_EQ(got, json::parse(R"({"source": "LANDREG.CADASTRE_RO.Oracle.CADASTRE_RO.",
        "dataset": "BUILDINGS", "item": "title", "value": "Gebäude Wien, Stand Oktober 2023"})"));
}

TEST_F(Catalogue, DescribeRewritesRegisterRows) {
    // The four bounds are given as left, top, right, bottom: 16.2,48.3,16.5,48.15 comes back as
    // left 16.2, top 48.3, right 16.5 and bottom 48.15.
    const Result dataset = Run({"describe", "--source", "LANDREG", "--dataset", "BUILDINGS",
                                "--records", "170001", "--bounds", "16.2,48.3,16.5,48.15"});
    ASSERT_EQ(dataset.code, 0) << Show(dataset);
    const json datasets = Datasets("LANDREG");
    ASSERT_NE(Named(datasets, "BUILDINGS"), nullptr);
    EXPECT_EQ((*Named(datasets, "BUILDINGS"))["records"], 170001);
    EXPECT_EQ((*Named(datasets, "BUILDINGS"))["bounds"],
              json::parse(R"({"left": 16.2, "top": 48.3, "right": 16.5, "bottom": 48.15})"));
    EXPECT_EQ((*Named(datasets, "PARCELS"))["records"], 412875) << "other datasets keep theirs";

    // Only what is named changes: the extent stays when only the count is given.
    ASSERT_EQ(Run({"describe", "--source", "LANDREG", "--dataset", "PARCELS", "--records", "5"}).code, 0);
    // The temporary array lives until the end of the full expression, so the pointer from Named is
    // still valid when it is read. 16.18 is the left edge the example manifest gave.
    EXPECT_EQ((*Named(Datasets("LANDREG"), "PARCELS"))["bounds"]["left"], 16.18);

    // Without --dataset the change goes to the datasource's own row, which the search by describer
    // then finds.
    ASSERT_EQ(Run({"describe", "--source", "LANDREG", "--describer", "Wiener Kataster"}).code, 0);
    const json sources = Json(Run({"find", "describer", "Wiener Kataster", "--json"}))["datasources"];
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0]["identity"], "LANDREG.CADASTRE_RO.Oracle.CADASTRE_RO.");

    // A renamed dataset keeps its metadata under the new name.
    ASSERT_EQ(Run({"describe", "--source", "LANDREG", "--dataset", "BUILDINGS", "--rename",
                   "GEBAEUDE"}).code, 0);
    // The comparison is ordered, so it also fixes the place of the new name: GEBAEUDE stands
    // between the two others, and BUILDINGS is gone.
    EXPECT_EQ(Names(Datasets("LANDREG")), (Strings{"ADDRESS_POINTS", "GEBAEUDE", "PARCELS"}));
    const Result renamed = Run({"export", "--source", "LANDREG", "--dataset", "GEBAEUDE"});
    EXPECT_EQ(renamed.code, 0) << Show(renamed);
    EXPECT_FALSE(renamed.out.empty());
    const Result taken = Run({"describe", "--source", "LANDREG", "--dataset", "GEBAEUDE",
                              "--rename", "PARCELS"});
    EXPECT_EQ(taken.code, 1) << "a name another dataset holds is refused";

    const Result nowhere = Run({"describe", "--source", "LANDREG", "--dataset", "ROADS", "--records", "1"});
    EXPECT_EQ(nowhere.code, 1);
    EXPECT_NE(nowhere.err.find("no dataset 'ROADS' is registered"), std::string::npos) << nowhere.err;
}

TEST_F(Catalogue, DeletesADatasetOrADatasourceAndLoadsThemAgain) {
    // Deleting a dataset takes its registration along with its metadata, which is why the export
    // below complains of an unregistered dataset and not of a missing document.
    ASSERT_EQ(Run({"delete", "--source", "LANDREG", "--dataset", "BUILDINGS"}).code, 0);
    EXPECT_EQ(Named(Datasets("LANDREG"), "BUILDINGS"), nullptr);
    const Result gone = Run({"export", "--source", "LANDREG", "--dataset", "BUILDINGS"});
    EXPECT_EQ(gone.code, 1);
    EXPECT_NE(gone.err.find("no dataset 'BUILDINGS' is registered"), std::string::npos) << gone.err;

    const Result deleted = Run({"delete", "--source", "LANDREG"});
    ASSERT_EQ(deleted.code, 0) << Show(deleted);
    // The datasource, unlike the dataset above, is still known after its deletion: its name
    // resolves to the full identity, and only the document is missing.
    const Result empty = Run({"export", "--source", "LANDREG"});
    EXPECT_EQ(empty.code, 1);
    EXPECT_NE(empty.err.find("no document is stored for 'LANDREG.CADASTRE_RO.Oracle.CADASTRE_RO.'"),
              std::string::npos)
        << empty.err;
    EXPECT_EQ(Names(Datasets("LANDREG")), (Strings{"ADDRESS_POINTS", "PARCELS"}))
        << "a datasource's datasets outlive its own metadata";

    // The manifest has 17 documents. The two deleted ones, the datasource's and that of BUILDINGS,
    // are imported again, and the other 15 are found active.
    const json reload = Json(Run({"load", Example("manifest.json"), "--json"}));
    EXPECT_EQ(reload["imported"], 2) << reload.dump(2);
    EXPECT_EQ(reload["already_active"], 15);
    EXPECT_EQ(Run({"export", "--source", "LANDREG"}).code, 0);
    EXPECT_NE(Named(Datasets("LANDREG"), "BUILDINGS"), nullptr);
}

TEST(Import, StoresOneDocumentAtATime) {
    Workspace space;
    ASSERT_EQ(space.Run({"init"}).code, 0);
    const Strings source = {"--engine", "16", "--server", "db01", "--database", "gauges",
                            "--driver", "ODBC Driver 18 for SQL Server", "--user", "ro"};
    // Not const, because the connection arguments are appended next. The complete command is kept
    // so that it can be repeated word for word below.
    Strings first = {"import", Example("docs/lakewater.xml"), "--description", "Gauges", "--json"};
    first.insert(first.end(), source.begin(), source.end());
    const Result imported = space.Run(first);
    ASSERT_EQ(imported.code, 0) << Show(imported);
    EXPECT_EQ(Json(imported)["status"], "imported");
    // The identity joins server, database, driver and user with dots and ends in a dot: db01,
    // gauges, the driver's name, ro.
    EXPECT_EQ(Json(imported)["source"], "db01.gauges.ODBC Driver 18 for SQL Server.ro.");
    // Repeating an import is no error and stores no second copy; the status alone tells the two
    // runs apart.
    EXPECT_EQ(Json(space.Run(first))["status"], "already active");

    // The server name db01 is enough here to pick out the datasource imported above, so this
    // command must come after it.
    const Strings dataset = {"import", Example("docs/lakewater-gauges.xml"), "--source", "db01",
                             "--dataset", "stations", "--type", "1", "--records", "64",
                             "--bounds", "8.95,47.82,9.75,47.48"};
    const Result stored = space.Run(dataset);
    ASSERT_EQ(stored.code, 0) << Show(stored);
    EXPECT_EQ(stored.out, "Imported '" + Example("docs/lakewater-gauges.xml") +
                              "' as the metadata of 'stations' of "
                              "'db01.gauges.ODBC Driver 18 for SQL Server.ro.'.\n");
    // The search box, 9.0 to 9.1 across and 47.6 to 47.7 up, lies wholly inside the stored extent
    // of 8.95 to 9.75 and 47.48 to 47.82.
    const json hits = Json(space.Run({"find", "bounds", "9.0,47.7,9.1,47.6", "--json"}))["datasets"];
    EXPECT_EQ(Names(hits), Strings{"stations"});

    // A dataset whose datasource is new registers the datasource with it, and says so.
    const Result orphan = space.Run({"import", Example("docs/alps-dem.xml"), "--server", "/srv/dem",
                                     "--dataset", "dem", "--type", "4", "--bounds", "9.5,47.8,16,46.3"});
    ASSERT_EQ(orphan.code, 0) << Show(orphan);
    EXPECT_NE(orphan.err.find("note: '/srv/dem' is not registered yet"), std::string::npos) << orphan.err;

    // The path is echoed as it was given, followed by the system's text for a file that does not
    // exist.
    const Result broken = space.Run({"import", "nothing.xml", "--server", "/srv/none"});
    EXPECT_EQ(broken.code, 1);
    EXPECT_NE(broken.err.find("zrmeta: import: cannot read 'nothing.xml': No such file or directory"),
              std::string::npos)
        << broken.err;
}

}  // namespace
}  // namespace zrtool
