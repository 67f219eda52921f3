#include "lib/http/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "lib/http/detail/address_counts.hpp"
#include "lib/http/detail/connection_list.hpp"
#include "lib/http/detail/request_parser.hpp"
#include "lib/http/detail/request_state.hpp"
#include "lib/http/detail/response_head.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// How long a closing connection keeps reading (and dropping) what the client
// still sends, so the answer is not lost to a reset.
constexpr std::chrono::seconds kLingerTime{2};
// A pause in accepting after the process ran out of descriptors.
constexpr std::chrono::milliseconds kAcceptPause{100};
// TCP keep-alive probes find peers that vanished without closing.
constexpr int kKeepAliveIdleSeconds = 180;
constexpr int kKeepAliveIntervalSeconds = 30;
constexpr int kKeepAliveProbes = 4;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kTooManyText =
    "The server is serving too many connections at once; try again later.";
constexpr std::string_view kTooManyFromAddressText =
    "Too many connections from your address at once; try again later.";
// Refusals being answered at once; beyond them a connection over a cap is
// closed without an answer, so refusing never runs out of descriptors.
constexpr std::size_t kMaxRefusals = 64;
constexpr std::string_view kBusyText =
    "The server is reading too many request bodies at once; try again later.";
// A body buffer larger than this is freed after its request.
constexpr std::size_t kKeptBodyCapacity = 64 * 1024;

void ConfigureAccepted(tcp::socket& socket) {
  const int fd = socket.native_handle();
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof(int));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds, sizeof(int));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof(int));
}

enum class AcceptFailure { Retry, Pause, Fatal };

AcceptFailure Classify(const error_code& ec) {
  if (ec.category() != boost::system::system_category()) return AcceptFailure::Fatal;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return AcceptFailure::Pause;
    // Failures of the one connection being accepted (accept(2) asks to
    // treat the network ones like EAGAIN).
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT: return AcceptFailure::Retry;
    default: return AcceptFailure::Fatal;
  }
}

// Half-closes `socket`, then reads and drops until the peer closes or the
// linger time is over. `owner` keeps the socket's owner alive meanwhile.
template <class Owner>
void LingerClose(std::shared_ptr<Owner> owner, tcp::socket& socket,
                 std::optional<asio::steady_timer>& timer, char* scratch, std::size_t size) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  timer.emplace(socket.get_executor());
  timer->expires_after(kLingerTime);
  timer->async_wait([owner, &socket](const error_code& ec) {
    if (ec != asio::error::operation_aborted) {
      error_code e;
      socket.close(e);
    }
  });
  struct Drain {
    std::shared_ptr<Owner> owner;
    tcp::socket& socket;
    std::optional<asio::steady_timer>& timer;
    char* scratch;
    std::size_t size;
    void operator()(const error_code& ec, std::size_t) {
      if (ec) {
        if (timer) timer->cancel();
        error_code e;
        socket.close(e);
        return;
      }
      socket.async_read_some(asio::buffer(scratch, size), std::move(*this));
    }
  };
  socket.async_read_some(asio::buffer(scratch, size),
                         Drain{std::move(owner), socket, timer, scratch, size});
}

// Read buffers and response strings of the connections that are between two
// requests, kept for the next connection that wakes up on the same loop. An
// idle keep-alive connection so holds no buffer, and a busy loop reuses the
// same few: taking and giving back moves pointers, nothing is allocated.
// Used only from its loop's thread.
class BufferPool {
 public:
  explicit BufferPool(std::size_t readCapacity) : readCapacity_(readCapacity) {}

  std::size_t ReadCapacity() const noexcept { return readCapacity_; }

  std::unique_ptr<char[]> TakeRead() {
    if (reads_.empty()) return std::unique_ptr<char[]>(new char[readCapacity_]);
    std::unique_ptr<char[]> buffer = std::move(reads_.back());
    reads_.pop_back();
    return buffer;
  }
  void GiveRead(std::unique_ptr<char[]> buffer) {
    if (buffer && reads_.size() < kKept) reads_.push_back(std::move(buffer));
  }
  // Swaps `text` with a kept string (an empty one when none is kept).
  void TakeString(std::string& text) {
    if (strings_.empty()) return;
    text.swap(strings_.back());
    strings_.pop_back();
  }
  // Keeps the capacity of `text` and leaves it empty.
  void GiveString(std::string& text) {
    if (text.capacity() <= kSmallString || strings_.size() >= kKept) {
      std::string().swap(text);
      return;
    }
    text.clear();
    strings_.push_back(std::move(text));
    text = std::string();
  }

 private:
  // Enough for the connections one loop serves at the same instant; beyond
  // that buffers are freed, so a burst does not pin its peak memory.
  static constexpr std::size_t kKept = 128;
  static constexpr std::size_t kSmallString = 64;

  const std::size_t readCapacity_;
  std::vector<std::unique_ptr<char[]>> reads_;
  std::vector<std::string> strings_;
};

// One network thread's share of the server: its event loop, its buffers and
// the connections of the loop that wait for their client. Only the loop's
// thread touches it, except its atomics: idleCount and claimed (the
// acceptor's too), beats (the watchdog reads them) and counts (Stats reads them).
struct Loop {
  Loop(std::size_t readCapacity, std::size_t number) : index(number), pool(readCapacity) {}

