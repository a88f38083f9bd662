// Several zrmeta serve processes on one store (of either kind) answer alike;
// on PostgreSQL they also serve from a hot standby while the primary takes
// the loads: a record imported on the primary is found through a server on
// the standby once the standby has replayed it; servers on the primary and
// on the standby answer alike; a load at the primary does not disturb the
// standby's server; a write through the standby fails clearly and changes
// nothing.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Catalogue.h"
#include "PgAdmin.h"
#include "StrictXml.h"
#include "TestStore.h"
#include "ToolRunner.h"
#include "ZrMetaDatabase.h"

extern char** environ;

namespace {

using nlohmann::json;
using zrtest::TestStore;
using zrtool::Result;
using zrtool::Show;
using zrtool::Workspace;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

// Every server of a test names this address in its links, so that servers on
// different ports can give the same bytes.
constexpr const char* kBaseUrl = "http://catalogue.example";
constexpr const char* kItems = "/collections/metadata/items";
// Generous: these bound a hang on a loaded machine, they measure nothing.
constexpr auto kReplayWait = std::chrono::seconds(60);
constexpr auto kServeStart = std::chrono::seconds(30);

// ---- the standby ----

// The port of the run's hot standby: ZR_TEST_PG_STANDBY_PORT when the cluster
// came with one, else the one "$ZR_TEST_PG_CTL standby" starts, or finds
// running. Empty, with why, when there is none.
std::string StandbyPort(std::string& why) {
    if (const char* port = std::getenv("ZR_TEST_PG_STANDBY_PORT"); port && *port) return port;
    const char* ctl = std::getenv("ZR_TEST_PG_CTL");
    if (!ctl || !*ctl) {
        why = "neither ZR_TEST_PG_STANDBY_PORT nor ZR_TEST_PG_CTL names a standby";
        return {};
    }
    const std::string command = std::string("'") + ctl + "' standby 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        why = std::string("cannot run ") + ctl + ": " + std::strerror(errno);
        return {};
    }
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
    const int status = pclose(pipe);
    std::smatch port;
    static const std::regex told("ZR_TEST_PG_STANDBY_PORT=([0-9]+)");
    if (status == 0 && std::regex_search(said, port, told)) return port[1];
    why = command + " gave no standby: " + said;
    return {};
}

// The store's record with the standby as its server.
TAVO::TavoDsConnection OnStandby(TAVO::TavoDsConnection record, const std::string& port) {
    const std::string server = record.server.Str();
    record.server = (server.substr(0, server.rfind(':') + 1) + port).c_str();
    return record;
}

