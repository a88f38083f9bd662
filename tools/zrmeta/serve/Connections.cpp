/*
 * Runs the connections of an HTTP server built on cpp-httplib so that a connection holds a worker
 * thread only while one of its requests is being answered. A new socket becomes a Connection and
 * passes through arriving_ to the poller thread, which collects bytes until the blank line after
 * the headers and then queues it for the request pool. A worker answers one request through a
 * ConnectionStream and hands a connection that stays open back to the poller. Ownership moves with
 * a unique_ptr, so dropping it closes the socket. The mutex guards arriving_, queued_ and
 * closing_; watched_ belongs to the poller thread alone.
 */
#include "Connections.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "Csw.h"

namespace zrmeta::serve {

namespace {

using Clock = std::chrono::steady_clock;

// Request line and headers together; cpp-httplib refuses a longer line itself.
constexpr std::size_t kMaxHeadBytes = 32 * 1024;
constexpr std::size_t kChunkBytes = 16 * 1024;
// Both the longest epoll wait and the least time between sweeps. A wake-up 99 ms after a sweep is
// too early for the next one, and the wait after it can last 100 ms more, so an overdue connection
// may stay about 200 ms too long.
constexpr int kSweepMs = 100;

// Every connection of the process, however far along: the server is one per process.
std::atomic<std::size_t> openConnections{0};

// A time already past gives 0, since poll takes a negative timeout as waiting without end.
int MillisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// True also when poll reports only an error or a hang-up; the recv or send that follows then finds
// out which. False means the time ran out or poll itself failed.
bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd one{fd, events, 0};
    for (;;) {
        const int ready = poll(&one, 1, timeoutMs);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return false;
    }
}

// Fills in the address of the peer or of our own end, and leaves ip and port as they were on
// failure. The numeric flags avoid a name lookup and make the service a number that atoi can read.
void Describe(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int got = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                         : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    char host[NI_MAXHOST] = "";
    char service[NI_MAXSERV] = "";
    if (got != 0 || getnameinfo(reinterpret_cast<sockaddr*>(&address), size, host, sizeof host,
                                service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

}  // namespace

// Returns the body and its content type. A client of /csw gets an exception report in XML, any
// other path a JSON object.
std::pair<std::string, std::string> TransportError(const std::string& path,
                                                   const std::string& message) {
    if (path == "/csw")
        return {CswException("NoApplicableCode", "", message), "application/xml"};
    return {"{\"code\": \"InvalidRequest\", \"description\": \"" + message + "\"}",
            "application/json"};
}

// Owns one socket and the bytes read ahead from it. It counts itself in openConnections from
// construction until its descriptor is closed, so the connection limit also covers those waiting
// or being answered.
struct GuardedServer::Connection {
    explicit Connection(int socket) : fd(socket) { ++openConnections; }
    ~Connection() {
        shutdown(fd, SHUT_RDWR);
        close(fd);
        --openConnections;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The head ends at an empty line, with or without a carriage return. The search starts at
    // taken, so the bytes of an earlier request cannot match.
    bool HasWholeHead() const {
        return buffer.find("\n\r\n", taken) != std::string::npos ||
               buffer.find("\n\n", taken) != std::string::npos;
    }
    std::size_t Pending() const { return buffer.size() - taken; }
    // The path of the request under way, for the language of a refusal.
    std::string Path() const {
        // For "GET /csw?a=b HTTP/1.1" space is 3 and end is 8, which gives the 4 characters
        // "/csw". Before the first space has arrived the path is empty.
        const std::size_t space = buffer.find(' ', taken);
        if (space == std::string::npos) return "";
        const std::size_t end = buffer.find_first_of(" ?\r\n", space + 1);
        return buffer.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
    }
    void Arrived(const char* bytes, std::size_t size, std::chrono::milliseconds requestDeadline) {
        if (size == 0) return;
        // Everything was handed out, so the buffer starts afresh and does not grow over a
        // long-lived connection.
        if (Pending() == 0) {
            buffer.clear();
            taken = 0;
        }
        // Only the first byte of a request sets the deadline. Later bytes do not extend it, so a
        // client sending one byte at a time gains no time.
        if (!started) {
            started = true;
            deadline = Clock::now() + requestDeadline;
        }
        buffer.append(bytes, size);
    }

    const int fd;
    std::string buffer;     // read from the socket, from taken on not yet given to a request
    std::size_t taken = 0;
    bool started = false;   // a request's first byte has arrived
    // While started is false this is the end of the idle time; afterwards it is the time by which
    // the request must have arrived.
    Clock::time_point deadline;
    int served = 0;
};

namespace {

// One request's bytes: first what the poller read ahead, then the socket,
// never past the request's deadline.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(GuardedServer::Connection& connection, const ConnectionLimits& limits)
        : connection_(connection), limits_(limits) {}

    bool is_readable() const override {
        return connection_.Pending() > 0 ||
               WaitFor(connection_.fd, POLLIN, MillisecondsUntil(connection_.deadline));
    }
    bool is_writable() const override {
        return WaitFor(connection_.fd, POLLOUT, static_cast<int>(limits_.writeTimeout.count()));
    }

    ssize_t read(char* ptr, size_t size) override {
        // Bytes already buffered are given out without looking at the deadline; only waiting for
        // more is bound by it.
        if (connection_.Pending() == 0 && !Fill()) return -1;
        const std::size_t give = std::min(size, connection_.Pending());
        std::memcpy(ptr, connection_.buffer.data() + connection_.taken, give);
        connection_.taken += give;
        return static_cast<ssize_t>(give);
    }

    // Returns only when everything is sent or the connection fails. The socket is non-blocking, so
    // a full send buffer shows as EAGAIN, and each such wait gets the whole write timeout anew:
    // the limit is on a stall, not on the length of the answer.
    ssize_t write(const char* ptr, size_t size) override {
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t n = send(connection_.fd, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!is_writable()) return -1;
            } else {
                return -1;
            }
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Describe(connection_.fd, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Describe(connection_.fd, false, ip, port);
    }
    socket_t socket() const override { return connection_.fd; }

    // The request ended early (its deadline, the client gone): what is left
    // of it on the socket is no next request.
    bool Broken() const { return broken_; }

private:
    // False at the end of the stream, on an error, or when the deadline passed.
    bool Fill() {
        char chunk[kChunkBytes];
        for (;;) {
            if (!WaitFor(connection_.fd, POLLIN, MillisecondsUntil(connection_.deadline))) break;
            const ssize_t n = recv(connection_.fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                connection_.Arrived(chunk, static_cast<std::size_t>(n), limits_.requestDeadline);
                return true;
            }
            // EAGAIN can follow a successful poll, so it leads to another wait, still under the
            // same deadline. Zero bytes mean that the client closed its side.
            if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        }
        broken_ = true;
        return false;
    }

    GuardedServer::Connection& connection_;
    const ConnectionLimits& limits_;
    bool broken_ = false;
};

}  // namespace

GuardedServer::GuardedServer(const ConnectionLimits& limits) : limits_(limits) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0)
        throw std::system_error(errno, std::generic_category(), "no poller for the connections");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    // The wake descriptor sits in the same epoll set as the sockets, so a write to it ends
    // epoll_wait at once.
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    // The listener's own threads only hand each new connection over.
    new_task_queue = [] { return new httplib::ThreadPool(2); };
    // What the answers' Keep-Alive header announces.
    set_keep_alive_max_count(static_cast<std::size_t>(limits_.maxRequestsPerConnection));
    // The header counts whole seconds; a fraction in idleTimeout is dropped.
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idleTimeout).count());
    requests_ = std::make_unique<httplib::ThreadPool>(static_cast<std::size_t>(limits_.threads));
    // Started last, because the loop uses both descriptors and the request pool from its first
    // round.
    poller_ = std::thread([this] { PollLoop(); });
}