  // Declared before the event loop: connections still queued there leave the
  // lists when the loop is destroyed.
  detail::ConnectionList idle;     // no request begun; oldest first
  detail::ConnectionList reading;  // a head or the next piece of a body awaited
  std::atomic<std::size_t> idleCount{0};
  // Idle connections the acceptor has claimed for new ones and the loop has
  // not closed yet: a burst of new connections spreads over the loops instead
  // of all waiting on one loop's few idle connections.
  std::atomic<std::size_t> claimed{0};
  // Its place among the loops: the request log's producer number.
  const std::size_t index;
  // The requests this loop answered; only its thread writes them.
  RequestCounts counts;
  // Counted by the loop's own timer while it runs, for the watchdog.
  std::atomic<std::uint64_t> beats{0};
  BufferPool pool;
  asio::io_context context{1};
  // Run the time-outs and the watchdog beats; made when the server starts.
  std::optional<asio::steady_timer> tick;
  std::optional<asio::steady_timer> beat;
};

// The client address of a connection: its key for the count per address and
// its text, written once when the connection is accepted.
struct Peer {
  detail::AddressKey key;
  std::array<char, INET6_ADDRSTRLEN> text{};
  std::uint8_t length = 0;
  // Held to the cap per address (a trusted proxy is not).
  bool capped = false;
  std::string_view Text() const noexcept { return {text.data(), length}; }
};

Peer PeerOf(const tcp::socket& socket) {
  Peer peer;
  error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return peer;
  const asio::ip::address address = remote.address();
  const asio::ip::address_v6::bytes_type bytes =
      (address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4())
                       : address.to_v6())
          .to_bytes();
  peer.key = detail::AddressKey::FromBytes(bytes);
  if (address.is_v4()) {
    const auto v4 = address.to_v4().to_bytes();
    ::inet_ntop(AF_INET, v4.data(), peer.text.data(), peer.text.size());
  } else {
    ::inet_ntop(AF_INET6, bytes.data(), peer.text.data(), peer.text.size());
  }
  peer.length = static_cast<std::uint8_t>(std::strlen(peer.text.data()));
  return peer;
}

// Connections the descriptor limit leaves room for: the soft limit less the
// application's reserve and the server's own descriptors (listener, event
// loops, refusals being answered).
std::size_t DescriptorRoom(const ServerOptions& options) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return options.maxConnections;
  }
  const std::size_t own = 16 + 4 * std::size_t{options.networkThreads} + kMaxRefusals;
  const std::size_t taken = options.reservedDescriptors + own;
  const std::size_t available = static_cast<std::size_t>(limit.rlim_cur);
  return available > taken ? available - taken : 1;
}

}  // namespace

struct Server::Impl {
  Impl(const Dispatcher& d, ServerOptions o)
      : dispatcher(d), options(o), largestBodyLimit(d.LargestBodyLimit(o.bodyLimit)) {
    if (options.networkThreads == 0) options.networkThreads = 1;
    connectionCap = std::min(options.maxConnections, DescriptorRoom(options));
    const std::size_t readCapacity = std::max<std::size_t>(16384, options.headerLimit + 4096);
    for (unsigned i = 0; i < options.networkThreads; ++i) {
      loops.push_back(std::make_unique<Loop>(readCapacity, i));
      loops.back()->counts.Reset(dispatcher.EntryCount() + 2);
    }
    if (options.requestLog) options.requestLog->Prepare(loops.size());
    acceptor.emplace(loops[0]->context);
  }

  void Accept();
  void OnAccept(const error_code& ec, tcp::socket socket, std::size_t loop);
  // Starts serving `socket` on `loop` (its executor), counted in `active`.
  void Serve(tcp::socket socket, Loop& loop, const Peer& peer);
  // Answers 503 with `text` and closes, or closes at once when too many refusals are going out.
  void Refuse(tcp::socket socket, std::string_view text);
  // Gives back the connection and address counts of a connection that is not served.
  void Uncount(const Peer& peer);
  void ArmTick(Loop& loop);
  void ArmBeat(Loop& loop);
  void ArmWatchdog();
  void ReportFatal(const std::string& message);

  const Dispatcher& dispatcher;
  ServerOptions options;
  // What a request may announce before its route is known: options.bodyLimit,
  // or more when a route declares more.
  std::size_t largestBodyLimit;
  // options.maxConnections, or fewer when the descriptor limit is lower.
  std::size_t connectionCap = 0;
  std::chrono::milliseconds tickPeriod{1000};
  std::atomic<std::size_t> active{0};
  // Body storage of the requests being read, against options.bodyBudget.
  std::atomic<std::size_t> bodyBytes{0};
  std::atomic<std::size_t> refusing{0};
  detail::AddressCounts addresses;
  // Set by Drain: no more accepting, no more keep-alive.
  std::atomic<bool> draining{false};

  // Declared after the counts: connections still queued in a loop count
  // themselves out when the loop is destroyed.
  std::vector<std::unique_ptr<Loop>> loops;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> acceptPause;
  // The beats of each loop at the last watchdog check, and its timer (loop 0's thread only).
  std::vector<std::uint64_t> checkedBeats;
  std::optional<asio::steady_timer> watchdog;
  std::size_t nextLoop = 0;
  std::vector<std::thread> threads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;

  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  bool stopRequested = false;
  std::optional<std::string> fatal;
};