// Waits until the standby has replayed all that the primary had written
// when called; false with why when it has not within kReplayWait.
bool ReplayedOnStandby(TestStore& primary, const TAVO::TavoDsConnection& standby,
                       std::string& why) {
    const auto rows = primary.Rows("Select pg_current_wal_lsn()::text", 1);
    if (rows.size() != 1 || !std::regex_match(rows[0][0], std::regex("[0-9A-F]+/[0-9A-F]+"))) {
        why = "the primary told no WAL position";
        return false;
    }
    const std::string written = rows[0][0];
    const auto deadline = Clock::now() + kReplayWait;
    // The store's role, made on the primary, logs in on the standby only once
    // the standby has replayed it: a loaded machine replays it late.
    ZRK::ZrODBCCIConnection reader;
    while (!reader.DriverConnectForReading(standby.driver, standby.server, standby.database,
                                           standby.user, standby.password)) {
        if (Clock::now() >= deadline) {
            why = "cannot connect to the standby: " + reader.LastError();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string replayed =
        "Select Count(1) Where pg_last_wal_replay_lsn() >= '" + written + "'::pg_lsn";
    while (Clock::now() < deadline) {
        if (reader.ExecStatCount(replayed.c_str(), "standby") == 1) return true;
        if (reader.LastStatementFailed()) {
            why = "the standby did not tell its replay position: " + reader.LastError();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "the standby had not replayed " + written + " after " +
          std::to_string(kReplayWait.count()) + " s";
    return false;
}

// ---- zrmeta in the background ----

// zrmeta's options for the store; an SQLite file's record leaves some empty.
Strings StoreOptions(const TAVO::TavoDsConnection& record) {
    const std::pair<const char*, std::string> options[] = {
        {"--store-driver", record.driver.Str()},
        {"--store-server", record.server.Str()},
        {"--store-database", record.database.Str()},
        {"--store-user", record.user.Str()}};
    Strings args;
    for (const auto& [option, value] : options) {
        if (value.empty()) continue;
        args.push_back(option);
        args.push_back(value);
    }
    return args;
}

Strings Joined(Strings first, const Strings& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

std::vector<char*> Pointers(Strings& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A zrmeta run that goes on while the test does other things: its stderr goes
// to a log file in the workspace; killed when it is still running at the end.
// The store's password comes from the test's own environment.
class Background {
public:
    Background(const Workspace& space, const Strings& args, const std::string& name)
        : log_(space.Path(name + ".log")) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addchdir_np(&actions, space.Dir().c_str());
        Strings argv = Joined({ZRMETA_BINARY}, args);
        std::vector<char*> pointers = Pointers(argv);
        const int failed =
            posix_spawn(&pid_, ZRMETA_BINARY, &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed) {
            pid_ = -1;
            ADD_FAILURE() << "cannot start " << ZRMETA_BINARY << ": " << std::strerror(failed);
        }
    }
    ~Background() {
        if (!Running()) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool Running() {
        if (pid_ < 0 || ended_) return false;
        ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
        return !ended_;
    }
    // Sends the signal (none: 0), then waits at most 30 s for the end; the
    // exit code, or -1 when it was killed or had to be.
    int End(int signal) {
        if (Running() && signal != 0) kill(pid_, signal);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Running() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (Running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            ended_ = true;
            return -1;
        }
        return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    std::string Log() const { return zrtool::ReadFile(log_); }

private:
    std::string log_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

struct Answer {
    int status = 0;   // 0: no answer at all
    std::string body;
};

struct Request {
    std::string path;
    std::string cswBody;   // empty: a GET
};

// A CSW timestamp says when an answer was made: the one part of it that
// must differ between servers.
std::string WithoutTimestamp(std::string body) {
    static const std::regex stamp("timestamp=\"[^\"]*\"");
    return std::regex_replace(body, stamp, "timestamp=\"\"");
}

// zrmeta serve on a store, on a free loopback port.
class Server {
public:
    Server(const Workspace& space, const TAVO::TavoDsConnection& store, const std::string& name,
           const Strings& extra = {})
        : port_(FreePort()),
          process_(space,
                   Joined(Joined(StoreOptions(store), extra),
                          {"serve", "--port", std::to_string(port_), "--workers", "2",
                           "--base-url", kBaseUrl}),
                   name),
          client_("127.0.0.1", port_) {
        client_.set_connection_timeout(2, 0);
        client_.set_read_timeout(30, 0);
    }

    // Whether it answers /conformance within kServeStart; why not in why.
    bool Ready(std::string& why) {
        const auto deadline = Clock::now() + kServeStart;
        while (Clock::now() < deadline) {
            if (!process_.Running()) {
                why = "zrmeta serve ended at start: " + process_.Log();
                return false;
            }
            if (Get("/conformance").status == 200) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why = "zrmeta serve did not answer within " + std::to_string(kServeStart.count()) + " s";
        return false;
    }

    Answer Get(const std::string& path) { return Kept(client_.Get(path)); }
    Answer Ask(const Request& request) {
        if (request.cswBody.empty()) return Get(request.path);
        return Kept(client_.Post(request.path, request.cswBody, "application/xml"));
    }
    // Stops it as Ctrl-C would; its exit code.
    int Stop() { return process_.End(SIGTERM); }
    std::string Log() const { return process_.Log(); }

private:
    static Answer Kept(const httplib::Result& result) {
        if (!result) return {};
        return {result->status, WithoutTimestamp(result->body)};
    }
    int port_;
    Background process_;
    httplib::Client client_;
};

// ---- what is served ----

// A datasource and its one dataset, both titled with word and number, the
// dataset placed at a box that no example document meets.
constexpr const char* kProbeWord = "Replayprobe";
constexpr const char* kProbeBox = "170.1,-10.3,170.3,-10.1";

std::string Retitled(const std::string& document, const std::string& title,
                     const std::string& newTitle) {
    std::string text = zrtool::ReadFile(zrtool::Example(document));
    const std::size_t at = text.find(">" + title + "<");
    if (at == std::string::npos) {
        ADD_FAILURE() << document << " holds no title " << title;
        return text;
    }
    return text.replace(at + 1, title.size(), newTitle);
}

std::string ProbeSourceTitle(int number) {
    return std::string(kProbeWord) + " source " + std::to_string(number);
}

std::string ProbeDatasetTitle(int number) {
    return std::string(kProbeWord) + " dataset " + std::to_string(number);
}

// Imports the probe through the library, on the primary.
void ImportProbe(const Workspace& space, TestStore& primary, int number) {
    space.Write("probe.xml", Retitled("docs/alps.xml", "Eastern Alps elevation archive",
                                      ProbeSourceTitle(number)));
    space.Write("probe-dem.xml", Retitled("docs/alps-dem.xml",
                                          "Digital elevation model of the Eastern Alps, 25 m",
                                          ProbeDatasetTitle(number)));
    ZRK::ZrMetaDatabase store;
    ASSERT_TRUE(store.OpenMtDataBase(primary.Record())) << store.GetLastError().Str();
    TAVO::TavoDsConnection where;
    where.engineType = ZRK::ZrMtEngine::kServerNamed;
    where.server = ("/srv/probe/" + std::to_string(number)).c_str();
    ZRK::ZrDataSource source(where, "replay probe");
    TAVO::TavoString sourcePath = space.Path("probe.xml").c_str();
    ASSERT_TRUE(store.ImportMetaData(&source, sourcePath)) << store.GetLastError().Str();
    ZRK::ZrDataset dataset(&source, "dem", 3, TAVO::TavoRect2D(170.1, -10.1, 170.3, -10.3), 1);
    TAVO::TavoString datasetPath = space.Path("probe-dem.xml").c_str();
    ASSERT_TRUE(store.ImportMetaData(&dataset, datasetPath)) << store.GetLastError().Str();
}

std::string CswGetRecords(const std::string& filter) {
    return "<csw:GetRecords xmlns:csw=\"http://www.opengis.net/cat/csw/2.0.2\" "
           "xmlns:ogc=\"http://www.opengis.net/ogc\" xmlns:gml=\"http://www.opengis.net/gml\" "
           "service=\"CSW\" version=\"2.0.2\" resultType=\"results\" maxRecords=\"20\">"
           "<csw:Query typeNames=\"csw:Record\"><csw:ElementSetName>full</csw:ElementSetName>"
           "<csw:Constraint version=\"1.1.0\"><ogc:Filter>" +
           filter + "</ogc:Filter></csw:Constraint></csw:Query></csw:GetRecords>";
}

std::string AnyTextLike(const std::string& word) {
    return "<ogc:PropertyIsLike wildCard=\"%\" singleChar=\"_\" escapeChar=\"\\\">"
           "<ogc:PropertyName>csw:AnyText</ogc:PropertyName><ogc:Literal>%" +
           word + "%</ogc:Literal></ogc:PropertyIsLike>";
}

const char* kProbeBoxFilter =
    "<ogc:BBOX><ogc:PropertyName>ows:BoundingBox</ogc:PropertyName><gml:Envelope "
    "srsName=\"EPSG:4326\"><gml:lowerCorner>170.1 -10.3</gml:lowerCorner><gml:upperCorner>170.3 "
    "-10.1</gml:upperCorner></gml:Envelope></ogc:BBOX>";

// The requests whose answers depend on the store alone: every server of one
// store, on the primary or on a standby that has replayed, gives the same
// bytes.
std::vector<Request> StoreAnswers(const std::string& probeId) {
    const std::string q = std::string(kItems) + "?q=" + kProbeWord;
    return {
        {q, ""},
        {std::string(kItems) + "?bbox=" + kProbeBox, ""},
        {std::string(kItems) + "/" + probeId, ""},
        {std::string(kItems) + "/" + probeId + "?f=html", ""},
        {std::string(kItems) + "?limit=50", ""},
        {std::string(kItems) + "?q=Bodensee&f=html", ""},
        {"/csw?service=CSW&version=2.0.2&request=GetRecordById&elementSetName=full&id=" + probeId,
         ""},
        {"/csw", CswGetRecords(AnyTextLike(kProbeWord))},
        {"/csw", CswGetRecords(kProbeBoxFilter)},
    };
}

json JsonOf(const Answer& answer) {
    try {
        return json::parse(answer.body);
    } catch (const json::exception& error) {
        ADD_FAILURE() << "not JSON (" << error.what() << "): " << answer.body.substr(0, 400);
        return json::object();
    }
}

// The ids of an items answer's features, and their titles.
Strings Ids(const json& items) {
    Strings ids;
    for (const json& feature : items.value("features", json::array()))
        ids.push_back(feature.value("id", std::string()));
    return ids;
}

Strings Titles(const json& items) {
    Strings titles;
    for (const json& feature : items.value("features", json::array()))
        titles.push_back(feature["properties"].value("title", std::string()));
    std::sort(titles.begin(), titles.end());
    return titles;
}

// The id of the feature of an items answer with that title; empty when none has it.
std::string IdOfTitle(const json& items, const std::string& title) {
    for (const json& feature : items.value("features", json::array()))
        if (feature["properties"].value("title", std::string()) == title)
            return feature.value("id", std::string());
    return {};
}

// Each of the others answers every request of StoreAnswers with the bytes the
// reference gives; the CSW answers are namespace-well-formed and hold the probe.
void ExpectAnswersAlike(Server& reference, const std::vector<Server*>& others,
                        const std::string& probeId) {
    for (const Request& request : StoreAnswers(probeId)) {
        SCOPED_TRACE(request.path + (request.cswBody.empty() ? "" : " (POST)"));
        const Answer expected = reference.Ask(request);
        ASSERT_EQ(expected.status, 200) << expected.body;
        if (request.path == "/csw") {
            const zrtest::StrictReading read = zrtest::ReadStrictly(expected.body);
            EXPECT_TRUE(read.problem.empty()) << read.problem;
            EXPECT_NE(expected.body.find(">" + ProbeDatasetTitle(1) + "<"), std::string::npos)
                << expected.body;
        }
        for (Server* server : others) {
            const Answer answer = server->Ask(request);
            EXPECT_EQ(answer.status, expected.status);
            EXPECT_TRUE(answer.body == expected.body)
                << "one server answered\n" << answer.body.substr(0, 2000)
                << "\nthe other\n" << expected.body.substr(0, 2000);
        }
    }
}

// zrmeta on a store, waited for.
Result RunOn(const Workspace& space, const TAVO::TavoDsConnection& store, const Strings& args) {
    return space.Run(Joined(StoreOptions(store), args));
}

// The example catalogue, loaded by zrmeta on the primary.
void LoadExamples(const Workspace& space, TestStore& primary) {
    const Result init = RunOn(space, primary.Record(), {"init"});
    ASSERT_EQ(init.code, 0) << Show(init);
    const Result load = RunOn(space, primary.Record(), {"load", zrtool::Example("manifest.json")});
    ASSERT_EQ(load.code, 0) << Show(load);
}

// Two servers on one store of the run's kind answer every request alike.
TEST(SeveralServersTest, OnOneStoreAnswerAlike) {
    TestStore store;
    Workspace space;
    if (store.IsPostgres()) {
        ASSERT_EQ(setenv("ZRMETA_STORE_PASSWORD", store.Record().password.Cstr(), 1), 0);
    }
    LoadExamples(space, store);
    ImportProbe(space, store, 1);
    Server first(space, store.Record(), "serve-first");
    Server second(space, store.Record(), "serve-second");
    std::string why;
    for (Server* server : {&first, &second}) ASSERT_TRUE(server->Ready(why)) << why;
    const json byBox = JsonOf(first.Get(std::string(kItems) + "?bbox=" + kProbeBox));
    const std::string probeId = IdOfTitle(byBox, ProbeDatasetTitle(1));
    ASSERT_FALSE(probeId.empty()) << byBox.dump();
    ExpectAnswersAlike(first, {&second}, probeId);
    for (Server* server : {&first, &second}) EXPECT_EQ(server->Stop(), 0) << server->Log();
}

// A fresh store on the primary and the run's standby of it.
class StandbyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (zrtest::CurrentStoreKind() != zrtest::StoreKind::Postgres || !zrtest::PgConfigured())
            GTEST_SKIP() << "a hot standby needs the PostgreSQL store: run the suite with "
                            "ZR_TEST_STORE=postgres under scripts/pg-cluster.sh run";
        std::string why;
        const std::string port = StandbyPort(why);
        ASSERT_FALSE(port.empty()) << why;
        primary_ = std::make_unique<TestStore>();
        ASSERT_FALSE(primary_->Record().user.IsEmpty()) << "no store on the primary";
        standby_ = OnStandby(primary_->Record(), port);
        // Every zrmeta of the test, on either server, logs in as the store's role.
        ASSERT_EQ(setenv("ZRMETA_STORE_PASSWORD", primary_->Record().password.Cstr(), 1), 0);
        LoadExamples(space_, *primary_);
    }

    void WaitForReplay() {
        std::string why;
        ASSERT_TRUE(ReplayedOnStandby(*primary_, standby_, why)) << why;
    }

    Workspace space_;
    std::unique_ptr<TestStore> primary_;
    TAVO::TavoDsConnection standby_;
};

// Every statement a traced zrmeta sent, and whether any failed.
Strings TracedStatements(const std::string& log, bool& anyFailed) {
    Strings statements;
    anyFailed = false;
    const std::string traced = "zrmeta: trace: ";
    std::size_t at = 0;
    while ((at = log.find(traced, at)) != std::string::npos) {
        at += traced.size();
        const std::string line = log.substr(at, log.find('\n', at) - at);
        if (line.rfind("  failed: ", 0) == 0)
            anyFailed = true;
        else
            statements.push_back(line);
    }
    return statements;
}

TEST_F(StandbyTest, ServersOnTheStandbyFindWhatThePrimaryTookAndAnswerAsItsServerDoes) {
    // A store without one of the library's additions: a server opens it for
    // reading and goes on without, where a writing open would add it again.
    primary_->Exec("Drop Index KyMtDsRegisterTable");
    WaitForReplay();
    // Started before the probe exists: what they find of it afterwards comes
    // through replay into a running server, not from a fresh start.
    Server onPrimary(space_, primary_->Record(), "serve-primary");
    Server onStandby(space_, standby_, "serve-standby");
    Server tracedOnStandby(space_, standby_, "serve-standby-traced", {"--trace"});
    std::string why;
    for (Server* server : {&onPrimary, &onStandby, &tracedOnStandby})
        ASSERT_TRUE(server->Ready(why)) << why;
    const std::string probeQuery = std::string(kItems) + "?q=" + kProbeWord;
    ASSERT_EQ(JsonOf(onStandby.Get(probeQuery)).value("numberMatched", -1), 0);

    ImportProbe(space_, *primary_, 1);
    WaitForReplay();

    // Found on the standby by text, by box and by id.
    const json byText = JsonOf(onStandby.Get(probeQuery));
    EXPECT_EQ(Titles(byText), Strings({ProbeDatasetTitle(1), ProbeSourceTitle(1)}))
        << byText.dump();
    const json byBox = JsonOf(onStandby.Get(std::string(kItems) + "?bbox=" + kProbeBox));
    const std::string probeId = IdOfTitle(byBox, ProbeDatasetTitle(1));
    ASSERT_FALSE(probeId.empty()) << byBox.dump();
    const Answer byId = onStandby.Get(std::string(kItems) + "/" + probeId);
    ASSERT_EQ(byId.status, 200) << byId.body;
    EXPECT_EQ(JsonOf(byId)["properties"].value("title", std::string()), ProbeDatasetTitle(1));

    ExpectAnswersAlike(onPrimary, {&onStandby, &tracedOnStandby}, probeId);

    // All a server asks of its store is to read it.
    for (Server* server : {&onPrimary, &onStandby, &tracedOnStandby})
        EXPECT_EQ(server->Stop(), 0) << server->Log();
    bool anyFailed = false;
    const Strings statements = TracedStatements(tracedOnStandby.Log(), anyFailed);
    EXPECT_FALSE(anyFailed) << tracedOnStandby.Log().substr(0, 4000);
    EXPECT_FALSE(statements.empty()) << tracedOnStandby.Log();
    // Taking a snapshot to read a document in is reading too.
    static const std::regex reading("(select|with|set transaction isolation level)\\b.*",
                                    std::regex::icase);
    for (const std::string& statement : statements)
        EXPECT_TRUE(std::regex_match(statement, reading)) << statement;
}

// Documents a load adds: datasources titled with the probe word.
constexpr int kLoadedProbes = 40;

void WriteProbeFolder(const Workspace& space) {
    for (int number = 1; number <= kLoadedProbes; ++number)
        space.Write("probes/probe-" + std::to_string(number) + ".xml",
                    Retitled("docs/alps.xml", "Eastern Alps elevation archive",
                             ProbeSourceTitle(number)));
}

TEST_F(StandbyTest, ALoadAtThePrimaryDoesNotDisturbTheStandbysServer) {
    WaitForReplay();
    Server onStandby(space_, standby_, "serve-standby");
    std::string why;
    ASSERT_TRUE(onStandby.Ready(why)) << why;
    const json lakes = JsonOf(onStandby.Get(std::string(kItems) + "?q=Bodensee"));
    const Strings lakeIds = Ids(lakes);
    ASSERT_FALSE(lakeIds.empty()) << lakes.dump();
    // Nothing the load adds meets these: they stay as they were, byte for byte.
    const std::vector<Request> untouched = {
        {std::string(kItems) + "?q=Bodensee", ""},
        {std::string(kItems) + "/" + lakeIds[0], ""},
        {"/csw?service=CSW&version=2.0.2&request=GetRecordById&elementSetName=full&id=" +
             lakeIds[0], ""},
        {"/csw", CswGetRecords(AnyTextLike("Bodensee"))},
    };
    std::vector<Answer> before;
    for (const Request& request : untouched) {
        before.push_back(onStandby.Ask(request));
        ASSERT_EQ(before.back().status, 200) << request.path << ": " << before.back().body;
    }

    WriteProbeFolder(space_);
    Background load(space_,
                    Joined(StoreOptions(primary_->Record()), {"load", space_.Path("probes")}),
                    "load");
    const std::string probeCount = std::string(kItems) + "?limit=1&q=" + kProbeWord;
    int answeredDuringLoad = 0;
    long seen = 0;
    while (load.Running()) {
        for (std::size_t i = 0; i < untouched.size(); ++i) {
            const Answer answer = onStandby.Ask(untouched[i]);
            ASSERT_EQ(answer.status, 200)
                << untouched[i].path << " during the load: " << answer.body;
            ASSERT_TRUE(answer.body == before[i].body)
                << untouched[i].path << " changed during the load:\n"
                << answer.body.substr(0, 2000);
        }
        // Documents appear whole and stay: the count only grows.
        const long count = JsonOf(onStandby.Get(probeCount)).value("numberMatched", -1L);
        ASSERT_GE(count, seen) << "the standby's server lost documents it had served";
        ASSERT_LE(count, kLoadedProbes);
        seen = count;
        if (load.Running()) ++answeredDuringLoad;
    }
    ASSERT_EQ(load.End(0), 0) << load.Log();
    ASSERT_GT(answeredDuringLoad, 0) << "the load ended before the standby's server had answered "
                                        "once: nothing was shown";

    WaitForReplay();
    Server onPrimary(space_, primary_->Record(), "serve-primary");
    ASSERT_TRUE(onPrimary.Ready(why)) << why;
    const std::string allProbes = std::string(kItems) + "?limit=100&q=" + kProbeWord;
    const Answer fromStandby = onStandby.Get(allProbes);
    EXPECT_EQ(JsonOf(fromStandby).value("numberMatched", -1), kLoadedProbes);
    EXPECT_TRUE(fromStandby.body == onPrimary.Get(allProbes).body)
        << "the standby's server answered\n" << fromStandby.body.substr(0, 2000);
    EXPECT_EQ(onStandby.Stop(), 0) << onStandby.Log();
}

TEST_F(StandbyTest, WritesThroughTheStandbyFailClearlyAndChangeNothing) {
    WaitForReplay();
    const Strings listing = {"--json", "list"};
    const Strings exported = {"export", "--source", zrtool::kCadastre};
    const Result listedBefore = RunOn(space_, standby_, listing);
    const Result exportedBefore = RunOn(space_, standby_, exported);
    ASSERT_EQ(listedBefore.code, 0) << Show(listedBefore);
    ASSERT_EQ(exportedBefore.code, 0) << Show(exportedBefore);

    // Through the library: whether the open already refuses or the import
    // does, the caller is told the standby's refusal.
    space_.Write("probes/probe.xml", Retitled("docs/alps.xml", "Eastern Alps elevation archive",
                                              ProbeSourceTitle(1)));
    {
        ZRK::ZrMetaDatabase store;
        TAVO::TavoDsConnection where;
        where.engineType = ZRK::ZrMtEngine::kServerNamed;
        where.server = "/srv/probe/1";
        ZRK::ZrDataSource source(where, "replay probe");
        TAVO::TavoString path = space_.Path("probes/probe.xml").c_str();
        const bool imported = store.OpenMtDataBase(standby_) && store.ImportMetaData(&source, path);
        EXPECT_FALSE(imported);
        EXPECT_NE(store.GetLastError().Str().find("[25006]"), std::string::npos)
            << store.GetLastError().Str();
        EXPECT_EQ(store.LastErrorCode(), ZRK::ZrMtErrorCode::ReadOnly)
            << store.GetLastError().Str();
    }

    // Through zrmeta: each command fails with the store's words for it.
    const std::vector<Strings> writes = {
        {"import", space_.Path("probes/probe.xml"), "--server", "/srv/probe/2"},
        {"load", space_.Path("probes")},
        {"set", "title", "changed", "--source", zrtool::kCadastre},
        {"describe", "--source", zrtool::kCadastre, "--describer", "changed"},
        {"delete", "--source", zrtool::kCadastre},
        {"reindex"},
        {"drop", "--yes"},
    };
    for (const Strings& write : writes) {
        const Result result = RunOn(space_, standby_, write);
        EXPECT_EQ(result.code, 1) << write[0] << ": " << Show(result);
        EXPECT_NE(result.err.find("[25006]"), std::string::npos)
            << write[0] << ": " << Show(result);
    }

    // Neither the standby nor the primary it follows holds anything else.
    WaitForReplay();
    for (const TAVO::TavoDsConnection* store : {&standby_, &primary_->Record()}) {
        const Result listed = RunOn(space_, *store, listing);
        EXPECT_EQ(listed.out, listedBefore.out) << store->server.Str();
        const Result document = RunOn(space_, *store, exported);
        EXPECT_EQ(document.out, exportedBefore.out) << store->server.Str();
    }
}

}  // namespace
