// Several zrmeta load processes on one store at once, on either store: each
// identity ends up registered exactly once and active, every metadata table
// is registered, every export is the document a load on its own stores, and
// every exit code and summary says what happened.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StoreArgs.h"
#include "TestStore.h"
#include "ToolRunner.h"
#include "ZrMetaDatabase.h"

namespace zrtool {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// The count includes the root element, so such a document holds 9,999 "e" elements under its
// "doc".
constexpr int kBigElements = 10000;

// Document `number` of a folder: small ones of a few dozen elements, every
// thirtieth of 10,000.
std::string Document(int number) {
    // Documents 30, 60, 90 and so on are the big ones. The others get 20 to 59 elements: number 7
    // gives 27, number 39 gives 59 and number 40 is back at 20.
    const int elements = number % 30 == 0 ? kBigElements : 20 + number % 40;
    std::string text = "<doc n=\"" + std::to_string(number) + "\">";
    // The loop starts at 1 because the root already counts as one element. Each text carries the
    // document's number, as in "7.3", so rows that ended up under the wrong document would show
    // when the exports are compared.
    for (int i = 1; i < elements; ++i)
        text += "<e i=\"" + std::to_string(i) + "\">" + std::to_string(number) + "." +
                std::to_string(i) + "</e>";
    return text + "</doc>";
}

// Each test gets its own workspace and empty store. A test writes folders, runs "init" once,
// starts the loaders with LoadAtOnce and then checks the registers and the exports. The store must
// be initialised before LoadAtOnce, since the loaders are only told to load.
class ConcurrentLoadTest : public ::testing::Test {
protected:
    // Writes count documents, numbered from first, into folder; their paths.
    Strings WriteFolder(const std::string& folder, int first, int count) {
        std::filesystem::create_directories(space_.Path(folder));
        Strings paths;
        for (int n = first; n < first + count; ++n) {
            const std::string name = folder + "/d" + std::to_string(n) + ".xml";
            space_.Write(name, Document(n));
            // These paths are also the identities of the datasources: ExpectSameExports puts them
            // in the server field of a record to find the documents again.
            paths.push_back(space_.Path(name));
        }
        return paths;
    }

    Result RunOn(zrtest::TestStore& store, const Strings& args) const {
        return space_.Run(WithStore(store, args), StorePassword(store));
    }

    // Starts one load per folder, all before any is waited for; their exit
    // codes and outputs.
    std::vector<Result> LoadAtOnce(const Strings& folders) {
        // The children are started with execv, which passes on this process's environment, so the
        // password has to be set here before the first fork. The last argument replaces a value
        // that is already there.
        setenv("ZRMETA_STORE_PASSWORD", store_.Record().password.Cstr(), 1);
        std::vector<pid_t> children;
        for (std::size_t i = 0; i < folders.size(); ++i) {
            const Strings args = WithStore(store_, {"load", space_.Path(folders[i]), "--json"});
            // Each loader writes to its own pair of files, chosen by its index. With files rather
            // than pipes, no loader can block on a full pipe while the parent waits for another
            // one.
            const std::string out = space_.Path("out" + std::to_string(i));
            const std::string err = space_.Path("err" + std::to_string(i));
            const pid_t child = fork();
            if (child == 0) {
                // execv wants an array of char pointers that ends with a null pointer. The strings
                // belong to args, which stays alive in the child's copy of memory until the
                // program is replaced.
                std::vector<char*> argv{const_cast<char*>(ZRMETA_BINARY)};
                for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
                argv.push_back(nullptr);
                dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
                dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
                dup2(open("/dev/null", O_RDONLY), 0);
                execv(ZRMETA_BINARY, argv.data());
                // Reached only when execv fails. _exit ends the child without running the test
                // program's exit handlers or flushing output buffers copied from the parent, and
                // 127 makes the caller's check for exit code 0 fail.
                _exit(127);
            }
            children.push_back(child);
        }
        std::vector<Result> results(folders.size());
        // Waiting goes in starting order, whichever loader ends first; an ended child keeps its
        // status until it is collected. So results[i] belongs to folders[i].
        for (std::size_t i = 0; i < children.size(); ++i) {
            int status = 0;
            waitpid(children[i], &status, 0);
            // A loader killed by a signal gets 128 plus the signal's number, such as 137 for
            // signal 9, so a crash cannot pass for exit code 0.
            results[i].code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            results[i].out = ReadFile(space_.Path("out" + std::to_string(i)));
            results[i].err = ReadFile(space_.Path("err" + std::to_string(i)));
        }
        return results;
    }