namespace {

// One accepted connection: reads requests one after another, runs each
// through the dispatcher on this loop's thread (continued on the blocking pool
// when an entry defers) and writes the answers in order. Buffers, parser
// storage and the response are reused from request to request; between
// requests the read buffer and the big response strings go back to the loop's
// pool. While it waits for its client it is in one of its loop's lists
// (idle, or reading a request), whose time-outs end the wait (see Sweep).
// Lives while an operation is pending.
class Session : public std::enable_shared_from_this<Session>, public detail::Waiting {
 public:
  Session(tcp::socket socket, Server::Impl& server, Loop& loop, const Peer& peer)
      : socket_(std::move(socket)),
        server_(server),
        loop_(loop),
        pool_(loop.pool),
        capacity_(loop.pool.ReadCapacity()),
        peer_(peer) {
    impl_.headers = &request_.Headers();
    // Reads between requests must not block the loop (see WaitIdle).
    error_code ignored;
    socket_.non_blocking(true, ignored);
  }
  ~Session() {
    Unwatch();
    ReleaseBody();
    server_.Uncount(peer_);
  }

  void Start() {
    BeginRequest();
    ReadMore();
  }

  // No request came in time, or the loop needs room for a new connection:
  // closes without an answer.
  void CloseIdle() {
    Unwatch();
    Close();
  }
  // Serving ends: the wait for a next request ends, and the connection closes
  // unless a request has already arrived, which is answered with
  // Connection: close (see WaitIdle).
  void EndIdleWait() {
    Unwatch();
    error_code ignored;
    socket_.cancel(ignored);
  }
  // The rest of a head or the next piece of a body did not come in time: the
  // pending wait ends, and its handler answers 408.
  void ReadTimedOut() {
    Unwatch();
    timedOut_ = true;
    error_code ignored;
    socket_.cancel(ignored);
  }

 private:
  void BeginRequest() {
    ReleaseBody();
    request_.Clear();
    parser_.emplace(request_, server_.largestBodyLimit);
    headScanner_.Reset();
    impl_.Reset();
    state_.answeredBy = DispatchState::kNoEntry;
    unreadable_ = false;
    timed_ = false;
    // A pipelined request may have arrived with the last one.
    requestBegun_ = false;
    if (begin_ != end_) BeginHead();
  }

  void BeginHead() {
    requestBegun_ = true;
    headBegan_ = detail::CoarseClock::now();
  }

  // Before every wait for the client: an idle connection (no byte of a
  // request yet) waits from now; a head from its first byte; a body from now,
  // for its next piece.
  void Watch() {
    const auto now = detail::CoarseClock::now();
    if (!requestBegun_) {
      loop_.idle.PushBack(*this, now);
      loop_.idleCount.store(loop_.idle.Size(), std::memory_order_relaxed);
    } else {
      loop_.reading.PushBack(*this, parser_->got_some() ? now : headBegan_);
    }
  }

  void Unwatch() {
    if (!Listed()) return;
    Leave();
    loop_.idleCount.store(loop_.idle.Size(), std::memory_order_relaxed);
  }

  // A wait that ended with `ec`: answers 408 when it was ended for a time-out
  // while a request was coming; otherwise the client is gone.
  void WaitFailed() {
    if (std::exchange(timedOut_, false) && requestBegun_) {
      TakeBuffers();
      return Unreadable(error::Error::Http(408, "Request Timeout"));
    }
    Close();
  }

  void Parse() {
    if (parser_->got_some()) return ParseBody();
    if (HeadArrived()) ParseHead();
  }

  // Hands the parser the whole head and nothing of the body, then judges the
  // request on its head: an answer that needs no body (no route, a refused
  // login, a cross-site post) goes out before any body byte is read and
  // before "100 Continue", and the connection closes after it.
  void ParseHead() {
    const std::size_t length = headScanner_.End() - headScanner_.Skipped();
    error_code ec;
    begin_ += parser_->put(asio::buffer(buffer_.get() + begin_, length), ec);
    if (ec && ec != beast_http::error::need_more) return Unreadable(ec);
    if (!parser_->is_header_done()) return Unreadable(error::Error::Http(400, "Bad Request"));
    FillRequest();
    keepAlive_ = parser_->keep_alive();
    http10_ = request_.Version() < 11;
    // A body that was announced and is not read ends the connection.
    const bool bodyFollows = !parser_->is_done();
    const std::optional<Method> method = ParseMethod(impl_.methodText);
    if (!method) {
      if (bodyFollows) keepAlive_ = false;
      AnswerInvalidMethod(ctx_);
      return Write();
    }
    impl_.method = *method;
    state_.Reset();
    if (!bodyFollows) return Dispatch();
    if (!KeepToBodyLimit()) return Unreadable(error::Error::Http(413, "Request Entity Too Large"));
    switch (server_.dispatcher.RunHead(ctx_, state_)) {
      case Dispatcher::Outcome::NeedsBody: break;
      case Dispatcher::Outcome::Done: keepAlive_ = false; return Write();
      case Dispatcher::Outcome::Deferred: keepAlive_ = false; return Defer();
    }
    if (!ReserveBody(parser_->content_length().value_or(0))) return RefuseBody();
    if (ExpectsContinue()) return SendContinue();
    ParseBody();
  }

