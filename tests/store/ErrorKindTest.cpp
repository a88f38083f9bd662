// The kind of each failure, as callers act on it, provoked for real on the
// store of the run; and exceptions a host object throws, reported as what
// they are.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "ExchangeSupport.h"
#include "TestStore.h"
#include "ZrMetaDatabase.h"

namespace {

using ZRK::ZrMtErrorCode;
using TAVO::TavoString;

// Lets the tests compare kinds as text, so a mismatch prints two names instead of two numbers. The
// switch has no default label, which lets a compiler warn when an enumerator is added but not
// listed here.
const char* KindName(ZrMtErrorCode kind) {
    switch (kind) {
        case ZrMtErrorCode::None: return "None";
        case ZrMtErrorCode::NotOpen: return "NotOpen";
        case ZrMtErrorCode::ReadOnly: return "ReadOnly";
        case ZrMtErrorCode::Refused: return "Refused";
        case ZrMtErrorCode::NotFound: return "NotFound";
        case ZrMtErrorCode::Unfinished: return "Unfinished";
        case ZrMtErrorCode::Busy: return "Busy";
        case ZrMtErrorCode::BadDocument: return "BadDocument";
        case ZrMtErrorCode::StoreFailed: return "StoreFailed";
        case ZrMtErrorCode::OutOfMemory: return "OutOfMemory";
        case ZrMtErrorCode::Unexpected: return "Unexpected";
    }
    return "?";
}

// Well formed, so that a case importing it can fail only for the reason the case sets up.
constexpr const char* kDocument = "<metadata><title>Rivers</title></metadata>";

// A store holding one registered datasource, and the objects a case needs.
struct Scene {
    // Members are destroyed in reverse order, so the database object goes before the store it
    // works on. Keep the store declared first.
    zrtest::TestStore store;
    ZRK::ZrMetaDatabase db;
    zrtest::TempFile document{kDocument};
    ZRK::ZrDataSource registered{zrtest::FileSource("/data/rivers.gpkg"), "Rivers"};
    ZRK::ZrDataSource unregistered{zrtest::FileSource("/data/never.gpkg"), "Never"};

