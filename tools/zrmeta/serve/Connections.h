#ifndef ZRMETA_SERVE_CONNECTIONS_H
#define ZRMETA_SERVE_CONNECTIONS_H

#include <chrono>
#include <condition_variable>
#include <utility>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <httplib.h>

namespace zrmeta::serve {

// The body and content type of an error the transport answers itself: an
// exception report for the CSW endpoint, the JSON exception elsewhere.
std::pair<std::string, std::string> TransportError(const std::string& path,
                                                   const std::string& message);

struct ConnectionLimits {
    int threads = 32;                             // requests read and answered at once
    std::chrono::milliseconds requestDeadline{5000};  // first byte to last byte of a request
    std::chrono::milliseconds idleTimeout{5000};      // a kept-alive connection between requests
    std::chrono::milliseconds writeTimeout{10000};    // one write to a client that reads nothing
    int maxRequestsPerConnection = 100;
    std::size_t maxConnections = 4096;
};

// An HTTP server whose threads only ever run a request that has arrived:
// an idle kept-alive connection, and a request whose headers are still
// coming in, wait in one poller thread instead. A request must arrive whole
// within its deadline however the bytes are paced (cpp-httplib's own read
// timeout starts again with every byte, so a client sending one byte a
// second would hold a thread forever).
class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(const ConnectionLimits& limits);
    ~GuardedServer() override;
    GuardedServer(const GuardedServer&) = delete;
    GuardedServer& operator=(const GuardedServer&) = delete;

    // bind_to_port, with room for a burst of new connections: the library's
    // backlog of 5 drops the rest, whose clients then wait a second to retry.
    bool Bind(const std::string& host, int port);

    // After listen has returned: waits for the requests being answered and
    // closes every connection.
    void CloseConnections();

    struct Connection;

private:
    using Clock = std::chrono::steady_clock;

    bool process_and_close_socket(socket_t sock) override;

    void Watch(std::unique_ptr<Connection> connection);
    void PollLoop();
    void ReadWhatArrived(int fd);
    void CloseOverdue(Clock::time_point now);
    void Dispatch(std::unique_ptr<Connection> connection);
    void Answer(std::unique_ptr<Connection> connection);
    std::string RefusalMessage(const char* statusLine, const std::string& retryAfter) const;
    void Refuse(Connection& connection, const char* statusLine, const std::string& retryAfter);
    void Wake() const;

    ConnectionLimits limits_;
    int epoll_ = -1;
    int wake_ = -1;  // eventfd: a connection to watch, or the end
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> arriving_;  // handed to the poller
    std::unordered_map<int, std::unique_ptr<Connection>> watched_;  // poller thread only
    bool closing_ = false;
    std::thread poller_;
    std::unique_ptr<httplib::ThreadPool> requests_;
    std::size_t queued_ = 0;  // dispatched, not yet started
};

}  // namespace zrmeta::serve

#endif