GuardedServer::~GuardedServer() {
    CloseConnections();
    close(epoll_);
    close(wake_);
}

bool GuardedServer::Bind(const std::string& host, int port) {
    if (!bind_to_port(host, port)) return false;
    // Listening again on a listening socket only changes its backlog.
    ::listen(svr_sock_, SOMAXCONN);
    return true;
}

// The order matters. The poller is joined first, so that nothing more is dispatched; then the pool
// finishes its requests, whose connections Watch drops because closing_ is set. What the poller
// never picked up is closed last. The lock is released before the join because PollLoop needs it
// to see closing_. A second call returns at once.
void GuardedServer::CloseConnections() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        closing_ = true;
    }
    Wake();
    poller_.join();
    requests_->shutdown();
    std::lock_guard<std::mutex> lock(mutex_);
    arriving_.clear();
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    // The Connection owns the socket from here, so every way out of this method either closes it
    // or hands it on.
    auto connection = std::make_unique<Connection>(sock);
    const int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // ReadWhatArrived reads until the socket has nothing more; on a blocking socket that last recv
    // would stop the poller for every connection.
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    connection->deadline = Clock::now() + limits_.idleTimeout;
    // The new connection is already counted: with a limit of 100, the 101st is refused.
    if (openConnections > limits_.maxConnections) {
        Refuse(*connection, "503 Service Unavailable", "1");
        return true;
    }
    Watch(std::move(connection));
    return true;
}