  // Where some route takes longer bodies than the rest, the request is held to
  // the limit of the route it reaches: false when it announced more; a chunked
  // body is cut off there as it comes.
  bool KeepToBodyLimit() {
    if (server_.largestBodyLimit == server_.options.bodyLimit) return true;
    const std::size_t limit = server_.dispatcher.BodyLimit(ctx_, state_, server_.options.bodyLimit);
    if (parser_->content_length().value_or(0) > limit) return false;
    parser_->body_limit(limit);
    return true;
  }

  void ParseBody() {
    for (;;) {
      const std::string_view pending(buffer_.get() + begin_, end_ - begin_);
      if (pending.empty() || !parser_->CanResume(pending)) break;
      error_code ec;
      const std::size_t used = parser_->put(asio::buffer(pending.data(), pending.size()), ec);
      begin_ += used;
      if (ec && ec != beast_http::error::need_more) return Unreadable(ec);
      // A chunked body grows its storage as it comes.
      if (!ReserveBody(request_.Body().capacity())) return RefuseBody();
      if (parser_->is_done()) return Dispatch();
      if (!ec) {
        if (used > 0) continue;
        break;
      }
      // Beast reads chunk data as it comes, so what it leaves is a chunk line
      // or the trailer: held to the same line ends as the head.
      if (parser_->chunked() &&
          HasBareLineFeed(std::string_view(buffer_.get() + begin_, end_ - begin_))) {
        return Unreadable(error::Error::Http(400, "Bad Request"));
      }
      if (begin_ == 0 && end_ == capacity_) {
        // A chunk line or trailer that does not fit the buffer.
        return Unreadable(error::Error::Http(400, "Bad Request"));
      }
      break;
    }
    ReadMore();
  }

  // Counts `bytes` of body storage for this request against the budget all
  // bodies being read share; false when it would pass the budget.
  bool ReserveBody(std::size_t bytes) {
    if (bytes <= bodyReserved_) return true;
    const std::size_t more = bytes - bodyReserved_;
    std::atomic<std::size_t>& held = server_.bodyBytes;
    if (held.fetch_add(more, std::memory_order_relaxed) + more > server_.options.bodyBudget) {
      held.fetch_sub(more, std::memory_order_relaxed);
      return false;
    }
    bodyReserved_ = bytes;
    return true;
  }

  void ReleaseBody() {
    // The counter is shared by every loop: a request without a body leaves it alone.
    if (bodyReserved_ != 0) {
      server_.bodyBytes.fetch_sub(bodyReserved_, std::memory_order_relaxed);
      bodyReserved_ = 0;
    }
    request_.ReleaseBody(kKeptBodyCapacity);
  }

  // Too many bodies are being read at once: a fixed 503, then close.
  void RefuseBody() {
    ReleaseBody();
    impl_.Reset();
    unreadable_ = true;
    ctx_.SetStatus(503);
    ctx_.SetHeader("Content-Type", "text/plain; charset=utf-8");
    ctx_.SetBody(kBusyText);
    keepAlive_ = false;
    Write();
  }

  // Scans the new bytes of a head that has not been parsed yet. True once the
  // whole head is there (the parser then gets it in one piece, so its answer
  // never depends on how the bytes were split); otherwise reads on, or
  // answers a head it cannot accept.
  bool HeadArrived() {
    const std::string_view bytes(buffer_.get() + begin_, end_ - begin_);
    switch (headScanner_.Scan(bytes, server_.options.headerLimit)) {
      case HeadScanner::Status::Complete: begin_ += headScanner_.Skipped(); return true;
      case HeadScanner::Status::NeedMore: ReadMore(); return false;
      case HeadScanner::Status::BadLineEnd:
        Unreadable(error::Error::Http(400, "Bad Request"));
        return false;
      case HeadScanner::Status::TooLarge:
        Unreadable(error::Error::Http(431, "Request Header Fields Too Large"));
        return false;
    }
    return false;
  }

  void ReadMore() {
    if (begin_ == end_) return WaitIdle();
    if (begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    Watch();
    socket_.async_read_some(asio::buffer(buffer_.get() + end_, capacity_ - end_),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                              self->Unwatch();
                              self->OnRead(ec, n);
                            });
  }

