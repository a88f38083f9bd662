// What zrmeta takes in: documents that are files and XML, values of any
// length, and a store that is usable, each refused with its own reason.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "StoreArgs.h"
#include "TestStore.h"
#include "ToolRunner.h"

namespace zrtool {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// A FIFO that tells whether anything opened it for reading. A writer's
// non-blocking open succeeds only while a reader has it open (or waits in
// its open, which the writer then ends), so a tool that opened it neither
// hangs nor goes unnoticed.
class WatchedFifo {
public:
    explicit WatchedFifo(std::string path) : path_(std::move(path)) {
        created_ = mkfifo(path_.c_str(), 0600) == 0;
        watcher_ = std::thread([this] {
            while (!stop_) {
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    opened_ = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~WatchedFifo() {
        stop_ = true;
        watcher_.join();
    }
    WatchedFifo(const WatchedFifo&) = delete;
    WatchedFifo& operator=(const WatchedFifo&) = delete;

    bool Created() const { return created_; }
    bool Opened() const { return opened_; }

private:
    std::string path_;
    bool created_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> opened_{false};
    std::thread watcher_;
};

// A listening-free Unix socket bound at path; closed (the name stays) at the end.
class BoundSocket {
public:
    explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        bound_ =
            fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    bool Bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

// Every kind of special file, through import, a manifest's load, a
// folder's load and as the load's own argument: refused with its kind,
// never opened, nothing stored.
// Both ways to the file are one store: what one stores the other gives back.
TEST(StoreVia, NativeAndOdbcReachTheSameFile) {
    Workspace space;
    space.Write("doc.xml", "<metadata><title>Gr\xC3\xBC\xC3\x9F" "e aus Z\xC3\xBCrich</title>"
                           "<note a=\"1\">\xE6\xB7\xB1\xE5\x9C\xB3</note></metadata>");
    ASSERT_EQ(space.Run({"--store-via", "odbc", "init"}).code, 0);
    const Result imported =
        space.Run({"--store-via", "native", "import", space.Path("doc.xml"), "--server", "/d"});
    ASSERT_EQ(imported.code, 0) << imported.err;
    std::vector<std::string> exports;
    for (const char* via : {"native", "odbc"}) {
        const Result exported = space.Run({"--store-via", via, "export", "--source", "/d"});
        EXPECT_EQ(exported.code, 0) << via << ": " << exported.err;
        exports.push_back(exported.out);
    }
    EXPECT_NE(exports[0].find("Z\xC3\xBCrich"), std::string::npos) << exports[0];
    EXPECT_EQ(exports[0], exports[1]);
    // The driver's shared object names the ODBC way on its own.
    EXPECT_EQ(space.Run({"--store-driver", "libsqlite3odbc.so", "list"}).out,
              space.Run({"list"}).out);
}

TEST(SpecialFiles, FailThroughImportAndLoadWithoutBeingOpened) {
    Workspace space;
    ASSERT_EQ(space.Run({"init"}).code, 0);
    WatchedFifo fifo(space.Path("fifo.xml"));
    ASSERT_TRUE(fifo.Created());
    BoundSocket socket(space.Path("socket.xml"));
    ASSERT_TRUE(socket.Bound());
    struct Case {
        std::string path;
        std::string kind;
    };
    const Case cases[] = {
        {space.Path("fifo.xml"), "a FIFO"},
        {"/dev/null", "a character device"},
        {space.Path("socket.xml"), "a socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string reason = "not a regular file (" + c.kind + ")";
        const Result import = space.Run({"import", c.path, "--server", "/srv/special"});
        EXPECT_EQ(import.code, 1) << Show(import);
        EXPECT_EQ(import.err, "zrmeta: import: cannot read '" + c.path + "': " + reason + "\n");

        space.Write(
            "manifest.json",
            json{{"datasources", {{{"server", "/srv/special"}, {"document", c.path}}}}}.dump());
        const Result load = space.Run({"load", "manifest.json", "--json"});
        EXPECT_EQ(load.code, 1) << Show(load);
        const json summary = Json(load);
        ASSERT_EQ(summary["failures"].size(), 1u) << summary.dump(2);
        EXPECT_EQ(summary["failures"][0]["reason"], "cannot read the document: " + reason);

        const Result origin = space.Run({"load", c.path});
        EXPECT_EQ(origin.code, 1) << Show(origin);
        EXPECT_EQ(origin.err, "zrmeta: load: cannot read '" + c.path + "': " + reason + "\n");
    }

    // In a folder each kind is left out by name, beside a document that goes in.
    space.Write("folder/good.xml", "<metadata><title>good</title></metadata>");
    for (const Case& c : cases)
        ASSERT_EQ(
            symlink(c.path.c_str(), space.Path("folder/" + c.kind.substr(2) + ".xml").c_str()), 0);
    const json folder = Json(space.Run({"load", "folder", "--json"}));
    EXPECT_EQ(folder["imported"], 1);
    ASSERT_EQ(folder["left_out"].size(), 3u) << folder.dump(2);
    for (const json& out : folder["left_out"])
        EXPECT_EQ(out["reason"].get<std::string>().rfind("not a regular file (", 0), 0u)
            << out.dump();

    EXPECT_FALSE(fifo.Opened()) << "the FIFO was opened";
    const json listed = Json(space.Run({"list", "--json"}));
    ASSERT_EQ(listed["datasources"].size(), 1u) << listed.dump(2);
}

// The tool on the store of this run (SQLite or PostgreSQL).
class OnTheStore : public ::testing::Test {
protected:
    Result Run(const Strings& args) {
        return space_.Run(WithStore(store_, args), StorePassword(store_));
    }
    Result Import(const std::string& document, const std::string& server) {
        space_.Write("doc.xml", document);
        return Run({"import", space_.Path("doc.xml"), "--server", server});
    }

    zrtest::TestStore store_;
    Workspace space_;
};

TEST_F(OnTheStore, SetTakesAValueOfAnyLengthAndGetGivesItBackWhole) {
    ASSERT_EQ(Run({"init"}).code, 0);
    const Result imported =
        Import("<metadata><title>short</title><abstract>a</abstract></metadata>", "/srv/long");
    ASSERT_EQ(imported.code, 0) << Show(imported);
    // Two-, three- and four-byte characters, so that no cut falls on a
    // character boundary by chance.
    const std::string piece =
        "Flussgebiet \xC3\x9C"
        "ber\xE2\x80\x93sicht \xF0\x9F\x8C\x8A ";
    std::string value;
    while (value.size() + piece.size() <= 70000) value += piece;
    value.append(70000 - value.size(), '.');

    const Result set = Run({"set", "abstract", value, "--source", "/srv/long"});
    ASSERT_EQ(set.code, 0) << Show(set).substr(0, 500);
    const Result got = Run({"get", "abstract", "--source", "/srv/long"});
    ASSERT_EQ(got.code, 0) << Show(got).substr(0, 500);
    EXPECT_TRUE(got.out == value + "\n") << "got " << got.out.size() << " bytes";
    const Result exported = Run({"export", "--source", "/srv/long"});
    EXPECT_TRUE(exported.out ==
                "<metadata><title>short</title><abstract>" + value + "</abstract></metadata>\n")
        << exported.out.substr(0, 200);
    // The row keeps the value cut to its column, between characters.
    const auto rows =
        store_.Rows("Select KyMtValueStr From KyMetaData_1 Where KyMtName = 'abstract'", 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_LE(rows[0][0].size(), 128u);
    EXPECT_GE(rows[0][0].size(), 125u);
    EXPECT_EQ(value.compare(0, rows[0][0].size(), rows[0][0]), 0) << rows[0][0];
}

// Not XML: refused by import with the place and the reason, nothing stored.
TEST_F(OnTheStore, ImportRefusesWhatIsNoXmlWithItsPlace) {
    ASSERT_EQ(Run({"init"}).code, 0);
    const struct {
        const char* document;
        const char* reason;
    } cases[] = {
        {"<a/><b/>", "line 1, column 5: a second top element: a document has one"},
        {"<a>x</a> tail", "line 1, column 10: text after the top element"},
        {"<a/>\n<?xml version=\"1.0\"?>",
         "line 2, column 1: a second XML declaration, after the top element"},
        {"<r>\x01\x02</r>",
         "line 1, column 4: the character U+0001 stands in the document as itself"},
        {"<r>&#xFFFE;</r>",
         "line 1, column 4: the character reference &#xFFFE; in a text names U+FFFE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        const Result result = Import(c.document, "/srv/broken");
        EXPECT_EQ(result.code, 1) << Show(result);
        EXPECT_EQ(
            result.err.rfind(
                "zrmeta: import: cannot import '" + space_.Path("doc.xml") + "': " + c.reason, 0),
            0u)
            << result.err;
    }
    EXPECT_TRUE(Json(Run({"list", "--json"}))["datasources"].empty());
}

TEST_F(OnTheStore, TextsBesideCdataComeBackWithTheirWhitespace) {
    ASSERT_EQ(Run({"init"}).code, 0);
    ASSERT_EQ(
        Import(
            "<r>\n  <s>\n  <![CDATA[ code ]]>\n  </s>\n  <p>one <b>two</b> <i>three</i></p>\n</r>",
            "/srv/cdata")
            .code,
        0);
    const Result exported = Run({"export", "--source", "/srv/cdata"});
    ASSERT_EQ(exported.code, 0) << Show(exported);
    EXPECT_EQ(exported.out, "<r><s>\n   code \n  </s><p>one <b>two</b> <i>three</i></p></r>\n");
}

// A PostgreSQL role without rights on the store's schema: init makes
// nothing, and says so with the server's reason.
TEST_F(OnTheStore, InitFailsWhereTheStoreCannotBeMade) {
    if (!store_.IsPostgres()) GTEST_SKIP() << "roles concern the PostgreSQL store";
    const TAVO::TavoDsConnection stranger = store_.StrangerRecord();
    const Strings args = {"init",
                          "--store-driver",
                          stranger.driver.Str(),
                          "--store-server",
                          stranger.server.Str(),
                          "--store-database",
                          stranger.database.Str(),
                          "--store-user",
                          stranger.user.Str()};
    const Result init = space_.Run(args, {{"ZRMETA_STORE_PASSWORD", stranger.password.Str()}});
    EXPECT_EQ(init.code, 1) << Show(init);
    EXPECT_NE(init.err.find("no schema has been selected to create in"), std::string::npos)
        << Show(init);
    EXPECT_EQ(init.out.find("ready"), std::string::npos) << Show(init);
}

}  // namespace
}  // namespace zrtool