    // What the registers and the tables must show for exactly these documents.
    void ExpectRegisteredOnce(const Strings& documents) {
        // The counts work together: a document registered twice would give 301 rows for 300
        // distinct names, and two documents sharing a table or an ID would lower that distinct
        // count.
        const int n = static_cast<int>(documents.size());
        EXPECT_EQ(n, store_.Count("Select Count(1) From KyMtDSRegister"));
        EXPECT_EQ(n, store_.Count("Select Count(1) From KyMtDSRegister Where KyMtState = 1"));
        EXPECT_EQ(n, store_.Count("Select Count(Distinct KyMtConnectName) From KyMtDSRegister"));
        EXPECT_EQ(n, store_.Count("Select Count(Distinct KyMtTableName) From KyMtDSRegister"));
        EXPECT_EQ(n, store_.Count("Select Count(Distinct KyMtDsID) From KyMtDSRegister"));
        // In Like a bare "_" matches any character, so it is escaped to stand for itself. A table
        // created by a loader that never registered it pushes this count above n.
        EXPECT_EQ(n, store_.Count(store_.IsPostgres()
                                      ? "Select Count(1) From information_schema.tables Where "
                                        "table_schema = current_schema() And table_name Like "
                                        "'kymetadata!_%' Escape '!'"
                                      : "Select Count(1) From sqlite_master Where type = 'table' "
                                        "And name Like 'KyMetaData!_%' Escape '!'"))
            << "a metadata table without registration";
    }

    // Each document's export from the concurrent store equals the one from
    // a store that loaded the same folders one after another.
    void ExpectSameExports(const Strings& folders, const Strings& documents) {
        // The reference store is of the same kind as store_ and is filled by one process at a
        // time. A failed ASSERT here leaves only this helper, not the calling test.
        zrtest::TestStore alone;
        ASSERT_EQ(RunOn(alone, {"init"}).code, 0);
        for (const std::string& folder : folders)
            ASSERT_EQ(RunOn(alone, {"load", space_.Path(folder)}).code, 0);
        ZRK::ZrMetaDatabase concurrent;
        ZRK::ZrMetaDatabase sequential;
        ASSERT_TRUE(concurrent.OpenMtDataBaseForReading(store_.Record()));
        ASSERT_TRUE(sequential.OpenMtDataBaseForReading(alone.Record()));
        for (const std::string& document : documents) {
            TAVO::TavoDsConnection record;
            record.engineType = ZRK::ZrMtEngine::kServerNamed;
            record.server = document.c_str();
            ZRK::ZrDataSource source(record, "");
            const std::string exported = concurrent.ExportMetaData(&source).Str();
            // Without this check, a document missing from both stores would pass as two equal
            // empty exports.
            EXPECT_FALSE(exported.empty()) << document;
            EXPECT_EQ(sequential.ExportMetaData(&source).Str(), exported) << document;
        }
    }

    Workspace space_;
    zrtest::TestStore store_;
};

TEST_F(ConcurrentLoadTest, FourLoadersOfOneFolderRegisterEachDocumentOnce) {
    const Strings documents = WriteFolder("docs", 1, 300);
    ASSERT_EQ(RunOn(store_, {"init"}).code, 0);
    // The same folder is named four times, so all four processes compete for the same 300
    // documents, ten of them big.
    const std::vector<Result> results = LoadAtOnce(Strings(4, "docs"));
    int imported = 0;
    for (const Result& result : results) {
        ASSERT_EQ(result.code, 0) << Show(result);
        const json summary = Json(result);
        EXPECT_EQ(summary["failed"], 0) << Show(result);
        // Each loader must account for all 300 documents, whether it stored them itself or found
        // them already active.
        EXPECT_EQ(summary["imported"].get<int>() + summary["already_active"].get<int>(), 300);
        imported += summary["imported"].get<int>();
    }
    // The sum may exceed 300, since two loaders may both report importing the same document;
    // ExpectRegisteredOnce then checks that just one registration remains.
    EXPECT_GE(imported, 300) << "every document was stored by one of them";
    ExpectRegisteredOnce(documents);
    ExpectSameExports({"docs"}, documents);
}

TEST_F(ConcurrentLoadTest, EightLoadersOfEightFoldersWaitForEachOther) {
    Strings folders, documents;
    for (int f = 0; f < 8; ++f) {
        folders.push_back("folder" + std::to_string(f));
        // The number ranges do not overlap: folder0 holds 1 to 40 and folder7 holds 281 to 320.
        const Strings written = WriteFolder(folders.back(), 1 + 40 * f, 40);
        documents.insert(documents.end(), written.begin(), written.end());
    }
    ASSERT_EQ(RunOn(store_, {"init"}).code, 0);
    for (const Result& result : LoadAtOnce(folders)) {
        ASSERT_EQ(result.code, 0) << Show(result);
        const json summary = Json(result);
        // No document is shared between folders, so each loader must import exactly its own 40,
        // however long it had to wait for the store.
        EXPECT_EQ(summary["imported"], 40) << Show(result);
        EXPECT_EQ(summary["failed"], 0) << Show(result);
    }
    ExpectRegisteredOnce(documents);
    ExpectSameExports(folders, documents);
}

}  // namespace
}  // namespace zrtool