  // Nothing unparsed is left: reads what has arrived already, and otherwise
  // gives the buffers back and waits for the socket to become readable.
  // Trying the read before waiting is what makes the wait safe: on this
  // loop's one thread, bytes that arrive after the failed try raise a
  // readiness event that the wait sees.
  void WaitIdle() {
    begin_ = end_ = 0;
    TakeBuffers();
    error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(buffer_.get(), capacity_), ec);
    if (ec != asio::error::would_block) return OnRead(ec, n);
    GiveBuffers();
    // Serving ends: a connection between requests closes.
    if (server_.draining.load(std::memory_order_relaxed)) return Close();
    Watch();
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& e) {
      self->Unwatch();
      const bool drained = e == asio::error::operation_aborted && self->server_.draining.load();
      if (e && !drained) return self->WaitFailed();
      self->timedOut_ = false;
      self->WaitIdle();
    });
  }

  void TakeBuffers() {
    if (buffer_) return;
    buffer_ = pool_.TakeRead();
    pool_.TakeString(impl_.responseBody);
    pool_.TakeString(impl_.renderBuffer);
  }

  void GiveBuffers() {
    pool_.GiveRead(std::move(buffer_));
    pool_.GiveString(impl_.responseBody);
    pool_.GiveString(impl_.renderBuffer);
  }

  void OnRead(const error_code& ec, std::size_t n) {
    // The client went away (or closed between requests): nobody to answer.
    if (ec) return WaitFailed();
    timedOut_ = false;
    if (!requestBegun_) BeginHead();
    end_ += n;
    Parse();
  }

  bool ExpectsContinue() const {
    if (parser_->is_done() || request_.Version() < 11) return false;
    for (const HeaderView& h : request_.Headers()) {
      if (EqualsIgnoreCase(h.name, "Expect")) return EqualsIgnoreCase(h.value, "100-continue");
    }
    return false;
  }

  void SendContinue() {
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](const error_code& ec, std::size_t) {
                        if (ec) return self->Close();
                        self->Parse();
                      });
  }

  void FillRequest() {
    if (!timed_) {
      timed_ = true;
      started_ = std::chrono::steady_clock::now();
    }
    // The one place that says who sent a request.
    impl_.clientAddress =
        server_.options.trustedProxies.ClientAddress(peer_.key, peer_.Text(), request_.Headers());
    impl_.methodText = request_.MethodText();
    std::string_view target = request_.Target();
    // An absolute-form target ("http://host/path") is matched by its path.
    if (target.size() > 7 && (target.starts_with("http://") || target.starts_with("https://"))) {
      std::size_t slash = target.find('/', target.find("//") + 2);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    std::size_t q = target.find('?');
    impl_.path = target.substr(0, q);
    impl_.query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    impl_.body = request_.Body();
    isHead_ = impl_.methodText == "HEAD";
  }

  // Runs the request, or the rest of it after RunHead, now that the body is in.
  void Dispatch() {
    impl_.body = request_.Body();
    if (server_.dispatcher.Run(ctx_, state_) == Dispatcher::Outcome::Deferred) return Defer();
    Write();
  }

  void Unreadable(const error_code& ec) {
    if (ec == beast_http::error::body_limit) {
      return Unreadable(error::Error::Http(413, "Request Entity Too Large"));
    }
    if (ec.message().find("timeout") != std::string::npos) {
      return Unreadable(error::Error::Http(408, "Request Timeout"));
    }
    Unreadable(error::Error::Http(400, "Bad Request"));
  }

  // The request cannot be read: the error handler answers it and the
  // connection closes after the answer.
  void Unreadable(error::Error failure) {
    // What the steps of the head pass set is not part of this answer.
    impl_.Reset();
    unreadable_ = true;
    FillRequest();
    keepAlive_ = false;
    http10_ = false;
    impl_.method = ParseMethod(impl_.methodText).value_or(Method::Get);
    impl_.params.clear();
    if (server_.dispatcher.Fail(ctx_, state_, std::move(failure)) ==
        Dispatcher::Outcome::Deferred) {
      return Defer();
    }
    Write();
  }

  // Continues the request on the blocking pool, which also writes the answer
  // when the socket takes it whole at once (the usual case): the reader then
  // does not wait for this connection's network thread to wake up. What
  // follows (the next request, the rest of a long answer) is that thread's.
  // Until the post, nothing else touches the connection: no operation of its
  // is pending while a request is served.
  void Defer() {
    server_.dispatcher.ContinueOnPool(ctx_, state_, [self = shared_from_this()]() mutable {
      Session& session = *self;
      session.WriteFromPool(std::move(self));
    });
  }

  // `self` is the pool's hold on the session: it goes with the work posted to
  // the network thread, so the session always ends there. Nothing of the
  // session is touched after the post.
  void WriteFromPool(std::shared_ptr<Session> self) {
    std::array<asio::const_buffer, 2> buffers = Answer();
    const std::size_t size = asio::buffer_size(buffers);
    error_code ec;
    const std::size_t sent = socket_.write_some(buffers, ec);  // the socket does not block
    auto executor = socket_.get_executor();
    if (!ec && sent == size) {
      return asio::post(executor, [self = std::move(self)] { self->OnWritten({}); });
    }
    if (ec && ec != asio::error::would_block) {
      return asio::post(executor, [self = std::move(self), ec] { self->OnWritten(ec); });
    }
    const std::size_t written = ec ? 0 : sent;
    asio::post(executor,
               [self = std::move(self), buffers, written] { self->WriteRest(buffers, written); });
  }

  void Write() { WriteRest(Answer(), 0); }

  // The head and body of the answer, the head made into head_.
  std::array<asio::const_buffer, 2> Answer() {
    // Serving ends: this answer is the connection's last.
    if (server_.draining.load(std::memory_order_relaxed)) keepAlive_ = false;
    const std::string_view body = impl_.Body();
    head_.clear();
    AppendResponseHead(impl_, body.size(),
                       {.keepAlive = keepAlive_,
                        .announceKeepAlive = http10_ && keepAlive_,
                        .answerHeaders = &server_.options.answerHeaders,
                        .htmlHeaders = &server_.options.htmlHeaders},
                       head_);
    const bool sendBody = !isHead_ && StatusAllowsBody(impl_.status) && !body.empty();
    sentBody_ = sendBody ? body.size() : 0;
    return {asio::buffer(head_),
            sendBody ? asio::buffer(body.data(), body.size()) : asio::const_buffer()};
  }

  // Writes `buffers` past their first `written` bytes.
  void WriteRest(std::array<asio::const_buffer, 2> buffers, std::size_t written) {
    for (asio::const_buffer& buffer : buffers) {
      const std::size_t skip = std::min(written, buffer.size());
      buffer += skip;
      written -= skip;
    }
    asio::async_write(
        socket_, buffers,
        [self = shared_from_this()](const error_code& ec, std::size_t) { self->OnWritten(ec); });
  }

  void OnWritten(const error_code& ec) {
    if (ec) return Close();
    Record();
    if (!keepAlive_) {
      ReleaseBody();
      return LingerClose(shared_from_this(), socket_, linger_, buffer_.get(), capacity_);
    }
    BeginRequest();
    Parse();
  }

  void Close() {
    error_code ignored;
    socket_.close(ignored);
  }

  // Counts the request just answered and tells the request log about it.
  void Record() {
    const auto duration = std::chrono::steady_clock::now() - started_;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
    const std::size_t entries = server_.dispatcher.EntryCount();
    const std::size_t label = unreadable_                   ? entries + 1
                              : state_.answeredBy < entries ? state_.answeredBy
                                                            : entries;
    loop_.counts.Count(label, impl_.status, static_cast<std::uint64_t>(nanoseconds.count()));
    RequestLog* log = server_.options.requestLog.get();
    if (log == nullptr) return;
    log->Record(
        loop_.index,
        {.started = std::chrono::system_clock::now() -
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(duration),
         .method = impl_.methodText,
         .path = impl_.path,
         .query = impl_.query,
         .status = impl_.status,
         .bodyBytes = sentBody_,
         .clientAddress = impl_.clientAddress,
         .userAgent = ctx_.Header("User-Agent"),
         .duration = nanoseconds,
         .cacheHit = impl_.cacheHit});
  }

  tcp::socket socket_;
  Server::Impl& server_;
  Loop& loop_;
  BufferPool& pool_;
  const std::size_t capacity_;
  const Peer peer_;
  // Held from the moment bytes can be read until the connection is idle again.
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;

  RequestData request_;
  std::optional<RequestParser> parser_;
  HeadScanner headScanner_;
  detail::RequestState impl_;
  RequestContext ctx_{impl_};
  DispatchState state_;
  std::string head_;
  std::optional<asio::steady_timer> linger_;

  bool keepAlive_ = true;
  bool http10_ = false;
  bool isHead_ = false;
  // Body storage of this request counted against ServerOptions::bodyBudget.
  std::size_t bodyReserved_ = 0;
  // A byte of the current request has arrived, at headBegan_.
  bool requestBegun_ = false;
  detail::CoarseClock::time_point headBegan_{};
  // The wait pending now was ended by ReadTimedOut.
  bool timedOut_ = false;
  // The current request: refused before the route table, its start taken
  // (at started_), the body bytes its answer sends.
  bool unreadable_ = false;
  bool timed_ = false;
  std::chrono::steady_clock::time_point started_{};
  std::size_t sentBody_ = 0;
};