void GuardedServer::Watch(std::unique_ptr<Connection> connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returning destroys the connection and so closes it; after closing_ is set no poller
        // would take it.
        if (closing_) return;
        arriving_.push_back(std::move(connection));
    }
    Wake();
}

void GuardedServer::Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

void GuardedServer::PollLoop() {
    Clock::time_point lastSweep = Clock::now();
    epoll_event events[64];
    for (;;) {
        const int ready = epoll_wait(epoll_, events, 64, kSweepMs);
        std::vector<std::unique_ptr<Connection>> arrived;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Leaves before taking arriving_, whose connections CloseConnections then closes.
            if (closing_) break;
            // Taken out under the lock and handled outside it, since Dispatch locks the same
            // mutex.
            arrived.swap(arriving_);
        }
        for (auto& connection : arrived) {
            // A client may have sent its next request along with the last one. Those bytes are in
            // the buffer, not on the socket, so epoll would not report them.
            if (connection->HasWholeHead()) {
                Dispatch(std::move(connection));
                continue;
            }
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.fd = connection->fd;
            // If epoll refuses the socket, the connection stays in arrived and is closed at the
            // end of this round.
            if (epoll_ctl(epoll_, EPOLL_CTL_ADD, connection->fd, &event) == 0)
                watched_[connection->fd] = std::move(connection);
        }
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd == wake_) {
                std::uint64_t count = 0;
                // Reading sets the counter back to zero; otherwise epoll would report it again at
                // once and the loop would spin.
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            } else {
                ReadWhatArrived(events[i].data.fd);
            }
        }
        const Clock::time_point now = Clock::now();
        if (now - lastSweep >= std::chrono::milliseconds(kSweepMs)) {
            CloseOverdue(now);
            lastSweep = now;
        }
    }
    watched_.clear();
}

void GuardedServer::ReadWhatArrived(int fd) {
    const auto found = watched_.find(fd);
    if (found == watched_.end()) return;
    Connection& connection = *found->second;
    char chunk[kChunkBytes];
    bool open = true;
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            connection.Arrived(chunk, static_cast<std::size_t>(n), limits_.requestDeadline);
            // Checked after each chunk, so one client can make the buffer hold at most 32 KiB plus
            // one chunk of 16 KiB here.
            if (connection.Pending() > kMaxHeadBytes) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
    }
    const bool whole = connection.HasWholeHead();
    // Keep waiting only while the head is incomplete, the client is still there and the size is
    // within bounds. A whole head is dispatched even when the client has closed its sending side,
    // as it may still read the answer.
    if (!whole && open && connection.Pending() <= kMaxHeadBytes) return;
    // From here a worker may read the socket itself, so the poller must stop watching it first.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    std::unique_ptr<Connection> taken = std::move(found->second);
    watched_.erase(found);
    if (whole)
        Dispatch(std::move(taken));
    else if (open)
        Refuse(*taken, "431 Request Header Fields Too Large", "");
}

