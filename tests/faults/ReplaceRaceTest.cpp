// A document replaced while another process exports it: every export gives
// the whole old document or the whole new one, never rows of one with the
// content kept beside the rows of the other, nor a document cut or empty.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "FaultSupport.h"
#include "TestStore.h"
#include "ZrMetaDatabase.h"

namespace {

using TAVO::TavoString;
using zrtest::TestStore;

// Must stay even: pass 0 imports the new document and pass 7 the old one, so the last replace
// leaves the old document that the final check expects.
constexpr int kReplaces = 8;
// Ends the exporter even when the replacer stops early and never writes its marker.
constexpr int kMaxExports = 5000;

// Sections of items; every third text is longer than a row keeps, so that
// the store keeps it whole beside the rows.
std::string Version(const std::string& word, int items) {
    std::string xml = "<metadata>";
    for (int i = 0; i < items; ++i) {
        // For "old", item 0 is "old 0" followed by 200 times "o", while item 1 is just "old 1".
        // The filler letter differs between the versions, so long content shows which one it came
        // from.
        const std::string text = word + " " + std::to_string(i) +
                                 (i % 3 == 0 ? std::string(200, word[0]) : std::string());
        xml += "<item n=\"" + std::to_string(i) + "\">" + text + "</item>";
    }
    return xml + "</metadata>";
}

// The expected text is the store's own export, not the input file, so a difference in formatting
// between the two does not matter.
std::string StoredForm(TestStore& store, ZRK::ZrDataSource& source, const std::string& path) {
    ZRK::ZrMetaDatabase db;
    EXPECT_TRUE(db.OpenMtDataBase(store.Record()));
    TavoString text(path.c_str());
    EXPECT_EQ(1, db.ImportMetaData(&source, text, ZRK::ZrMtImportMode::Replace))
        << db.GetLastError().Cstr();
    return db.ExportMetaData(&source).Str();
}

TEST(ReplaceRaceTest, AnExportDuringReplacesGivesOneWholeVersion) {
    TestStore store;
    {
        ZRK::ZrMetaDatabase creator;
        ASSERT_TRUE(creator.CreateMtDataBase(store.Record()));
    }
    zrtest::TempFile oldFile(Version("old", 3000));
    zrtest::TempFile newFile(Version("new", 2500));
    zrtest::TempFile done("");
    auto source = zrtest::MakeSource("raced");
    // The new version goes first and the old one last: the race then starts from the old document,
    // and the first replace brings a real change.
    const std::string expectedNew = StoredForm(store, *source, newFile.Path());
    const std::string expectedOld = StoredForm(store, *source, oldFile.Path());
    ASSERT_FALSE(expectedOld.empty());
    ASSERT_NE(expectedOld, expectedNew);

    const auto replacer = [&] {
        ZRK::ZrMetaDatabase db;
        ASSERT_TRUE(db.OpenMtDataBase(store.Record()));
        for (int i = 0; i < kReplaces; ++i) {
            TavoString path((i % 2 == 0 ? newFile : oldFile).Path().c_str());
            EXPECT_EQ(1, db.ImportMetaData(source.get(), path, ZRK::ZrMtImportMode::Replace))
                << db.GetLastError().Cstr();
            EXPECT_EQ(ZRK::ZrMtImportOutcome::Replaced, db.LastImportOutcome());
        }
        // Written only after the last replace; until then the file is empty.
        std::ofstream(done.Path()) << "done";
    };
    const auto exporter = [&] {
        ZRK::ZrMetaDatabase db;
        ASSERT_TRUE(db.OpenMtDataBaseForReading(store.Record()));
        int exports = 0;
        for (; exports < kMaxExports; ++exports) {
            std::ifstream marker(done.Path());
            std::string text;
            // Reading a word from the empty file fails, so the exports go on until the marker has
            // text.
            if (marker >> text) break;
            const std::string exported = db.ExportMetaData(source.get()).Str();
            if (exported != expectedOld && exported != expectedNew) {
                ADD_FAILURE() << "export " << exports << " is neither version ("
                              << exported.size() << " bytes): " << db.GetLastError().Cstr();
                return;
            }
        }
        // Counts finished exports: a marker seen on the first or second pass leaves 0 or 1 and
        // fails, as too little ran beside the replaces.
        EXPECT_GT(exports, 1) << "the exports did not overlap the replaces";
    };
    const std::vector<int> statuses = zrtest::RunAtOnce({replacer, exporter});
    EXPECT_EQ(0, statuses[0]) << "replacer";
    EXPECT_EQ(0, statuses[1]) << "exporter";
    ZRK::ZrMetaDatabase reader;
    ASSERT_TRUE(reader.OpenMtDataBase(store.Record()));
    EXPECT_EQ(expectedOld, reader.ExportMetaData(source.get()).Str());
}

}  // namespace
