/*
 * Measures the zrmeta server over HTTP on catalogues of several shapes, kept in SQLite or
 * PostgreSQL. For each shape ServeRun gets a filled store, times opening it through the library,
 * starts the server as a child process on a loopback port and sends it requests of several kinds
 * from varying numbers of client threads. An answer counts as right only if its content agrees
 * with what was asked or with what the shape must give. The rates and latencies collect in
 * CatalogueFigures; they are judged within one catalogue once its server has stopped, and across
 * catalogues at the end of the run.
 */
#include "ServeBench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "BenchClock.h"
#include "RecordId.h"
#include "ZrMetaDatabase.h"

namespace zrbench {

namespace {

// Least gain of eight clients: a kind answering 100 requests/s for one client must reach 500 for
// eight.
constexpr double kClientsRatio = 5.0;       // 8 clients against 1
constexpr double kTenHitsOverRecord = 3.0;  // a ten-hit search against a record by id
constexpr double kRecordOverStatic = 2.0;   // a record by id against /conformance
// Nearly flat: for a catalogue 100 times as large the median may grow to about 1.58 times.
constexpr double kGrowthExponent = 0.1;
constexpr int kSampledRecords = 256;
// The report line says "median of 5" in words, so a change here needs one there.
constexpr int kOpenings = 5;
// Long read timeout, so that a slow search is measured instead of being counted as wrong.
constexpr time_t kAnswerSeconds = 600;

// One request, and what its answer must say.
struct Call {
    std::string path;
    std::string body;   // a POST's; empty: GET
    std::function<bool(const std::string&)> right;
};

struct Kind {
    std::string name;
    // Client threads call this at the same time, each with its own generator, so it must not
    // change shared state.
    std::function<Call(std::mt19937&)> make;
};

// What one kind got from one number of clients.
struct Point {
    long answered = 0, wrong = 0, busy = 0;
    double seconds = 0;
    std::vector<double> ms;   // of the right answers
    double loadBefore = 0, loadAfter = 0;
    std::string firstWrong;
    double Rate() const { return seconds > 0 ? static_cast<double>(answered) / seconds : 0; }
};

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())));
    return values[at];
}

// The first number of the file is the one-minute average; the result is 0 where it cannot be read.
double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// A loopback port nothing listens on now (the server binds it itself a moment
// later; one taken meanwhile fails the start, which the report says).
int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    // The port in address is still 0, which asks the kernel for a free one; getsockname then tells
    // which it chose. If a step fails the result is 0.
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