void GuardedServer::CloseOverdue(Clock::time_point now) {
    for (auto at = watched_.begin(); at != watched_.end();) {
        if (at->second->deadline > now) {
            ++at;
            continue;
        }
        // Only a request that has begun gets a 408. An idle connection is closed without a word,
        // as there is no request to answer.
        if (at->second->started) Refuse(*at->second, "408 Request Timeout", "");
        // Comes before the erase, which destroys the Connection and closes the descriptor.
        epoll_ctl(epoll_, EPOLL_CTL_DEL, at->first, nullptr);
        at = watched_.erase(at);
    }
}

void GuardedServer::Dispatch(std::unique_ptr<Connection> connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Beyond this many requests waiting for a thread, an answer would
        // come too late to be of use: the client is told to come back.
        if (queued_ >= static_cast<std::size_t>(limits_.threads) * 4) {
            Refuse(*connection, "503 Service Unavailable", "1");
            return;
        }
        ++queued_;
    }
    // The pool keeps its jobs in std::function, which needs a copyable callable, and a lambda
    // holding a unique_ptr is not. Answer takes ownership back as soon as the job runs.
    Connection* handed = connection.release();
    requests_->enqueue([this, handed] { Answer(std::unique_ptr<Connection>(handed)); });
}

void GuardedServer::Answer(std::unique_ptr<Connection> connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // queued_ counts requests waiting for a thread, not those being answered. With 8 threads,
        // 32 may wait and the next is refused.
        --queued_;
    }
    ConnectionStream stream(*connection, limits_);
    // Passed to process_request so that the answer to the last allowed request tells the client
    // the connection will close.
    const bool last = ++connection->served >= limits_.maxRequestsPerConnection;
    bool closed = false;
    const bool answered = process_request(stream, last, closed, [](httplib::Request&) {});
    // Returning closes the connection. After a broken read the rest of the body could still arrive
    // and would be taken for a new request.
    if (!answered || closed || last || stream.Broken()) return;
    connection->started = false;
    connection->deadline = Clock::now() + limits_.idleTimeout;
    if (connection->Pending() > 0) {
        // The client sent its next request already.
        connection->started = true;
        // The time runs from now, not from when the bytes came in, so the client does not pay for
        // the answer before it.
        connection->deadline = Clock::now() + limits_.requestDeadline;
    }
    // Even a request that is already whole goes back through the poller and the queue, so one
    // client cannot keep a thread by sending many at once.
    Watch(std::move(connection));
}

// The status is the number at the front of the line: atoi stops at the space in "408 Request
// Timeout". Any status other than 408 and 431 is worded as a busy server, with retryAfter in
// seconds.
std::string GuardedServer::RefusalMessage(const char* statusLine, const std::string& retryAfter) const {
    const int status = std::atoi(statusLine);
    if (status == 408)
        return "the request did not arrive whole within " +
               std::to_string(limits_.requestDeadline.count()) + " ms of its first byte";
    if (status == 431)
        return "the request line and headers are longer than " + std::to_string(kMaxHeadBytes) +
               " bytes";
    return "the server is busy; try again in " + retryAfter + " s";
}

// Writes the whole answer by hand, since no httplib request exists yet. It never waits, because
// the poller thread calls it too. Closing is left to the owner of the connection.
void GuardedServer::Refuse(Connection& connection, const char* statusLine,
                           const std::string& retryAfter) {
    const std::string message = RefusalMessage(statusLine, retryAfter);
    const auto [body, type] = TransportError(connection.Path(), message);
    std::string answer = std::string("HTTP/1.1 ") + statusLine + "\r\nContent-Type: " + type +
                         "\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n";
    if (!retryAfter.empty()) answer += "Retry-After: " + retryAfter + "\r\n";
    answer += "\r\n" + body;
    // Best effort: a client that reads nothing gets nothing.
    [[maybe_unused]] const ssize_t n = send(connection.fd, answer.data(), answer.size(),
                                            MSG_NOSIGNAL | MSG_DONTWAIT);
    // What the client sent and nobody read would make the close a reset,
    // which can throw away the answer before the client reads it.
    char chunk[kChunkBytes];
    while (recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace zrmeta::serve
