#include "ServeBench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "BenchClock.h"

namespace zrbench {

namespace {

constexpr int kWorkers = 16;

// One kind of request of the mix, and how often it comes in it.
struct Kind {
    std::string name;
    int weight;
};

struct Sample {
    int kind;
    double ms;
};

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
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

pid_t StartServer(const ServeOptions& options, int port, const std::string& log) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    std::freopen(log.c_str(), "w", stderr);
    std::freopen("/dev/null", "w", stdout);
    const std::string portText = std::to_string(port);
    const std::string workers = std::to_string(kWorkers);
    execl(options.zrmeta.c_str(), options.zrmeta.c_str(), "--store-database",
          options.storePath.c_str(), "serve", "--port", portText.c_str(), "--workers",
          workers.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

bool WaitUntilServing(int port, pid_t pid) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1, 0);
    for (int i = 0; i < 600; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        auto answer = client.Get("/conformance");
        if (answer && answer->status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string CswBbox(double west, double south, double east, double north) {
    std::ostringstream body;
    body << "<csw:GetRecords xmlns:csw=\"http://www.opengis.net/cat/csw/2.0.2\" "
            "xmlns:ogc=\"http://www.opengis.net/ogc\" xmlns:gml=\"http://www.opengis.net/gml\" "
            "service=\"CSW\" version=\"2.0.2\" resultType=\"results\" maxRecords=\"10\">"
            "<csw:Query typeNames=\"csw:Record\"><csw:ElementSetName>summary</csw:ElementSetName>"
            "<csw:Constraint version=\"1.1.0\"><ogc:Filter><ogc:BBOX><ogc:PropertyName>"
            "ows:BoundingBox</ogc:PropertyName><gml:Envelope srsName=\"EPSG:4326\"><gml:lowerCorner>"
         << west << ' ' << south << "</gml:lowerCorner><gml:upperCorner>" << east << ' ' << north
         << "</gml:upperCorner></gml:Envelope></ogc:BBOX></ogc:Filter></csw:Constraint></csw:Query>"
            "</csw:GetRecords>";
    return body.str();
}

long MatchedIn(const std::string& csw) {
    const std::string key = "numberOfRecordsMatched=\"";
    const std::size_t at = csw.find(key);
    return at == std::string::npos ? -1 : std::stol(csw.substr(at + key.size()));
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()));
    return values[at];
}

}  // namespace

void RunServe(const ServeOptions& options, Report& report) {
    const int port = FreePort();
    const std::string log = options.workDir + "/serve.log";
    const pid_t pid = StartServer(options, port, log);
    if (!WaitUntilServing(port, pid)) {
        std::ifstream in(log);
        std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        report.Check("zrmeta serve started", false, said.substr(0, 400));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return;
    }
    const long total = static_cast<long>(options.datasources) * 2;
    // Text search reads every metadata table (a statement each): it is timed
    // on its own after the load, not mixed into it.
    const std::vector<Kind> kinds = {{"record by id", 8}, {"box search", 6}, {"page of all", 3},
                                     {"CSW box search", 3}};
    // What each box must match, asked once before the load: every answer
    // under load must say the same.
    std::map<int, long> boxMatched;
    {
        httplib::Client client("127.0.0.1", port);
        for (int j = 0; j < 20; ++j) {
            const double west = -170.0 + j + 0.25;
            auto answer = client.Get(("/collections/metadata/items?limit=1&bbox=" + std::to_string(west) +
                                      ",-60," + std::to_string(west + 0.5) + ",-59.5")
                                         .c_str());
            boxMatched[j] = answer && answer->status == 200
                                ? nlohmann::json::parse(answer->body)["numberMatched"].get<long>()
                                : -1;
        }
    }

    std::vector<int> plan;
    for (std::size_t k = 0; k < kinds.size(); ++k)
        for (int w = 0; w < kinds[k].weight; ++w) plan.push_back(static_cast<int>(k));

    std::atomic<bool> stop{false};
    std::atomic<long> errors{0};
    std::mutex samplesMutex;
    std::vector<Sample> samples;
    std::string firstError;
    auto client = [&](int index) {
        httplib::Client http("127.0.0.1", port);
        http.set_keep_alive(true);
        // As curl and browsers do: with Nagle's algorithm on, a POST's body
        // waits for the acknowledgement of its headers.
        http.set_tcp_nodelay(true);
        http.set_read_timeout(60, 0);
        std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1u);
        std::vector<Sample> mine;
        auto fail = [&](const std::string& what) {
            ++errors;
            std::lock_guard<std::mutex> lock(samplesMutex);
            if (firstError.empty()) firstError = what;
        };
        for (std::size_t n = static_cast<std::size_t>(index); !stop; ++n) {
            const int kind = plan[n % plan.size()];
            const Stopwatch watch;
            bool right = false;
            if (kind == 0) {
                const long table = 1 + static_cast<long>(random() % options.datasources);
                auto answer = http.Get(("/collections/metadata/items/ds" + std::to_string(table)).c_str());
                right = answer && answer->status == 200 &&
                        nlohmann::json::parse(answer->body)["id"] == "ds" + std::to_string(table);
            } else if (kind == 1 || kind == 3) {
                const int j = static_cast<int>(random() % 20);
                const double west = -170.0 + j + 0.25;
                if (kind == 1) {
                    auto answer = http.Get(("/collections/metadata/items?limit=10&bbox=" +
                                            std::to_string(west) + ",-60," + std::to_string(west + 0.5) +
                                            ",-59.5")
                                               .c_str());
                    right = answer && answer->status == 200 &&
                            nlohmann::json::parse(answer->body)["numberMatched"].get<long>() == boxMatched[j];
                } else {
                    auto answer = http.Post("/csw", CswBbox(west, -60, west + 0.5, -59.5), "application/xml");
                    right = answer && answer->status == 200 && MatchedIn(answer->body) == boxMatched[j];
                }
            } else {
                const long offset = static_cast<long>(random() % static_cast<unsigned>(total - 10));
                auto answer = http.Get(("/collections/metadata/items?limit=10&offset=" + std::to_string(offset)).c_str());
                right = answer && answer->status == 200 &&
                        nlohmann::json::parse(answer->body)["numberMatched"].get<long>() == total &&
                        nlohmann::json::parse(answer->body)["features"].size() == 10;
            }
            const double ms = watch.Seconds() * 1e3;
            if (!right) fail(kinds[static_cast<std::size_t>(kind)].name);
            mine.push_back({kind, ms});
        }
        std::lock_guard<std::mutex> lock(samplesMutex);
        samples.insert(samples.end(), mine.begin(), mine.end());
    };