    TavoString Path() const { return document.Path().c_str(); }
    // The ASSERT macros return from this function only, and need it to be void. A test that calls
    // it must check HasFatalFailure afterwards, or it would run on with a half-built scene.
    void Fill() {
        ASSERT_EQ(1, db.CreateMtDataBase(store.Record())) << db.GetLastError().Cstr();
        TavoString path = Path();
        ASSERT_EQ(1, db.ImportMetaData(&registered, path)) << db.GetLastError().Cstr();
    }
    // The store opened again, for reading only.
    void ReopenForReading() {
        db.CloseMtDataBase();
        ASSERT_EQ(1, db.OpenMtDataBaseForReading(store.Record())) << db.GetLastError().Cstr();
    }
};

// Gives back the import's own flag, 1 for success and 0 for failure; the kind and the message stay
// in scene.db for the caller to read.
unsigned char ImportFile(Scene& scene, ZRK::ZrDataSource& source, const std::string& path) {
    TavoString document = path.c_str();
    return scene.db.ImportMetaData(&source, document);
}

unsigned char ImportText(Scene& scene, const std::string& text) {
    // The file object lives until the import has returned, so the path stays valid for the whole
    // call.
    zrtest::TempFile file(text);
    return ImportFile(scene, scene.unregistered, file.Path());
}

unsigned char ListDatasources(Scene& scene) {
    TAVO::TavoArray<ZRK::ZrDsMetaData> records;
    return scene.db.MetaDataQueryDsAll(records);
}

// The query yields records and no flag, so 1 here means that at least one record came back. A 0
// stands for a failure as well as for no match, and only LastErrorCode tells the two apart.
unsigned char QueryDatasets(Scene& scene, int queryType, const char* condition,
                            TAVO::TavoRect2D bounds) {
    ZRK::ZrMtQueryDtDef query;
    query.queryType = queryType;
    query.connection = scene.registered.GetConnectionInfo();
    query.condition = condition;
    query.bounds = bounds;
    return scene.db.MetaDataQueryDt(query).GetSize() > 0 ? 1 : 0;
}

// One failure to provoke: the kind it must leave behind and the steps that lead to it. The steps
// may damage the scene, as nothing uses it after them except the checks on the error.
struct KindCase {
    const char* what;
    ZrMtErrorCode expected;
    // Sets the scene up past Fill and runs the failing operation: its flag.
    std::function<unsigned char(Scene&)> provoke;
};

const std::vector<KindCase>& KindCases() {
    static const std::vector<KindCase> cases = {
        {"import into a closed store", ZrMtErrorCode::NotOpen,
         [](Scene& s) {
             // Fill had the store open, so the failure comes from closing it and not from a
             // database object that was never opened.
             s.db.CloseMtDataBase();
             return ImportFile(s, s.unregistered, s.document.Path());
         }},
        {"listing of a closed store", ZrMtErrorCode::NotOpen,
         [](Scene& s) {
             s.db.CloseMtDataBase();
             return ListDatasources(s);
         }},
        {"import into a store open for reading", ZrMtErrorCode::ReadOnly,
         [](Scene& s) {
             s.ReopenForReading();
             return ImportFile(s, s.unregistered, s.document.Path());
         }},
        {"deletion on a store open for reading", ZrMtErrorCode::ReadOnly,
         [](Scene& s) {
             s.ReopenForReading();
             return s.db.DeleteMetaData(&s.registered);
         }},
        {"import of no datasource", ZrMtErrorCode::Refused,
         [](Scene& s) {
             TavoString path = s.Path();
             // Import takes a datasource or a dataset, so a bare nullptr would not say which
             // overload is meant; the cast picks the one for datasources.
             return s.db.ImportMetaData(static_cast<ZRK::ZrDataSource*>(nullptr), path);
         }},
        {"identity longer than its column", ZrMtErrorCode::Refused,
         [](Scene& s) {
             // The location is 301 characters long, the slash and 300 times "x". The document is
             // good, so the length is what gets the import refused.
             ZRK::ZrDataSource longName(zrtest::FileSource("/" + std::string(300, 'x')), "long");
             return ImportFile(s, longName, s.document.Path());
         }},
        {"rectangle with left beyond right", ZrMtErrorCode::Refused,
         [](Scene& s) {
             // The sides are given as left, top, right, bottom: left 10 lies beyond right 5, while
             // top 50 and bottom 40 are in order.
             return QueryDatasets(s, ZRK::ZrMtDtQuery::kIntersects, "",
                                  TAVO::TavoRect2D(10, 50, 5, 40));
         }},
        {"condition that is no register expression", ZrMtErrorCode::Refused,
         [](Scene& s) {
             // The text begins as a valid comparison, like the "> 1000000" that
             // SuccessClearsTheKind gets accepted, so what follows the number is the cause of the
             // refusal.
             return QueryDatasets(s, ZRK::ZrMtDtQuery::kRecordCount, "> 1; Drop Table KyMtRegister",
                                  TAVO::TavoRect2D());
         }},
        {"deletion of a datasource never registered", ZrMtErrorCode::NotFound,
         [](Scene& s) { return s.db.DeleteMetaData(&s.unregistered); }},
        {"document that is not well formed", ZrMtErrorCode::BadDocument,
         [](Scene& s) { return ImportText(s, "<metadata><title>Rivers</metadata>"); }},
        {"document with a byte not in its set", ZrMtErrorCode::BadDocument,
         [](Scene& s) { return ImportText(s, "<metadata><title>Caf\xE9</title></metadata>"); }},
        {"document that is a folder", ZrMtErrorCode::BadDocument,
         [](Scene& s) { return ImportFile(s, s.unregistered, "/tmp"); }},
        {"listing without its register", ZrMtErrorCode::StoreFailed,
         [](Scene& s) {
             // Dropped through the test's own access to the store while the database object stays
             // open, so the object learns of it only when its statement fails.
             s.store.Exec("Drop Table KyMtDSRegister");
             return ListDatasources(s);
         }},
        {"export without its metadata table", ZrMtErrorCode::StoreFailed,
         [](Scene& s) {
             ZRK::ZrDsMetaData record;
             // The record is filled by hand with just the table name. KyMetaData_1 is the table
             // that Fill's import, the first in this store, wrote to.
             record.tableName = "KyMetaData_1";
             s.store.Exec("Drop Table KyMetaData_1");
             // This export returns text instead of a flag; empty text counts as the failure and
             // becomes 0.
             return s.db.ExportMetaData(record).IsEmpty() ? 0 : 1;
         }},
    };
    return cases;
}

TEST(ErrorKindTest, EachFailureHasItsKind) {
    for (const KindCase& c : KindCases()) {
        SCOPED_TRACE(c.what);
        // Each case gets a new scene, because the cases close the store or drop its tables and
        // would otherwise disturb the ones after them.
        Scene scene;
        scene.Fill();
        if (HasFatalFailure()) return;
        EXPECT_EQ(0, c.provoke(scene));
        EXPECT_STREQ(KindName(c.expected), KindName(scene.db.LastErrorCode()))
            << scene.db.GetLastError().Cstr();
        EXPECT_EQ(1, scene.db.LastOperationFailed());
        EXPECT_FALSE(scene.db.GetLastError().IsEmpty());
    }
}

// The kind is the last operation's: one that succeeds clears it, as it
// clears the message.
TEST(ErrorKindTest, SuccessClearsTheKind) {
    Scene scene;
    scene.Fill();
    if (HasFatalFailure()) return;
    EXPECT_EQ(ZrMtErrorCode::None, scene.db.LastErrorCode());
    // The element is never closed, so the import fails and leaves a kind for the next success to
    // clear. Without this step the check after the listing would prove nothing.
    EXPECT_EQ(0, ImportText(scene, "<metadata>"));
    EXPECT_EQ(ZrMtErrorCode::BadDocument, scene.db.LastErrorCode());
    EXPECT_EQ(1, ListDatasources(scene));
    EXPECT_EQ(ZrMtErrorCode::None, scene.db.LastErrorCode());
    EXPECT_EQ(0, scene.db.LastOperationFailed());
    // A query that matches nothing is no failure either.
    EXPECT_EQ(0, QueryDatasets(scene, ZRK::ZrMtDtQuery::kRecordCount, "> 1000000",
                               TAVO::TavoRect2D()));
    EXPECT_EQ(ZrMtErrorCode::None, scene.db.LastErrorCode());
}

// Host objects whose virtual operations throw.
class ThrowingSource : public ZRK::ZrDataSource {
public:
    // The base gets an ordinary name and location, so nothing throws while the object is built;
    // the thrower runs when the library calls Open.
    explicit ThrowingSource(std::function<void()> thrower)
        : ZrDataSource(zrtest::FileSource("/data/throwing.gpkg"), "Throwing"),
          thrower_(std::move(thrower)) {}
    unsigned char Open() override {
        thrower_();
        return 1;
    }

private:
    std::function<void()> thrower_;
};

class ThrowingDataset : public ZRK::ZrDataset {
public:
    ThrowingDataset(ZRK::ZrDataSource* source, std::function<void()> thrower)
        : ZrDataset(source, "roads", 2, TAVO::TavoRect2D(0, 1, 1, 0), 1),
          thrower_(std::move(thrower)) {}
    // The base already holds the name "roads". The override throws before returning it, so an
    // export fails when it asks for the dataset's name.
    TavoString GetName() override {
        thrower_();
        return "roads";
    }

private:
    std::function<void()> thrower_;
};

// One exception and its report. The kind is the same for import and export, while the messages
// differ in the operation they name. Both are searched for as parts of the full message.
struct ThrowCase {
    const char* what;
    std::function<void()> thrower;
    ZrMtErrorCode expected;
    const char* importMessage;  // found in the import's message
    const char* exportMessage;  // found in the export's message
};

// Each entry needs its own handling. The bad_alloc is a standard exception too, yet must be told
// apart from the others. The access layer's exception is thrown as a pointer from new, so a
// handler taking a reference does not catch it; its values "08S01", 7 and the text are reported as
// "08S01 [7]: link to the engine lost". The thrown 42 has no text to report.
const std::vector<ThrowCase>& ThrowCases() {
    static const std::vector<ThrowCase> cases = {
        {"a standard exception", [] { throw std::runtime_error("the engine lost the file"); },
         ZrMtErrorCode::Unexpected, "exception while importing: the engine lost the file",
         "exception while exporting: the engine lost the file"},
        {"running out of memory", [] { throw std::bad_alloc(); }, ZrMtErrorCode::OutOfMemory,
         "out of memory while importing", "out of memory while exporting"},
        {"the access layer's exception",
         [] { throw new ZRK::ZrODBCCIException("08S01", 7, "link to the engine lost", "open"); },
         ZrMtErrorCode::StoreFailed,
         "store error while importing: 08S01 [7]: link to the engine lost",
         "store error while exporting: 08S01 [7]: link to the engine lost"},
        {"anything else", [] { throw 42; }, ZrMtErrorCode::Unexpected,
         "unknown exception while importing", "unknown exception while exporting"},
    };
    return cases;
}

TEST(ErrorKindTest, ExceptionsOfHostObjectsAreReportedAsWhatTheyAre) {
    for (const ThrowCase& c : ThrowCases()) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.Fill();
        if (HasFatalFailure()) return;

        // This datasource is new to the store, so the register must still hold just the one row
        // from Fill after the failed import.
        ThrowingSource source(c.thrower);
        EXPECT_EQ(0, ImportFile(scene, source, scene.document.Path()));
        EXPECT_STREQ(KindName(c.expected), KindName(scene.db.LastErrorCode()));
        EXPECT_NE(std::string::npos, scene.db.GetLastError().Str().find(c.importMessage))
            << scene.db.GetLastError().Cstr();
        // Thrown before registration: nothing of it was stored.
        EXPECT_EQ(1, scene.store.Count("Select Count(1) From KyMtDSRegister"));

        // The dataset belongs to the ordinary registered datasource, so the exception can come
        // only from the dataset's own GetName.
        ThrowingDataset dataset(&scene.registered, c.thrower);
        EXPECT_TRUE(scene.db.ExportMetaData(&dataset).IsEmpty());
        EXPECT_STREQ(KindName(c.expected), KindName(scene.db.LastErrorCode()));
        // The kind alone could be left over from the failed import, which expects the same one;
        // the words "while exporting" show that the export reported its own failure.
        EXPECT_NE(std::string::npos, scene.db.GetLastError().Str().find(c.exportMessage))
            << scene.db.GetLastError().Cstr();

        // The store object goes on working.
        EXPECT_EQ(1, ImportFile(scene, scene.unregistered, scene.document.Path()))
            << scene.db.GetLastError().Cstr();
        // The same database object has now failed twice, and a successful import must still clear
        // the kind.
        EXPECT_EQ(ZrMtErrorCode::None, scene.db.LastErrorCode());
    }
}

}  // namespace