// The answer to a connection over a cap: a fixed 503, then close. Counted in
// `refusing` while it lives.
class Refusal : public std::enable_shared_from_this<Refusal> {
 public:
  Refusal(tcp::socket socket, std::string_view text, const HeaderList& added,
          std::atomic<std::size_t>& refusing)
      : socket_(std::move(socket)), refusing_(refusing) {
    text_ = "HTTP/1.1 503 Service Unavailable\r\nDate: ";
    text_ += CurrentHttpDate();
    for (const auto& [name, value] : added)
      text_.append("\r\n").append(name).append(": ").append(value);
    text_ += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
    text_ += std::to_string(text.size());
    text_ += "\r\nConnection: close\r\n\r\n";
    text_ += text;
  }
  ~Refusal() { refusing_.fetch_sub(1, std::memory_order_relaxed); }

  void Start() {
    asio::async_write(socket_, asio::buffer(text_),
                      [self = shared_from_this()](const error_code& ec, std::size_t) {
                        if (ec) {
                          error_code ignored;
                          self->socket_.close(ignored);
                          return;
                        }
                        LingerClose(self, self->socket_, self->linger_, self->scratch_,
                                    sizeof self->scratch_);
                      });
  }

 private:
  tcp::socket socket_;
  std::atomic<std::size_t>& refusing_;
  std::string text_;
  std::optional<asio::steady_timer> linger_;
  char scratch_[4096];
};

// Ends the waits that took too long (see Session::Watch): idle connections
// oldest first, then every reading one past the read time-out.
void Sweep(Loop& loop, const ServerOptions& options) {
  const auto now = detail::CoarseClock::now();
  if (options.idleTimeout.count() > 0) {
    while (detail::Waiting* oldest = loop.idle.Front()) {
      if (now - oldest->Since() < options.idleTimeout) break;
      static_cast<Session*>(oldest)->CloseIdle();
    }
  }
  if (options.readTimeout.count() > 0) {
    for (detail::Waiting* w = loop.reading.Front(); w != nullptr;) {
      detail::Waiting* next = detail::ConnectionList::Next(*w);
      if (now - w->Since() >= options.readTimeout) static_cast<Session*>(w)->ReadTimedOut();
      w = next;
    }
  }
}