    const Stopwatch run;
    std::vector<std::thread> clients;
    for (int i = 0; i < options.clients; ++i) clients.emplace_back(client, i);
    // Memory is compared from the end of a warm-up under the same load: by
    // then every worker has its buffers and its allocator arena.
    const double warmUp = options.seconds / 4;
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUp));
    const long before = ResidentKb(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds - warmUp));
    stop = true;
    for (std::thread& thread : clients) thread.join();
    const double seconds = run.Seconds();
    const long after = ResidentKb(pid);

    // Text search alone: one client, a few times.
    std::vector<double> textMs;
    bool textRight = true;
    {
        httplib::Client http("127.0.0.1", port);
        http.set_read_timeout(300, 0);
        for (int i = 0; i < 3; ++i) {
            const Stopwatch watch;
            auto answer = http.Get("/collections/metadata/items?limit=10&q=tidal-gauge-network");
            textMs.push_back(watch.Seconds() * 1e3);
            // The marked datasources and their datasets hold the keyword.
            textRight = textRight && answer && answer->status == 200 &&
                        nlohmann::json::parse(answer->body)["numberMatched"].get<long>() > 0;
        }
    }

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);

    const std::string where = Grouped(static_cast<long long>(options.datasources)) + " datasources, " +
                              std::to_string(options.clients) + " clients";
    std::vector<double> all;
    for (const Sample& s : samples) all.push_back(s.ms);
    report.Add(Measured("serve sqlite", "requests per second, " + where,
                        static_cast<double>(samples.size()) / seconds, "requests/s"));
    report.Add(Measured("serve sqlite", "median latency, " + where, Percentile(all, 0.5), "ms"));
    report.Add(Measured("serve sqlite", "99th-percentile latency, " + where, Percentile(all, 0.99), "ms"));
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        std::vector<double> ofKind;
        for (const Sample& s : samples)
            if (s.kind == static_cast<int>(k)) ofKind.push_back(s.ms);
        report.Add(Measured("serve sqlite",
                            kinds[k].name + ": median of " + std::to_string(ofKind.size()),
                            Percentile(ofKind, 0.5), "ms"));
        report.Add(Measured("serve sqlite", kinds[k].name + ": 99th percentile",
                            Percentile(ofKind, 0.99), "ms"));
    }
    report.Add(Measured("serve sqlite",
                        "text search alone (one client, every metadata table read), " +
                            Grouped(static_cast<long long>(options.datasources)) + " datasources",
                        Percentile(textMs, 0.5), "ms"));
    report.Check("serve: text search answers", textRight);
    Line memory = Measured("serve sqlite", "server resident memory at the end of the load",
                           after / 1024.0, "MB");
    memory.reference = before / 1024.0;
    memory.referenceWhat = "MB after the warm-up";
    memory.ratio = before > 0 ? static_cast<double>(after) / static_cast<double>(before) : 0;
    memory.ratioWhat = "x after the warm-up";
    memory.target = "<= 1.2";
    memory.verdict = memory.ratio <= 1.2 ? Verdict::Met : Verdict::Missed;
    report.Add(memory);
    bool boxesKnown = true;
    for (const auto& [j, matched] : boxMatched) boxesKnown = boxesKnown && matched > 0;
    report.Check("serve: every box has records to find", boxesKnown);
    report.Check("serve: no request failed or answered wrongly", errors == 0 && !samples.empty(),
                 std::to_string(errors.load()) + " wrong answers, the first: " + firstError);
    report.Check("serve: stopped cleanly on SIGTERM", WIFEXITED(status) && WEXITSTATUS(status) == 0,
                 "see " + log);
}

}  // namespace zrbench
