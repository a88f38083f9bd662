// The code the documentation shows, compiled and run, so that it cannot drift
// from the library. Each block between a "Shown in" marker and its end is
// also checked to stand, as written here, in every file the marker names.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestStore.h"
#include "ZrMetaDatabase.h"

namespace {

// Shown in: README.md docs/library.md
std::string ImportAndExport(const char* storeFile, const char* documentPath) {
    using namespace ZRK;
    using namespace TAVO;

    TavoDsConnection store;             // the metadata store: an SQLite file here
    store.engineType = ZrMtEngine::kSqlServer;  // the dialect SQLite is spoken to in
    store.driver = "SQLite3";
    store.database = storeFile;

    ZrMetaDatabase db;
    if (!db.CreateMtDataBase(store)) {  // creates the register tables if missing
        return "create failed: " + db.GetLastError().Str();
    }

    TavoDsConnection roads;             // the datasource the document describes
    roads.engineType = ZrMtEngine::kServerNamed;  // identified by its location alone
    roads.server = "/data/roads.gpkg";
    ZrDataSource source(roads, "Road network");

    TavoString path = documentPath;
    if (!db.ImportMetaData(&source, path)) {
        return "import failed: " + db.GetLastError().Str();
    }
    TavoString xml = db.ExportMetaData(&source);   // the document, rebuilt
    db.CloseMtDataBase();
    return xml.Str();
}
// End of the shown code

// Shown in: docs/library.md
int FindByLabel(ZRK::ZrMetaDatabase& db, const char* item, const char* text) {
    using namespace ZRK;

    ZrMtQueryDsDef query;
    query.queryType = ZrMtDsQuery::kLabel;  // label query: item name and text
    query.labelName = item;                 // e.g. "gco:CharacterString" (a LIKE pattern)
    query.labelValue = text;                // found anywhere inside the item's text

    TAVO::TavoArray<ZrDsMetaData> found = db.MetaDataQueryDs(query);
    for (int i = 0; i < found.GetSize(); ++i) {
        ZrDsMetaData& ds = found[i];
        TAVO::TavoString title = "title";
        std::printf("%s  %s  title=%s\n", ds.connectName.Cstr(), ds.dsDescriber.Cstr(),
                    ds.GetItemValue(title).Cstr());
    }
    return found.GetSize();
}
// End of the shown code

TEST(ReadmeExample, ImportThenExportGivesTheDocumentBack) {
    zrtest::TestStore store(16);
    if (store.IsPostgres()) GTEST_SKIP() << "the example uses an SQLite file";
    zrtest::TempFile doc(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<metadata><title>Roads &amp; tracks</title><extent west=\"5.9\"/></metadata>\n");
    const std::string xml = ImportAndExport(store.Path().c_str(), doc.Path().c_str());
    EXPECT_NE(xml.find("<title>Roads &amp; tracks</title>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("west=\"5.9\""), std::string::npos) << xml;
}

TEST(ReadmeExample, LabelSearchFindsTheDatasourceByItemText) {
    zrtest::TestStore store(16);
    if (store.IsPostgres()) GTEST_SKIP() << "the example uses an SQLite file";
    zrtest::TempFile doc("<metadata><title>Roads and tracks</title></metadata>");
    ASSERT_EQ(ImportAndExport(store.Path().c_str(), doc.Path().c_str()).rfind("<metadata", 0), 0u);

    ZRK::ZrMetaDatabase db;
    ASSERT_TRUE(db.OpenMtDataBase(store.Record()));
    EXPECT_EQ(FindByLabel(db, "title", "tracks"), 1);
    EXPECT_EQ(FindByLabel(db, "title", "rivers"), 0);
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ShownBlock {
    std::vector<std::string> files;  // relative to the source tree
    std::string code;
};

// The blocks of this file between "Shown in" and its end, with the files each
// must stand in.
std::vector<ShownBlock> ShownBlocks(const std::string& source) {
    static const std::string kStart = "// Shown in:";
    static const std::string kEnd = "// End of the shown code\n";
    std::vector<ShownBlock> blocks;
    for (std::size_t at = source.find("\n" + kStart); at != std::string::npos;
         at = source.find("\n" + kStart, at + 1)) {
        const std::size_t lineEnd = source.find('\n', at + 1);
        const std::size_t end = source.find(kEnd, lineEnd);
        if (lineEnd == std::string::npos || end == std::string::npos) break;
        ShownBlock block;
        std::istringstream names(source.substr(at + 1 + kStart.size(), lineEnd - at - 1 - kStart.size()));
        for (std::string name; names >> name;) block.files.push_back(name);
        block.code = source.substr(lineEnd + 1, end - lineEnd - 1);
        blocks.push_back(block);
    }
    return blocks;
}

TEST(ReadmeExample, TheCodeShownIsTheCodeTested) {
    const std::string root = ZR_SOURCE_ROOT;
    const std::string source = FileText(root + "/tests/store/ReadmeExampleTest.cpp");
    const std::vector<ShownBlock> blocks = ShownBlocks(source);
    ASSERT_EQ(blocks.size(), 2u) << "the markers of this file were not found";
    for (const ShownBlock& block : blocks) {
        ASSERT_FALSE(block.files.empty());
        for (const std::string& file : block.files) {
            const std::string text = FileText(root + "/" + file);
            ASSERT_FALSE(text.empty()) << file << " cannot be read";
            EXPECT_NE(text.find("```cpp\n" + block.code + "```\n"), std::string::npos)
                << file << " does not show, as tested here:\n" << block.code;
        }
    }
}

}  // namespace