// Closes the loop's oldest idle connection to make room; false when it has none.
bool CloseOldestIdle(Loop& loop) {
  detail::Waiting* oldest = loop.idle.Front();
  if (oldest == nullptr) return false;
  static_cast<Session*>(oldest)->CloseIdle();
  return true;
}

}  // namespace

void Server::Impl::Accept() {
  // Drain closed the listener.
  if (!acceptor->is_open()) return;
  const std::size_t loop = nextLoop;
  nextLoop = (nextLoop + 1) % loops.size();
  acceptor->async_accept(loops[loop]->context,
                         [this, loop](const error_code& ec, tcp::socket socket) {
                           OnAccept(ec, std::move(socket), loop);
                         });
}

void Server::Impl::OnAccept(const error_code& ec, tcp::socket socket, std::size_t loop) {
  if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
  if (ec) {
    switch (Classify(ec)) {
      case AcceptFailure::Retry: return Accept();
      case AcceptFailure::Pause:
        // Out of descriptors: retrying at once would spin on the same error.
        acceptPause.emplace(acceptor->get_executor());
        acceptPause->expires_after(kAcceptPause);
        acceptPause->async_wait([this](const error_code& e) {
          if (!e) Accept();
        });
        return;
      case AcceptFailure::Fatal: return ReportFatal(ec.message());
    }
  }
  Accept();
  ConfigureAccepted(socket);
  Peer peer = PeerOf(socket);
  const std::size_t perAddress = options.maxConnectionsPerAddress;
  peer.capped = perAddress != 0 && !options.trustedProxies.Contains(peer.key);
  if (peer.capped && !addresses.TryAdd(peer.key, perAddress)) {
    return Refuse(std::move(socket), kTooManyFromAddressText);
  }
  if (active.fetch_add(1, std::memory_order_relaxed) < connectionCap) {
    return Serve(std::move(socket), *loops[loop], peer);
  }
  // At the cap: the loop with the most idle connections not yet claimed closes
  // its oldest one to make room, and serves the new connection in its place.
  Loop* roomiest = nullptr;
  std::size_t most = 0;
  for (const auto& l : loops) {
    const std::size_t idle = l->idleCount.load(std::memory_order_relaxed);
    const std::size_t claimed = l->claimed.load(std::memory_order_relaxed);
    if (idle > claimed && idle - claimed > most) {
      most = idle - claimed;
      roomiest = l.get();
    }
  }
  if (roomiest == nullptr) {
    Uncount(peer);
    return Refuse(std::move(socket), kTooManyText);
  }
  roomiest->claimed.fetch_add(1, std::memory_order_relaxed);
  // The socket moves to that loop's executor: a connection stays on one thread.
  const int fd = socket.release();
  asio::post(roomiest->context, [this, roomiest, fd, peer] {
    tcp::socket moved(roomiest->context, tcp::v4(), fd);
    const bool made = CloseOldestIdle(*roomiest);
    roomiest->claimed.fetch_sub(1, std::memory_order_relaxed);
    if (made) return Serve(std::move(moved), *roomiest, peer);
    Uncount(peer);
    Refuse(std::move(moved), kTooManyText);
  });
}

void Server::Impl::Serve(tcp::socket socket, Loop& loop, const Peer& peer) {
  asio::post(loop.context, [this, &loop, peer, s = std::move(socket)]() mutable {
    std::make_shared<Session>(std::move(s), *this, loop, peer)->Start();
  });
}

void Server::Impl::Refuse(tcp::socket socket, std::string_view text) {
  if (refusing.fetch_add(1, std::memory_order_relaxed) >= kMaxRefusals) {
    refusing.fetch_sub(1, std::memory_order_relaxed);
    error_code ignored;
    socket.close(ignored);
    return;
  }
  auto executor = socket.get_executor();
  asio::post(executor, [this, text, s = std::move(socket)]() mutable {
    std::make_shared<Refusal>(std::move(s), text, options.answerHeaders, refusing)->Start();
  });
}

void Server::Impl::Uncount(const Peer& peer) {
  active.fetch_sub(1, std::memory_order_relaxed);
  if (peer.capped) addresses.Remove(peer.key);
  // Drain waits for the last connection.
  if (draining.load(std::memory_order_relaxed)) {
    std::lock_guard lock(mutex);
    changed.notify_all();
  }
}

void Server::Impl::ArmTick(Loop& loop) {
  loop.tick->expires_after(tickPeriod);
  loop.tick->async_wait([this, &loop](const error_code& ec) {
    if (ec) return;
    Sweep(loop, options);
    ArmTick(loop);
  });
}

void Server::Impl::ArmBeat(Loop& loop) {
  loop.beat->expires_after(options.watchdogPeriod / 2);
  loop.beat->async_wait([this, &loop](const error_code& ec) {
    if (ec) return;
    loop.beats.fetch_add(1, std::memory_order_relaxed);
    ArmBeat(loop);
  });
}

