// zrmeta serve: the catalogue over HTTP, as OGC API - Records, CSW 2.0.2 and
// web pages. The transport only: every answer comes from Answer().

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <CLI/CLI.hpp>
#include <httplib.h>

#include "../Commands.h"
#include "../Failure.h"
#include "Connections.h"
#include "Routes.h"
#include "StorePool.h"

namespace zrmeta {

namespace {

constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
constexpr int kWriteTimeoutSeconds = 10;
constexpr int kIdleSeconds = 5;

struct ServeOptions {
    std::string host = "127.0.0.1";
    int port = 8000;
    std::string baseUrl;
    int workers = 8;
    int threads = 0;   // 0: as many as store workers
    int queue = 0;     // 0: four per store worker
    double requestDeadline = 5;
};

std::mutex logMutex;
thread_local std::chrono::steady_clock::time_point requestStart;

void LogRequest(const httplib::Request& request, const httplib::Response& response) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                requestStart)
                          .count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f ms", ms);
    std::lock_guard<std::mutex> lock(logMutex);
    std::cerr << "zrmeta serve: " << request.remote_addr << ' ' << request.method << ' '
              << request.target << ' ' << response.status << ' ' << response.body.size() << " B "
              << elapsed << std::endl;
}

// Errors the transport finds itself (a body too large, a malformed request
// line, every store worker busy) get an exception document too.
void FillError(const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return;
    std::string message = "the request cannot be served (HTTP " + std::to_string(response.status) + ")";
    if (response.status == 413)
        message = "the request body is larger than " + std::to_string(kMaxBodyBytes) + " bytes";
    else if (response.status == 503)
        message = "every store worker is busy and the queue is full; try again in 1 s";
    const auto [body, type] = serve::TransportError(request.path, message);
    response.set_content(body, type.c_str());
}

// glibc gives threads that allocate arenas of their own, up to eight per
// core, and an arena keeps what it once held. One per HTTP thread (and the
// main thread's) keeps each thread in its own, without spares that only grow.
void AllocatorArenasFor(int threads) { mallopt(M_ARENA_MAX, threads + 1); }

std::string DefaultBaseUrl(const ServeOptions& options) {
    const bool v6 = options.host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + options.host + "]" : options.host) + ":" +
           std::to_string(options.port);
}

void RunServe(const GlobalOptions& global, const ServeOptions& options) {
    if (options.port < 1 || options.port > 65535) throw UsageError("--port lies from 1 to 65535");
    if (options.workers < 1 || options.workers > 256) throw UsageError("--workers lies from 1 to 256");
    if (options.threads != 0 && (options.threads < 1 || options.threads > 1024))
        throw UsageError("--threads lies from 1 to 1024");
    if (options.queue < 0 || options.queue > 100000) throw UsageError("--queue lies from 0 to 100000");
    if (!(options.requestDeadline >= 0.1 && options.requestDeadline <= 300))
        throw UsageError("--request-deadline lies from 0.1 to 300 seconds");
    std::string base = options.baseUrl.empty() ? DefaultBaseUrl(options) : options.baseUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0)
        throw UsageError("--base-url starts with http:// or https://");

    // SIGINT and SIGTERM are taken by one thread that stops the server;
    // every thread started from here on inherits the blocked set.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    serve::StorePool pool(global, options.workers,
                          options.queue > 0 ? options.queue : 4 * options.workers);
    const serve::Site site{base};

    serve::ConnectionLimits limits;
    // Idle and arriving connections hold no thread, so beyond the workers a
    // thread is only for reading a body or writing to a slow reader, and
    // threads that share allocator arenas each leave a store connection's
    // memory in several of them: at 10,000 tables a server with twice as
    // many threads as workers took 1.7 times the memory and answered fewer.
    limits.threads = options.threads > 0 ? options.threads : options.workers;
    limits.requestDeadline = std::chrono::milliseconds(
        static_cast<long long>(options.requestDeadline * 1000));
    limits.idleTimeout = std::chrono::seconds(kIdleSeconds);
    limits.writeTimeout = std::chrono::seconds(kWriteTimeoutSeconds);
    AllocatorArenasFor(limits.threads);
    serve::GuardedServer server(limits);
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        requestStart = std::chrono::steady_clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger(LogRequest);
    server.set_error_handler(FillError);
    auto handle = [&pool, &site](const httplib::Request& request, httplib::Response& response) {
        serve::HttpRequest in{request.method, request.path, request.params, request.body,
                              request.get_header_value("Accept")};
        serve::HttpResponse out;
        {
            std::optional<serve::StorePool::Lease> lease = pool.Acquire();
            if (!lease) {
                response.status = 503;
                response.set_header("Retry-After", "1");
                return;
            }
            out = serve::Answer(in, site, lease->Store());
        }
        response.status = out.status;
        response.set_content(out.body, out.contentType.c_str());
    };
    server.Get(".*", handle);
    server.Post(".*", handle);

    if (!server.Bind(options.host, options.port))
        throw OperationError("cannot listen on " + options.host + ":" + std::to_string(options.port) +
                             " (in use, or not an address of this machine)");
    std::thread stopper([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    });
    std::cerr << "zrmeta serve: serving " << global.store.database << " at " << base
              << "/ (CSW at " << site.CswUrl() << "); Ctrl-C stops" << std::endl;
    const bool listened = server.listen_after_bind();
    server.CloseConnections();
    // Wake the stopper if the server ended by itself.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    std::cerr << "zrmeta serve: stopped" << std::endl;
    if (!listened && server.is_running()) throw OperationError("the server stopped on an error");
}

}  // namespace

void AddServeCommand(CommandSet& commands) {
    const GlobalOptions& global = commands.Global();
    auto options = std::make_shared<ServeOptions>();
    CLI::App* serve = commands.Add(
        commands.App(), "serve",
        "Serve the store read-only over HTTP: OGC API - Records at /, CSW 2.0.2 at /csw, web pages",
        [&global, options] { RunServe(global, *options); });
    serve->add_option("--host", options->host, "Address to listen on (default 127.0.0.1)");
    serve->add_option("--port", options->port, "Port to listen on (default 8000)");
    serve->add_option("--base-url", options->baseUrl,
                      "Address the links name, when a proxy stands in front (default http://HOST:PORT)");
    serve->add_option("--workers", options->workers,
                      "Requests answered at once, each with its own store connection (default 8)");
    serve->add_option("--threads", options->threads,
                      "Requests read and answered at once, waiting for a store connection "
                      "included (default as many as --workers)");
    serve->add_option("--queue", options->queue,
                      "Requests that may wait for a store connection; more get 503 with "
                      "Retry-After (default four per worker)");
    serve->add_option("--request-deadline", options->requestDeadline,
                      "Seconds a request has from its first byte to its last (default 5); "
                      "a later one gets 408 and its connection is closed");
}

}  // namespace zrmeta
