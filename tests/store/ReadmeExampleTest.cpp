// The code shown in the README, compiled and run, so the README cannot drift
// from the library. Keep the two blocks between the markers identical to the
// README's.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestStore.h"
#include "ZrMetaDatabase.h"

namespace {

// README: import and export
std::string ImportAndExport(const char* storeFile, const char* documentPath) {
    using namespace ZRK;
    using namespace TAVO;

    TavoDsConnection store;             // the metadata store: an SQLite file here
    store.engineType = 16;              // SQL Server dialect
    store.driver = "SQLite3";
    store.database = storeFile;

    ZrMetaDatabase db;
    if (!db.CreateMtDataBase(store)) {  // creates the register tables if missing
        return "create failed: " + db.GetLastError().Str();
    }

    TavoDsConnection roads;             // the datasource the document describes
    roads.engineType = 14;              // identified by its location alone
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
// README: end

// README: search
int FindByLabel(ZRK::ZrMetaDatabase& db, const char* item, const char* text) {
    using namespace ZRK;

    ZrMtQueryDsDef query;
    query.queryType = 0;               // label query: item name and text
    query.labelName = item;            // e.g. "gco:CharacterString" (a LIKE pattern)
    query.labelValue = text;           // found anywhere inside the item's text

    TAVO::TavoArray<ZrDsMetaData> found = db.MetaDataQueryDs(query);
    for (int i = 0; i < found.GetSize(); ++i) {
        ZrDsMetaData& ds = found[i];
        TAVO::TavoString title = "title";
        std::printf("%s  %s  title=%s\n", ds.connectName.Cstr(), ds.dsDescriber.Cstr(),
                    ds.GetItemValue(title).Cstr());
    }
    return found.GetSize();
}
// README: end

TEST(ReadmeExample, ImportThenExportGivesTheDocumentBack) {
    zrtest::TestStore store(16);
    if (store.IsPostgres()) GTEST_SKIP() << "the README example uses an SQLite file";
    zrtest::TempFile doc(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<metadata><title>Roads &amp; tracks</title><extent west=\"5.9\"/></metadata>\n");
    const std::string xml = ImportAndExport(store.Path().c_str(), doc.Path().c_str());
    EXPECT_NE(xml.find("<title>Roads &amp; tracks</title>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("west=\"5.9\""), std::string::npos) << xml;
}

TEST(ReadmeExample, LabelSearchFindsTheDatasourceByItemText) {
    zrtest::TestStore store(16);
    if (store.IsPostgres()) GTEST_SKIP() << "the README example uses an SQLite file";
    zrtest::TempFile doc("<metadata><title>Roads and tracks</title></metadata>");
    ASSERT_EQ(ImportAndExport(store.Path().c_str(), doc.Path().c_str()).rfind("<metadata", 0), 0u);

    ZRK::ZrMetaDatabase db;
    ASSERT_TRUE(db.OpenMtDataBase(store.Record()));
    EXPECT_EQ(FindByLabel(db, "title", "tracks"), 1);
    EXPECT_EQ(FindByLabel(db, "title", "rivers"), 0);
}

}  // namespace