// On loop 0: pings when every loop has beaten since the last check.
void Server::Impl::ArmWatchdog() {
  watchdog->expires_after(options.watchdogPeriod);
  watchdog->async_wait([this](const error_code& ec) {
    if (ec) return;
    bool allRan = true;
    for (std::size_t i = 0; i < loops.size(); ++i) {
      const std::uint64_t beats = loops[i]->beats.load(std::memory_order_relaxed);
      if (beats == checkedBeats[i]) allRan = false;
      checkedBeats[i] = beats;
    }
    if (allRan) options.watchdogPing();
    ArmWatchdog();
  });
}

void Server::Impl::ReportFatal(const std::string& message) {
  {
    std::lock_guard lock(mutex);
    fatal = "accept: " + message;
  }
  changed.notify_all();
}

Server::Server(const Dispatcher& dispatcher, ServerOptions options)
    : impl_(std::make_unique<Impl>(dispatcher, options)) {}

Server::~Server() { Stop(); }

error::Result<unsigned short> Server::Bind(const std::string& address) {
  std::size_t colon = address.rfind(':');
  std::string host = colon == std::string::npos ? std::string() : address.substr(0, colon);
  std::string port = colon == std::string::npos ? address : address.substr(colon + 1);
  if (port.empty()) port = "0";
  const std::string where = "listen tcp4 " + address + ": ";

  error_code ec;
  tcp::resolver resolver(impl_->loops[0]->context);
  auto results = resolver.resolve(tcp::v4(), host, port, tcp::resolver::passive, ec);
  if (ec) return error::Fail(where + "lookup " + port + ": " + ec.message());
  if (results.empty()) return error::Fail(where + "no IPv4 address");
  const tcp::endpoint endpoint = results.begin()->endpoint();

  tcp::acceptor& acceptor = *impl_->acceptor;
  if (acceptor.open(tcp::v4(), ec); ec) return error::Fail(where + "socket: " + ec.message());
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec) {
    acceptor.close();
    return error::Fail(where + "bind: " + ec.message());
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    acceptor.close();
    return error::Fail(where + "listen: " + ec.message());
  }
  return acceptor.local_endpoint().port();
}

void Server::Start() {
  Impl& s = *impl_;
  using std::chrono::milliseconds;
  // A quarter of the shorter time-out, so a wait ends at most that much late.
  milliseconds shortest{0};
  for (milliseconds t : {s.options.readTimeout, s.options.idleTimeout}) {
    if (t.count() > 0 && (shortest.count() == 0 || t < shortest)) shortest = t;
  }
  s.tickPeriod = std::clamp(shortest / 4, milliseconds(50), milliseconds(1000));
  for (auto& loop : s.loops) {
    s.guards.push_back(asio::make_work_guard(loop->context));
    if (shortest.count() > 0) {
      loop->tick.emplace(loop->context);
      asio::post(loop->context, [&s, &l = *loop] { s.ArmTick(l); });
    }
  }
  if (s.options.watchdogPeriod.count() > 0 && s.options.watchdogPing) {
    for (auto& loop : s.loops) {
      loop->beat.emplace(loop->context);
      asio::post(loop->context, [&s, &l = *loop] { s.ArmBeat(l); });
    }
    s.checkedBeats.assign(s.loops.size(), 0);
    s.watchdog.emplace(s.loops[0]->context);
    asio::post(s.loops[0]->context, [&s] { s.ArmWatchdog(); });
  }
  asio::post(s.loops[0]->context, [&s] { s.Accept(); });
  for (auto& loop : s.loops) {
    s.threads.emplace_back([&ioc = loop->context] { ioc.run(); });
  }
}

error::Error Server::Wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(
      lock, [this] { return impl_->stopped || impl_->stopRequested || impl_->fatal.has_value(); });
  return error::Error(impl_->fatal.value_or(""));
}

void Server::RequestStop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopRequested = true;
  }
  impl_->changed.notify_all();
}

std::size_t Server::Drain(std::chrono::steady_clock::time_point deadline) {
  Impl& s = *impl_;
  s.draining.store(true);
  asio::post(s.loops[0]->context, [&s] {
    error_code ignored;
    s.acceptor->close(ignored);
    if (s.acceptPause) s.acceptPause->cancel();
  });
  for (auto& loop : s.loops) {
    asio::post(loop->context, [&l = *loop] {
      while (detail::Waiting* idle = l.idle.Front()) static_cast<Session*>(idle)->EndIdleWait();
    });
  }
  std::unique_lock lock(s.mutex);
  s.changed.wait_until(lock, deadline, [&s] { return s.active.load() == 0; });
  return s.active.load();
}

void Server::Stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopped) return;
    s.stopped = true;
  }
  s.changed.notify_all();
  s.guards.clear();
  for (auto& loop : s.loops) loop->context.stop();
  for (std::thread& t : s.threads) t.join();
  s.threads.clear();
  // No loop runs any more, so the acceptor can be closed from here.
  error_code ignored;
  s.acceptor->close(ignored);
}

std::size_t Server::ActiveConnections() const noexcept {
  return impl_->active.load(std::memory_order_relaxed);
}

std::size_t Server::ConnectionCap() const noexcept { return impl_->connectionCap; }

RequestStats Server::Stats() const {
  RequestStats stats;
  stats.labels = impl_->dispatcher.EntryLabels();
  stats.labels.emplace_back("unmatched");
  stats.labels.emplace_back("unreadable");
  stats.byClass.resize(stats.labels.size());
  for (const auto& loop : impl_->loops) loop->counts.AddTo(stats);
  return stats;
}

}  // namespace http