// Reads the VmRSS line of the process's status, for example "VmRSS:   20480 kB": the text after
// the first six characters is parsed up to the unit and gives 20480. Without such a line the
// result is -1, so it must be asked while the process lives.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The server's process; stopped (SIGKILL if it has not ended) when it goes.
class Server {
public:
    Server(const std::vector<std::string>& arguments, const std::string& log) : log_(log) {
        // Both processes go on from here: the parent leaves the constructor at once, also with -1
        // after a failed fork, while the child must never return into the benchmark.
        pid_ = fork();
        if (pid_ != 0) return;
        std::freopen(log.c_str(), "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit skips the exit handlers and buffered output copied from
        // the parent, and WaitUntilServing sees the process end.
        _exit(127);
    }
    ~Server() {
        // A pid of -1 must not reach kill, where it would mean every process this one may signal;
        // a reaped pid may already belong to another process.
        if (pid_ <= 0 || ended_) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    pid_t Pid() const { return pid_; }

    // Polls up to 6,000 times with 50 ms between, so at least five minutes for a server that keeps
    // running without answering. waitpid with WNOHANG notices a server that has died; this also
    // reaps it, hence ended_.
    bool WaitUntilServing(int port) {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(1, 0);
        for (int i = 0; i < 6000 && pid_ > 0; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                ended_ = true;
                return false;
            }
            auto answer = client.Get("/conformance");
            if (answer && answer->status == 200) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // SIGTERM, and whether it then ended cleanly.
    bool Stop() {
        // For a server that has been started and not yet reaped. waitpid blocks until it ends,
        // without a limit; death by a signal or a non-zero exit status gives false.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        ended_ = true;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string Said() const {
        std::ifstream in(log_);
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return said.substr(0, 400);
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

std::string BoxParameter(const Box& box) {
    std::ostringstream text;
    // Ten significant digits; the default of six would turn 123.456789 into 123.457 and shift the
    // box.
    text.precision(10);
    text << box.west << ',' << box.south << ',' << box.east << ',' << box.north;
    return text.str();
}

// maxRecords is fixed at 10, and the expected numbers returned in Kinds are capped at 10 to match.
// The filter goes in as ready XML, unescaped.
std::string GetRecords(const std::string& resultType, const std::string& filter) {
    return "<csw:GetRecords xmlns:csw=\"http://www.opengis.net/cat/csw/2.0.2\" "
           "xmlns:ogc=\"http://www.opengis.net/ogc\" xmlns:gml=\"http://www.opengis.net/gml\" "
           "service=\"CSW\" version=\"2.0.2\" resultType=\"" + resultType + "\" maxRecords=\"10\">"
           "<csw:Query typeNames=\"csw:Record\"><csw:ElementSetName>summary</csw:ElementSetName>"
           "<csw:Constraint version=\"1.1.0\"><ogc:Filter>" + filter +
           "</ogc:Filter></csw:Constraint></csw:Query></csw:GetRecords>";
}

// A wildcard on both sides finds the word anywhere in the text. The word is inserted as it is, so
// it must hold no markup and no wildcard characters.
std::string AnyTextLike(const std::string& word) {
    return "<ogc:PropertyIsLike wildCard=\"%\" singleChar=\"_\" escapeChar=\"\\\">"
           "<ogc:PropertyName>csw:AnyText</ogc:PropertyName><ogc:Literal>%" + word +
           "%</ogc:Literal></ogc:PropertyIsLike>";
}

std::string BboxFilter(const Box& box) {
    std::ostringstream text;
    text.precision(10);
    // Longitude first, as the server reads EPSG:4326 corners.
    text << "<ogc:BBOX><ogc:PropertyName>ows:BoundingBox</ogc:PropertyName>"
            "<gml:Envelope srsName=\"EPSG:4326\"><gml:lowerCorner>"
         << box.west << ' ' << box.south << "</gml:lowerCorner><gml:upperCorner>" << box.east << ' '
         << box.north << "</gml:upperCorner></gml:Envelope></ogc:BBOX>";
    return text.str();
}

// Text search instead of XML parsing: for numberOfRecordsMatched="120" it finds the name with its
// opening quote and reads 120. The first occurrence counts; -1 means the attribute is absent,
// which cannot pass for a count.
long AttributeNumber(const std::string& xml, const std::string& name) {
    const std::string key = name + "=\"";
    const std::size_t at = xml.find(key);
    return at == std::string::npos ? -1 : std::atol(xml.c_str() + at + key.size());
}

// An OGC API page: it matched `matched` records and shows `shown`.
std::function<bool(const std::string&)> PageOf(long long matched, long long shown) {
    return [matched, shown](const std::string& body) {
        // With exceptions off, a body that is not JSON gives a discarded value, which is no
        // object, so the answer is wrong rather than the thread ending in an exception.
        const auto page = nlohmann::json::parse(body, nullptr, false);
        return page.is_object() && page.value("numberMatched", -1LL) == matched &&
               page.contains("features") && static_cast<long long>(page["features"].size()) == shown;
    };
}

std::function<bool(const std::string&)> CswAnswer(long long matched, long long returned) {
    return [matched, returned](const std::string& body) {
        return AttributeNumber(body, "numberOfRecordsMatched") == matched &&
               AttributeNumber(body, "numberOfRecordsReturned") == returned;
    };
}

// The expected counts come from the shape once, and the lambdas keep their own copies, so the
// kinds do not depend on shape or ids later. ids must not be empty, as its size is the divisor in
// anyId. The names are also keys: JudgeCatalogue looks several of them up by their text, and a
// name changed here alone drops its comparison without a message.
std::vector<Kind> Kinds(const ServeShape& shape, const std::vector<std::string>& ids) {
    const long long words = CommonWordHits(shape);
    const Box common = CommonBox(shape), ten = TenBox(shape);
    const long long boxed = BoxHits(shape, common), tenBoxed = BoxHits(shape, ten);
    const std::string items = "/collections/metadata/items";
    const auto fixed = [](Call call) { return [call](std::mt19937&) { return call; }; };
    const auto anyId = [ids](std::mt19937& random) { return ids[random() % ids.size()]; };
    return {
        {"CSW AnyText hits (1%)",
         fixed({"/csw", GetRecords("hits", AnyTextLike(kCommonWord)), CswAnswer(words, 0)})},
        {"items?q= (1%)",
         fixed({items + "?q=" + kCommonWord + "&limit=10", "", PageOf(words, std::min(words, 10LL))})},
        {"CSW BBOX, 10 summary (1%)",
         fixed({"/csw", GetRecords("results", BboxFilter(common)), CswAnswer(boxed, std::min(boxed, 10LL))})},
        {"items?bbox= (1%)",
         fixed({items + "?bbox=" + BoxParameter(common) + "&limit=10", "", PageOf(boxed, std::min(boxed, 10LL))})},
        {"items/{id}",
         [anyId, items](std::mt19937& random) {
             // The id is drawn once and shared by path and check, so the answer must be the record
             // asked for.
             const std::string id = anyId(random);
             return Call{items + "/" + id, "", [id](const std::string& body) {
                             const auto record = nlohmann::json::parse(body, nullptr, false);
                             return record.is_object() && record.value("id", std::string()) == id;
                         }};
         }},
        {"CSW GetRecordById",
         [anyId](std::mt19937& random) {
             const std::string id = anyId(random);
             return Call{"/csw?service=CSW&version=2.0.2&request=GetRecordById&id=" + id, "",
                         [id](const std::string& body) {
                             return body.find("GetRecordByIdResponse") != std::string::npos &&
                                    body.find(">" + id + "<") != std::string::npos;
                         }};
         }},
        {"/conformance",
         fixed({"/conformance", "", [](const std::string& body) {
                    return body.find("conformsTo") != std::string::npos;
                }})},
        {"items?q= (10 hits)",
         fixed({items + "?q=" + kTenWord + "&limit=10", "", PageOf(10, 10)})},
        {"items?bbox= (10 hits)",
         fixed({items + "?bbox=" + BoxParameter(ten) + "&limit=10", "", PageOf(tenBoxed, std::min(tenBoxed, 10LL))})},
    };
}

enum class Answer { Right, Wrong, Busy };

Answer Send(httplib::Client& http, const Call& call) {
    auto answer = call.body.empty() ? http.Get(call.path.c_str())
                                    : http.Post(call.path.c_str(), call.body, "application/xml");
    // 503 is told apart from a wrong answer: it is the server refusing for now. No answer at all,
    // from a failed connection or a timeout, counts as Wrong.
    if (answer && answer->status == 503) return Answer::Busy;
    return answer && answer->status == 200 && call.right(answer->body) ? Answer::Right : Answer::Wrong;
}

std::unique_ptr<httplib::Client> KeptAliveClient(int port) {
    auto http = std::make_unique<httplib::Client>("127.0.0.1", port);
    http->set_keep_alive(true);
    // As curl and browsers do: with Nagle's algorithm on, a POST's body
    // waits for the acknowledgement of its headers.
    http->set_tcp_nodelay(true);
    http->set_read_timeout(kAnswerSeconds, 0);
    return http;
}

// `clients` connections send the kind's requests back to back for about
// `seconds` (each at least once); the time runs until the last answer.
Point RunPoint(int port, const Kind& kind, int clients, double seconds) {
    Point point;
    std::mutex mutex;
    point.loadBefore = LoadAverage();
    const Stopwatch run;
    // Each thread tallies in its own variables and takes the lock once, after its last request, so
    // the clients do not wait for each other while measured.
    auto client = [&](int index) {
        auto http = KeptAliveClient(port);
        // Seeded by client index: clients draw from different sequences, and a later run repeats
        // the same ones.
        std::mt19937 random(static_cast<unsigned>(index) * 7919u + 17u);
        std::vector<double> mine;
        long wrong = 0, busy = 0;
        std::string firstWrong;
        do {
            const Call call = kind.make(random);
            const Stopwatch watch;
            const Answer answer = Send(*http, call);
            // The time covers the check of the answer too, since Send runs it.
            const double ms = watch.Seconds() * 1e3;
            if (answer == Answer::Right) mine.push_back(ms);
            if (answer == Answer::Busy) ++busy;
            if (answer == Answer::Wrong && wrong++ == 0) firstWrong = call.path;
        } while (run.Seconds() < seconds);
        std::lock_guard<std::mutex> lock(mutex);
        point.answered += static_cast<long>(mine.size());
        point.ms.insert(point.ms.end(), mine.begin(), mine.end());
        point.wrong += wrong;
        point.busy += busy;
        if (point.firstWrong.empty()) point.firstWrong = firstWrong;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) threads.emplace_back(client, i);
    for (std::thread& thread : threads) thread.join();
    // Read after the joins. With 5 s asked and answers of 2 s, a client starts at 0, 2 and 4 s and
    // ends at 6 s: three answers in 6 s, a rate of 0.5.
    point.seconds = run.Seconds();
    point.loadAfter = LoadAverage();
    return point;
}

// Record ids of records spread over the catalogue, as the server names them
// (the datasource's table number, and the dataset's name).
std::vector<std::string> SampledIds(BenchStore& store, const ServeShape& shape, std::string& problem) {
    // A fixed seed gives the same records for the same shape on each run; a record may be drawn
    // twice.
    std::mt19937_64 random(20261225);
    std::map<std::size_t, int> tables;
    std::vector<std::string> ids;
    for (int i = 0; i < kSampledRecords; ++i) {
        const std::size_t r = static_cast<std::size_t>(random() % shape.Records());
        // Records are numbered with the datasources first, then the datasets in groups by
        // datasource. With 100 datasources of 9 datasets, r = 250 is dataset 150 overall, hence
        // datasource 16 and its dataset 6.
        const std::size_t d = r < shape.datasources ? r : (r - shape.datasources) / shape.datasetsEach;
        auto known = tables.find(d);
        if (known == tables.end()) {
            const std::string table = store.TableOf(IdentityOf(ServeSourceRecord(d)));
            const std::optional<int> number = zrmeta::serve::TableNumber(table);
            if (!number) {
                problem = "datasource " + std::to_string(d) + " is not registered";
                return {};
            }
            known = tables.emplace(d, *number).first;
        }
        zrmeta::serve::RecordKey key;
        key.table = known->second;
        key.dataset = r >= shape.datasources;
        if (key.dataset) key.name = ServeDatasetName(d, (r - shape.datasources) % shape.datasetsEach);
        ids.push_back(zrmeta::serve::RecordId(key));
    }
    return ids;
}

std::vector<std::string> ServerArguments(StoreKind kind, BenchStore& store, const ServeOptions& options,
                                         int port) {
    // The first entry is the program path that execv runs. Store options stand before the serve
    // command, its own options after it.
    std::vector<std::string> arguments = {options.zrmeta};
    TAVO::TavoDsConnection& record = store.Record();
    if (kind == StoreKind::Sqlite) {
        arguments.insert(arguments.end(), {"--store-database", store.SqlitePath(), "--store-via",
                                           store.ThroughOdbc() ? "odbc" : "native"});
    } else {
        arguments.insert(arguments.end(), {"--store-driver", record.driver.Str(), "--store-server",
                                           record.server.Str(), "--store-database",
                                           record.database.Str(), "--store-user", record.user.Str()});
    }
    arguments.insert(arguments.end(), {"serve", "--port", std::to_string(port), "--workers",
                                       std::to_string(options.workers)});
    return arguments;
}

// What one catalogue's points gave, per kind and number of clients.
struct CatalogueFigures {
    ServeShape shape;
    // Keyed by kind name, then by number of clients; a kind with a wrong first answer has no
    // entry.
    std::map<std::string, std::map<int, Point>> points;
};

// Runs the benchmark for one kind of store. It keeps references to the options and the report, so
// both must outlive it.
class ServeRun {
public:
    ServeRun(StoreKind kind, const ServeOptions& options, Report& report)
        : kind_(kind), options_(options), report_(report),
          group_(kind == StoreKind::Postgres ? "serve postgres"
                 : options.sqliteThroughOdbc ? "serve sqlite-odbc"
                                             : "serve sqlite"),
          documents_(options.sourceDir, MadeFolder(options.workDir + "/serve-documents")) {}

    void Run() {
        report_.Check(group_ + ": catalogue documents written", documents_.Problem().empty(),
                      documents_.Problem());
        if (!documents_.Problem().empty()) return;
        // A shape whose store cannot be made ready is passed over and the others still run.
        // Listing smaller shapes first lets a larger one grow from them.
        for (const ServeShape& shape : options_.catalogues) {
            BenchStore* store = Ready(shape);
            if (!store) continue;
            MeasureOpening(*store, shape);
            MeasureServer(*store, shape);
        }
        JudgeGrowth();
    }

private:
    static std::string MadeFolder(const std::string& path) {
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
        return path;
    }

    std::string Where(const ServeShape& shape) const {
        return shape.Name() + " (" + Grouped(static_cast<long long>(shape.Records())) + " records)";
    }

    // The fingerprint of the documents is part of the name, so other documents lead to another
    // file and an old catalogue is not taken for the new one. Its 16 hex digits and the closing
    // null fit in the 24 bytes.
    std::string KeptPath(const ServeShape& shape) const {
        char fingerprint[24];
        std::snprintf(fingerprint, sizeof fingerprint, "%016llx", documents_.Fingerprint());
        const std::string dir = options_.cacheDir.empty() ? options_.workDir : MadeFolder(options_.cacheDir);
        return dir + "/serve-" + shape.Name() + "-" + fingerprint + ".db";
    }

    // The store holding the catalogue: kept from an earlier run, grown from
    // a smaller one of the same shape, or built.
    BenchStore* Ready(const ServeShape& shape) {
        // The pointer is borrowed: this object owns the store, and the next call may replace it.
        // nullptr makes Run skip the shape.
        return kind_ == StoreKind::Sqlite ? ReadySqlite(shape) : ReadyPostgres(shape);
    }

    BenchStore* ReadySqlite(const ServeShape& shape) {
        const std::string path = KeptPath(shape);
        std::error_code error;
        // A file under this name is taken as a finished catalogue, since a build bears the
        // .building suffix until it has succeeded.
        if (std::filesystem::exists(path, error)) {
            sqlite_ = BenchStore::KeptSqlite(path, options_.sqliteThroughOdbc);
            return sqlite_.get();
        }
        std::size_t from = 0;
        std::string seed;
        // Picks the largest kept catalogue below this one with as many datasets per datasource.
        // With 1,000 and 10,000 listed and on disk, one of 100,000 starts from 10,000.
        for (const ServeShape& smaller : options_.catalogues)
            if (smaller.datasetsEach == shape.datasetsEach && smaller.datasources < shape.datasources &&
                smaller.datasources > from && std::filesystem::exists(KeptPath(smaller), error)) {
                from = smaller.datasources;
                seed = KeptPath(smaller);
            }
        const std::string building = path + ".building";
        // Clears leftovers of an interrupted build. SQLite could take an old -wal file beside the
        // new database for its own log.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(building + suffix, error);
        if (!seed.empty()) std::filesystem::copy_file(seed, building, error);
        sqlite_.reset();
        auto store = BenchStore::KeptSqlite(building, options_.sqliteThroughOdbc);
        if (error || !Build(*store, from, shape)) return nullptr;
        // Closed before the rename: SQLite finds the -wal and -shm files by the database's name,
        // and they would be left behind under the old one.
        store.reset();
        std::filesystem::rename(building, path, error);
        report_.Check(group_ + ": catalogue " + shape.Name() + " kept as " + path, !error, error.message());
        if (error) return nullptr;
        sqlite_ = BenchStore::KeptSqlite(path, options_.sqliteThroughOdbc);
        return sqlite_.get();
    }

    BenchStore* ReadyPostgres(const ServeShape& shape) {
        if (!postgres_) {
            postgres_ = BenchStore::Postgres(PostgresFromEnvironment());
            built_ = ServeShape{};
        }
        std::size_t from = built_.datasources;
        // A store can only grow: for another number of datasets per datasource, or a smaller
        // catalogue, it is prepared anew and filled from 0.
        if (built_.datasetsEach != shape.datasetsEach || built_.datasources > shape.datasources) {
            const std::string problem = postgres_->Prepare();
            report_.Check(group_ + ": store ready for " + shape.Name(), problem.empty(), problem);
            if (!problem.empty()) return nullptr;
            from = 0;
        }
        // built_ names a shape only once its build has succeeded, so a half-filled store is not
        // taken as a base.
        built_ = ServeShape{};
        if (!Build(*postgres_, from, shape)) return nullptr;
        built_ = shape;
        return postgres_.get();
    }

    bool Build(BenchStore& store, std::size_t from, const ServeShape& shape) {
        if (from == shape.datasources) return true;
        const Stopwatch watch;
        ZRK::ZrMetaDatabase db;
        bool built = db.CreateMtDataBase(store.Record()) == 1;
        std::string failure = built ? "" : db.GetLastError().Str();
        db.CloseMtDataBase();
        // SQLite lets one writer in at a time, so more connections would only wait for each other.
        const int threads = kind_ == StoreKind::Sqlite ? 1 : std::max(1, options_.buildThreads);
        std::fprintf(stderr, "%s: building %s from %zu datasources on %d connections\n", group_.c_str(),
                     shape.Name().c_str(), from, threads);
        if (built) failure = GrowServeCatalogue(store.Record(), from, shape, documents_, threads);
        const double seconds = watch.Seconds();
        const long long sources = store.Count("Select Count(1) From KyMtDSRegister Where KyMtState = 1");
        const long long datasets = store.Count("Select Count(1) From KyMtRegister Where KyMtState = 1");
        // The absence of a reported failure is not enough: the active rows must match too. A shape
        // of 1,000 datasources with 3 datasets each needs 1,000 and 3,000.
        built = failure.empty() && sources == static_cast<long long>(shape.datasources) &&
                datasets == static_cast<long long>(shape.datasources * shape.datasetsEach);
        report_.Check(group_ + ": catalogue " + shape.Name() + " built", built,
                      failure.empty() ? std::to_string(sources) + " active datasources, " +
                                            std::to_string(datasets) + " active datasets"
                                      : failure);
        // Each datasource counts as one record beside its datasets: growing from 100 to 1,000 with
        // 3 each adds 900 * 4 = 3,600 records, and 36 s for them is 10 ms per record.
        const std::size_t added = (shape.datasources - from) * (shape.datasetsEach + 1);
        Line line = Measured(group_, "build " + Where(shape) + " from " + Grouped(static_cast<long long>(from)) +
                                         " datasources, " + std::to_string(threads) + " connections",
                             seconds, "s");
        line.reference = seconds * 1e3 / static_cast<double>(added);
        line.referenceWhat = "ms per record";
        report_.Add(line);
        return built;
    }

    // Opening for writing first (it makes what the library adds, where a
    // store lacks it), then as a program opens it each time.
    void MeasureOpening(BenchStore& store, const ServeShape& shape) {
        bool right = true;
        const auto open = [&](bool writing) {
            ZRK::ZrMetaDatabase db;
            const Stopwatch watch;
            right = right && (writing ? db.CreateMtDataBase(store.Record())
                                      : db.OpenMtDataBaseForReading(store.Record())) == 1;
            // Taken before the close, which is not part of the figure.
            const double seconds = watch.Seconds();
            db.CloseMtDataBase();
            return seconds;
        };
        report_.Add(Measured(group_, "first open for writing, " + Where(shape), open(true) * 1e3, "ms"));
        for (const bool writing : {true, false}) {
            std::vector<double> times;
            for (int i = 0; i < kOpenings; ++i) times.push_back(open(writing));
            report_.Add(Measured(group_, std::string(writing ? "open for writing" : "open for reading") +
                                             ", median of 5, " + Where(shape),
                                 Median(times) * 1e3, "ms"));
        }
        report_.Check(group_ + ": store opens, " + shape.Name(), right);
    }

    void MeasureServer(BenchStore& store, const ServeShape& shape) {
        std::string problem;
        const std::vector<std::string> ids = SampledIds(store, shape, problem);
        report_.Check(group_ + ": record ids read, " + shape.Name(), problem.empty(), problem);
        if (!problem.empty()) return;
        const int port = FreePort();
        // Runs from before the fork to the first good answer, so it can include a polling pause of
        // 50 ms.
        const Stopwatch starting;
        // Bound to this scope: its destructor ends the process on the early return as well.
        Server server(ServerArguments(kind_, store, options_, port), options_.workDir + "/serve.log");
        if (!server.WaitUntilServing(port)) {
            report_.Check(group_ + ": zrmeta serve started, " + shape.Name(), false, server.Said());
            return;
        }
        report_.Add(Measured(group_, "server answers /conformance after start, " + Where(shape),
                             starting.Seconds() * 1e3, "ms"));
        const std::vector<Kind> kinds = Kinds(shape, ids);
        CatalogueFigures figures{shape, {}};
        // The entries point into kinds, which must therefore stay unchanged while they are used.
        const std::vector<FirstAnswer> answering = FirstAnswers(kinds, port, shape);
        for (const FirstAnswer& first : answering)
            if (first.ms > options_.slowSeconds * 1e3) AddSlowKind(*first.kind, first.ms, shape, figures);
        // One number of clients after the other, and within it each kind in turn, so two kinds
        // never load the server at once.
        for (const int clients : options_.clients)
            for (const FirstAnswer& first : answering) {
                if (first.ms > options_.slowSeconds * 1e3) continue;
                Point point = RunPoint(port, *first.kind, clients, options_.seconds);
                AddPoint(*first.kind, clients, point, shape);
                figures.points[first.kind->name][clients] = std::move(point);
            }
        // Read while the server still runs; after Stop its /proc entry is gone.
        Line memory = Measured(group_, "server resident memory after the points, " + Where(shape),
                               static_cast<double>(ResidentKb(server.Pid())) / 1024.0, "MB");
        report_.Add(memory);
        report_.Check(group_ + ": stopped cleanly on SIGTERM, " + shape.Name(), server.Stop(),
                      "see " + options_.workDir + "/serve.log");
        JudgeCatalogue(figures);
        catalogues_.push_back(std::move(figures));
    }

    struct FirstAnswer {
        const Kind* kind;
        double ms;
    };

    // Each kind once, alone, before any load: a kind whose answer is wrong
    // is left out of the load (and the check says so).
    std::vector<FirstAnswer> FirstAnswers(const std::vector<Kind>& kinds, int port, const ServeShape& shape) {
        std::vector<FirstAnswer> right;
        auto http = KeptAliveClient(port);
        std::mt19937 random(1);
        for (const Kind& kind : kinds) {
            const Call call = kind.make(random);
            const Stopwatch watch;
            const bool answered = Send(*http, call) == Answer::Right;
            const double ms = watch.Seconds() * 1e3;
            report_.Check(group_ + ": " + kind.name + " answers right, " + shape.Name(), answered, call.path);
            if (answered) right.push_back({&kind, ms});
        }
        return right;
    }

    // A kind too slow to load within a run of minutes: its one answer alone
    // is its figure at 1 client (and so its cost for the growth).
    void AddSlowKind(const Kind& kind, double ms, const ServeShape& shape, CatalogueFigures& figures) {
        // Filed under 1 client, so JudgeGrowth and the latency ratios use it when the fewest
        // clients measured is 1. Without a point for 8 clients it gets no scaling verdict. The
        // rate follows from the single answer: 4,000 ms gives 0.25 requests/s.
        Point point;
        point.answered = 1;
        point.seconds = ms / 1e3;
        point.ms = {ms};
        point.loadBefore = point.loadAfter = LoadAverage();
        Line line = Measured(group_, kind.name + ", one answer alone (too slow to load), " + Where(shape),
                             ms, "ms");
        line.details = {{"kind", kind.name}, {"records", shape.Records()}, {"catalogue", shape.Name()},
                        {"alone_ms", ms}};
        report_.Add(line);
        figures.points[kind.name][1] = std::move(point);
    }

    void AddPoint(const Kind& kind, int clients, const Point& point, const ServeShape& shape) {
        Line line = Measured(group_, kind.name + ", " + std::to_string(clients) + " clients, " + Where(shape),
                             point.Rate(), "requests/s");
        // These columns carry the median and the 99th percentile, not a reference and a quotient,
        // and no verdict is set.
        line.reference = Percentile(point.ms, 0.5);
        line.referenceWhat = "ms median";
        line.ratio = Percentile(point.ms, 0.99);
        line.ratioWhat = "ms 99th percentile";
        line.details = {{"kind", kind.name},           {"clients", clients},
                        {"records", shape.Records()},  {"catalogue", shape.Name()},
                        {"requests_per_s", point.Rate()}, {"p50_ms", line.reference},
                        {"p99_ms", line.ratio},        {"answers", point.answered},
                        {"seconds", point.seconds},    {"wrong", point.wrong},
                        {"busy_503", point.busy},      {"load_before", point.loadBefore},
                        {"load_after", point.loadAfter}};
        report_.Add(line);
        report_.Check(group_ + ": " + kind.name + ", " + std::to_string(clients) + " clients, " +
                          shape.Name() + ": every answer right",
                      point.wrong == 0 && point.busy == 0 && point.answered > 0,
                      std::to_string(point.wrong) + " wrong, " + std::to_string(point.busy) +
                          " busy, the first: " + point.firstWrong);
    }

    // A point without right answers counts as absent, so callers may take percentiles of what they
    // get and divide by its rate.
    static const Point* Find(const CatalogueFigures& figures, const std::string& kind, int clients) {
        const auto ofKind = figures.points.find(kind);
        if (ofKind == figures.points.end()) return nullptr;
        const auto point = ofKind->second.find(clients);
        return point == ofKind->second.end() || point->second.ms.empty() ? nullptr : &point->second;
    }

    // options_.clients must not be empty, since the result of min_element is dereferenced.
    int FewestClients() const { return *std::min_element(options_.clients.begin(), options_.clients.end()); }

    void JudgeCatalogue(const CatalogueFigures& figures) {
        const std::string where = Where(figures.shape);
        for (const auto& [kind, points] : figures.points) {
            // Needs both points, so the line is left out when 1 or 8 is not among the clients. 200
            // requests/s for one client and 1,100 for eight give 5.5, above the bound of 5.
            const Point* one = Find(figures, kind, 1);
            const Point* eight = Find(figures, kind, 8);
            if (!one || !eight) continue;
            Line line = Measured(group_, kind + ": 8 clients over 1, " + where, eight->Rate(), "requests/s");
            line.reference = one->Rate();
            line.referenceWhat = "requests/s, 1 client";
            line.ratio = eight->Rate() / one->Rate();
            line.ratioWhat = "x the rate of 1 client";
            JudgeAtLeast(line, kClientsRatio);
            report_.Add(line);
        }
        const int clients = FewestClients();
        // Compares medians at the fewest clients, where waiting behind other requests matters
        // least. A ten-hit search of 5 ms against a record of 2 ms gives 2.5, within the bound of
        // 3.
        const auto latencyRatio = [&](const std::string& kind, const std::string& against, double bound) {
            const Point* point = Find(figures, kind, clients);
            const Point* reference = Find(figures, against, clients);
            if (!point || !reference) return;
            Line line = Measured(group_, kind + " over " + against + ", " + std::to_string(clients) +
                                             " client(s), " + where,
                                 Percentile(point->ms, 0.5), "ms median");
            line.reference = Percentile(reference->ms, 0.5);
            line.referenceWhat = "ms " + against;
            line.ratio = line.value / line.reference;
            line.ratioWhat = "x " + against;
            JudgeAtMost(line, bound);
            report_.Add(line);
        };
        latencyRatio("items?q= (10 hits)", "items/{id}", kTenHitsOverRecord);
        latencyRatio("items?bbox= (10 hits)", "items/{id}", kTenHitsOverRecord);
        latencyRatio("items/{id}", "/conformance", kRecordOverStatic);
        latencyRatio("CSW GetRecordById", "/conformance", kRecordOverStatic);
    }

    // Per kind, from the smallest catalogue of a shape to its largest: the
    // exponent of the cost (the median of the fewest clients) in the size.
    void JudgeGrowth() {
        const int clients = FewestClients();
        // Shapes are compared within one number of datasets per datasource, so that the catalogues
        // differ in size and not in make-up. The pointers hold because catalogues_ no longer grows
        // at this point.
        std::map<std::size_t, std::vector<const CatalogueFigures*>> byShape;
        for (const CatalogueFigures& figures : catalogues_) byShape[figures.shape.datasetsEach].push_back(&figures);
        for (auto& [datasetsEach, list] : byShape) {
            std::sort(list.begin(), list.end(), [](const CatalogueFigures* a, const CatalogueFigures* b) {
                return a->shape.datasources < b->shape.datasources;
            });
            if (list.size() < 2) continue;
            // From here only the two ends count; sizes between them do not enter the exponent.
            const CatalogueFigures& small = *list.front();
            const CatalogueFigures& large = *list.back();
            for (const auto& [kind, points] : large.points) {
                const Point* from = Find(small, kind, clients);
                const Point* to = Find(large, kind, clients);
                if (!from || !to) continue;
                const double cost = Percentile(to->ms, 0.5) / Percentile(from->ms, 0.5);
                const double size = static_cast<double>(large.shape.Records()) /
                                    static_cast<double>(small.shape.Records());
                Line line = Measured(group_ + " growth",
                                     kind + ", " + Grouped(static_cast<long long>(small.shape.Records())) +
                                         " -> " + Grouped(static_cast<long long>(large.shape.Records())) +
                                         " records, " + std::to_string(clients) + " client(s)",
                                     cost, "x the cost");
                line.reference = size;
                line.referenceWhat = "x the catalogue";
                // From 2,000 to 200,000 records, a ratio of 100, a median rising from 2 to 3 ms
                // gives log 1.5 / log 100 = 0.088, within 0.1. A cost that falls gives a negative
                // exponent.
                line.ratio = std::log(cost) / std::log(size);
                line.ratioWhat = "growth exponent";
                JudgeAtMost(line, kGrowthExponent, true);
                line.details = {{"from_ms", Percentile(from->ms, 0.5)}, {"to_ms", Percentile(to->ms, 0.5)}};
                report_.Add(line);
            }
        }
    }

    StoreKind kind_;
    const ServeOptions& options_;
    Report& report_;
    std::string group_;
    ServeDocuments documents_;
    // The SQLite store is replaced from shape to shape, as each has its own file; the PostgreSQL
    // one below is kept and grown.
    std::unique_ptr<BenchStore> sqlite_;
    std::unique_ptr<BenchStore> postgres_;
    ServeShape built_;
    // Filled by MeasureServer for catalogues whose server came up; read by JudgeGrowth at the end.
    std::vector<CatalogueFigures> catalogues_;
};

}  // namespace

// The temporary lives until Run returns, so its references to options and report stay valid.
void RunServe(StoreKind kind, const ServeOptions& options, Report& report) {
    ServeRun(kind, options, report).Run();
}

}  // namespace zrbench
