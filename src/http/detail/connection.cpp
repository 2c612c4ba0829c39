#include "http/detail/connection.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string_view>

#include <openssl/crypto.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http/detail/listen_socket.h"
#include "http/detail/receive_rate.h"
#include "http/detail/request_head_reader.h"
#include "http/detail/response_writer.h"
#include "http/detail/server_state.h"
#include "http/detail/socket_stream.h"
#include "http/field_limits.h"
#include "http/request_context.h"
#include "smartlog/exception_log.h"
#include "smartlog/smartlog.h"

namespace dokel::http::detail {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

// A body the handler left unread is read and dropped up to this size so that the connection can
// carry the next request; a larger rest closes the connection instead.
constexpr std::uint64_t kMaxDrainBytes = 256 * 1024;
// Before closing a connection whose client may still be sending, stop writing and read what
// arrives for a moment: closing with unread input would reset the connection and could destroy
// the response the client has not read yet.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kMaxLingerBytes = 4 << 20;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

const char* refusalText(int status) {
  switch (status) {
    case 431:
      return "431 Request Header Fields Too Large";
    case 501:
      return "501 Not Implemented";
    default:
      return "400 Bad Request";
  }
}

std::string ioErrorText(const error_code& ec) {
  if (ec == boost::asio::error::timed_out) return "i/o timeout";
  if (ec == boost::asio::error::eof || ec == bhttp::error::end_of_stream ||
      ec == bhttp::error::partial_message) {
    return "connection closed by the client";
  }
  return ec.message();
}

// Ends our side and reads what the client still sends, for a short while, before the socket is
// closed: closing with unread input would reset the connection, and the client could lose the
// response before reading it.
void lingerBeforeClose(SocketStream& stream) {
  stream.shutdownSend();
  stream.setReadDeadline(SteadyClock::now() + kLingerTime);
  char scratch[16 * 1024];
  std::size_t total = 0;
  while (total < kMaxLingerBytes) {
    error_code ec;
    total += stream.read_some(boost::asio::buffer(scratch), ec);
    if (ec) return;  // the client closed too, or the time is up
  }
}

// The answer to a peer of another user: written before its request is read, then the
// connection is closed after a short linger, so that the client reads the answer rather than
// a reset.
void refusePeer(ConnectionSocket& socket) {
  static constexpr std::string_view kBody =
      "{\"code\":\"forbidden\",\"message\":\"Yardımcıya yalnız bu kullanıcının programları "
      "erişebilir.\"}\n";
  const std::string response =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nConnection: close\r\n"
      "Date: " +
      httpDate() + "\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" +
      std::string(kBody);
  SocketStream stream(socket);
  stream.setWriteDeadline(SteadyClock::now() + std::chrono::seconds(5));
  error_code ec;
  stream.writeAll(boost::asio::buffer(response), ec);
  if (!ec) lingerBeforeClose(stream);
}

// How the connection may go on once the current request is answered. It only ever gets worse
// within a request.
enum class Outcome {
  reusable,  // it carries the next request
  close,     // it closes after the response, lingering while the client may still send
  broken,    // a read or a write failed, or timed out: it closes at once
};

class Connection final : public RequestContext {
 public:
  Connection(ServerState& server, ConnectionSocket& socket, std::uint64_t id, std::string remote,
             ReadProgress& progress)
      : server_(server),
        id_(id),
        remote_(std::move(remote)),
        stream_(socket),
        progress_(progress),
        headReader_(stream_, buffer_, progress_, remote_),
        exchange_(server.limits()) {}

  void run();

  // --- RequestContext ---
  const std::string& method() const override { return exchange_.head.method; }
  const std::string& target() const override { return exchange_.head.target; }
  const std::string& path() const override { return exchange_.head.path; }
  const std::string& host() const override { return exchange_.head.host; }
  const std::string& rawQuery() const override { return exchange_.head.rawQuery; }
  const std::string& remoteAddress() const override { return remote_; }
  std::optional<std::string> header(std::string_view name) const override;
  std::optional<std::uint64_t> contentLength() const override;
  Result<std::size_t> readBody(char* buf, std::size_t n) override;
  void setBodyLimit(std::uint64_t maxBytes) override { exchange_.bodyLimit = maxBytes; }
  void setHeader(std::string_view name, std::string_view value) override;
  void writeResponse(int status, std::string_view body) override;
  Status beginStream(int status) override;
  Status writeChunk(std::string_view data) override;
  bool responseStarted() const override { return exchange_.response.started(); }
  void setReadDeadline(std::optional<SteadyTime> deadline) override {
    exchange_.readDeadline = deadline;
  }
  void setWriteDeadline(std::optional<SteadyTime> deadline) override {
    exchange_.writeDeadline = deadline;
  }
  std::optional<SteadyTime> writeDeadline() const override { return exchange_.writeDeadline; }
  bool clientGone() override;

 private:
  // One request and its response: everything here starts afresh with the next request.
  struct Exchange {
    explicit Exchange(const Limits& limits)
        : bodyRate(limits.bodyRateWindow, limits.minBodyBytesPerWindow) {}

    RequestHead head;
    ResponseWriter response;
    ReceiveRate bodyRate;
    Deadline readDeadline, writeDeadline;
    std::uint64_t bodyLimit = kNoLimit;
    std::uint64_t bodyRead = 0;
    bool bodyDone = false;      // the whole body has been read (or there is none)
    bool continueSent = false;  // "100 Continue" has gone out
    bool clientGone = false;    // seen closed or reset by the client
    Outcome outcome = Outcome::reusable;
  };

  // Reads one request and answers it.
  Outcome serveRequest(SteadyClock::time_point requestStart);
  void worsen(Outcome outcome) { exchange_.outcome = std::max(exchange_.outcome, outcome); }
  void callHandler();
  // Answers a head that is not served (400, 431, 501), logs it and closes after it; a client
  // that went away gets no answer.
  void refuse(const HeadRefusal& refusal);
  // When the handler set an oversized header: answers 500 instead and returns true.
  bool answerRefusedHeader();
  // Whether the response about to be written may promise to keep the connection open.
  bool keepAliveForResponse();
  bool sendContinue();
  bool drainBody();
  // One read of body bytes off the socket, within the read deadline and the body's pace.
  void readBodySome(std::size_t& got, error_code& ec);

  ServerState& server_;
  const std::uint64_t id_;
  const std::string remote_;
  SocketStream stream_;
  ReadProgress& progress_;
  // Bytes read off the socket and not yet parsed: the next request's head may already be here.
  beast::flat_buffer buffer_;
  RequestHeadReader headReader_;
  std::optional<RequestParser> parser_;
  Exchange exchange_;
};

void Connection::run() {
  const Limits& limits = server_.limits();
  auto requestStart = SteadyClock::now();  // the first request's clock starts at accept
  bool first = true;
  for (;;) {
    if (buffer_.size() == 0) {
      // The next request's first bytes: the first request's header time runs from the accept,
      // a kept-alive connection waits up to the idle limit.
      stream_.setReadDeadline(first ? requestStart + limits.readHeader
                                    : SteadyClock::now() + limits.idle);
      error_code ec;
      buffer_.commit(stream_.read_some(buffer_.prepare(kHeaderReadSize), ec));
      if (ec) return;
    }
    if (!first) requestStart = SteadyClock::now();
    if (!server_.beginRequest(id_)) return;
    const Outcome outcome = serveRequest(requestStart);
    const bool serverOpen = server_.endRequest(id_);
    if (outcome != Outcome::reusable || !serverOpen) {
      if (outcome != Outcome::broken && (!exchange_.bodyDone || buffer_.size() > 0)) {
        lingerBeforeClose(stream_);
      }
      return;
    }
    first = false;
  }
}

Outcome Connection::serveRequest(SteadyClock::time_point requestStart) {
  const Limits& limits = server_.limits();
  exchange_ = Exchange(limits);
  parser_.emplace();
  parser_->header_limit(kMaxHeaderBytes);
  // readBody enforces the handler's limit. (No boost::none here: Boost 1.74 compares an empty
  // limit as smaller than every length.)
  parser_->body_limit(kNoLimit);
  stream_.setReadDeadline(requestStart + std::min(limits.readHeader, limits.read));

  progress_.begin(server_.now(), buffer_.size());
  progress_.reading = true;
  std::optional<HeadRefusal> refused = headReader_.readBlock();
  // The body's pace is counted from here; the handler reads it, or not.
  progress_.reading = false;
  progress_.begin(server_.now(), 0);
  if (refused) {
    refuse(*refused);
    return exchange_.outcome;
  }
  auto head = headReader_.parse(*parser_);
  if (!head) {
    exchange_.head.isHead = head.error().isHead;
    exchange_.bodyDone = head.error().bodyDone;
    refuse(head.error());
    return exchange_.outcome;
  }
  exchange_.head = std::move(*head);
  exchange_.bodyDone = parser_->is_done();
  if (!exchange_.head.keepAlive) worsen(Outcome::close);
  exchange_.readDeadline = requestStart + limits.read;
  exchange_.writeDeadline = SteadyClock::now() + limits.write;

  callHandler();
  if (!exchange_.response.started()) {
    writeResponse(200, "");
  } else if (exchange_.outcome != Outcome::broken) {
    if (exchange_.response.finish(stream_, exchange_.writeDeadline)) worsen(Outcome::broken);
  }
  if (exchange_.outcome != Outcome::reusable) return exchange_.outcome;
  if (!drainBody()) worsen(Outcome::close);
  return exchange_.outcome;
}

void Connection::callHandler() {
  try {
    server_.handler()(*this);
    return;
  } catch (...) {
    // Handlers return errors as values; one that throws anyway costs its request, not the
    // process.
    smartlog::logException(smartlog::kHttp, "İstek işlenirken beklenmeyen hata",
                           {"remote=", remote_, " method=", exchange_.head.method},
                           std::current_exception());
  }
  // The state of the body and of a begun response is unknown: close afterwards.
  worsen(Outcome::close);
  if (exchange_.response.started()) {
    worsen(Outcome::broken);  // a cut stream tells the client the response is incomplete
  } else {
    exchange_.response.discardHeader();
    writePlainText(*this, 500, "500 Internal Server Error");
  }
}

void Connection::refuse(const HeadRefusal& refusal) {
  if (refusal.status == 0) {
    worsen(Outcome::broken);  // time-out or the client went away: close without an answer
    return;
  }
  if (!refusal.reason.empty()) {
    smartlog::warning(smartlog::kHttp, "HTTP isteği reddedildi",
                      "remote=" + remote_ + " status=" + std::to_string(refusal.status) +
                          " err=" + refusal.reason);
  }
  worsen(Outcome::close);
  exchange_.writeDeadline = SteadyClock::now() + server_.limits().write;
  writePlainText(*this, refusal.status, refusalText(refusal.status));
}

std::optional<std::string> Connection::header(std::string_view name) const {
  const auto& req = parser_->get();
  auto it = req.find(beast::string_view(name.data(), name.size()));
  if (it == req.end()) return std::nullopt;
  return std::string(it->value());
}

std::optional<std::uint64_t> Connection::contentLength() const {
  auto length = parser_->content_length();
  if (!length) return std::nullopt;
  return *length;
}

bool Connection::sendContinue() {
  if (!exchange_.head.expectContinue || exchange_.continueSent || exchange_.response.started()) {
    return true;
  }
  exchange_.continueSent = true;
  if (ResponseWriter::writeContinue(stream_, exchange_.writeDeadline)) {
    worsen(Outcome::broken);
    return false;
  }
  return true;
}

Result<std::size_t> Connection::readBody(char* buf, std::size_t n) {
  Exchange& ex = exchange_;
  if (n == 0 || ex.bodyDone) return 0;
  if (ex.outcome == Outcome::broken) return fail("read body: connection closed");
  auto tooLarge = [this] {
    worsen(Outcome::close);
    return std::unexpected(Error::withPayload("request body too large", BodyTooLarge{}));
  };
  if (auto declared = parser_->content_length(); declared && *declared > ex.bodyLimit) {
    return tooLarge();
  }
  if (!sendContinue()) return fail("read body: connection closed");

  for (;;) {
    std::size_t ask = n;
    if (ex.bodyLimit != kNoLimit) {
      // One byte beyond the limit is enough to tell that the body is too large.
      std::uint64_t allowed = ex.bodyLimit - std::min(ex.bodyLimit, ex.bodyRead) + 1;
      if (ask > allowed) ask = static_cast<std::size_t>(allowed);
    }
    auto& body = parser_->get().body();
    body.data = buf;
    body.size = ask;
    error_code ec;
    bool threw = false;
    std::size_t got = 0;
    try {
      readBodySome(got, ec);
    } catch (...) {
      // Beast throws on a chunked body's trailer field over 64 KiB.
      threw = true;
      smartlog::logException(smartlog::kHttp, "İstek gövdesi okunamadı", {"remote=", remote_},
                             std::current_exception());
    }
    body.data = nullptr;
    body.size = 0;
    progress_.reading = false;
    if (threw) {
      worsen(Outcome::broken);
      return fail("read body: malformed body");
    }
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      worsen(Outcome::broken);
      return fail("read body: " + ioErrorText(ec));
    }
    ex.bodyRead += got;
    if (ex.bodyRead > ex.bodyLimit) return tooLarge();
    if (parser_->is_done()) ex.bodyDone = true;
    if (got > 0) return got;
    if (ex.bodyDone) return 0;
  }
}

void Connection::readBodySome(std::size_t& got, error_code& ec) {
  auto& body = parser_->get().body();
  const std::size_t asked = body.size;
  const Deadline& deadline = exchange_.readDeadline;
  ReceiveRate& pace = exchange_.bodyRate;
  progress_.reading = true;
  for (;;) {
    // A wait ends at the read deadline or when the pace's window is to be judged, if sooner.
    const auto start = SteadyClock::now();
    const auto windowEnd = start + pace.allowance();
    const bool windowFirst = !deadline || windowEnd < *deadline;
    stream_.setReadDeadline(windowFirst ? windowEnd : *deadline);
    bhttp::read_some(stream_, buffer_, *parser_, ec);
    got = asked - body.size;
    progress_.bytes += got;
    const bool paceKept = pace.record(SteadyClock::now() - start, got);
    if (!paceKept) {
      ec = boost::asio::error::timed_out;
      smartlog::warning(smartlog::kHttp, "İstek gövdesi çok yavaş geliyor, bağlantı kapatıldı",
                        "remote=" + remote_);
      break;
    }
    // The window passed with enough bytes: wait on in the next one.
    if (ec == boost::asio::error::timed_out && windowFirst && got == 0) continue;
    break;
  }
  progress_.reading = false;
}

void Connection::setHeader(std::string_view name, std::string_view value) {
  // An oversized field turns the response into a 500 (answerRefusedHeader).
  exchange_.response.setHeader(name, value);
}

bool Connection::answerRefusedHeader() {
  if (!exchange_.response.headerRefused()) return false;
  smartlog::error(smartlog::kHttp, "Yanıt başlığı çok uzun",
                  "remote=" + remote_ + " method=" + exchange_.head.method +
                      " limit=" + std::to_string(kMaxHeaderFieldBytes));
  exchange_.response.discardHeader();
  writePlainText(*this, 500, "500 Internal Server Error");
  return true;
}

bool Connection::keepAliveForResponse() {
  if (exchange_.outcome != Outcome::reusable || server_.shuttingDown()) {
    worsen(Outcome::close);
    return false;
  }
  if (exchange_.bodyDone) return true;
  // The rest of the body must be read after the handler; promise the connection only when that
  // is cheap, and never when the client still waits for "100 Continue".
  auto remaining = parser_->content_length_remaining();
  if ((exchange_.head.expectContinue && !exchange_.continueSent) || !remaining ||
      *remaining > kMaxDrainBytes) {
    worsen(Outcome::close);
    return false;
  }
  return true;
}

void Connection::writeResponse(int status, std::string_view body) {
  if (exchange_.response.started() || answerRefusedHeader()) return;
  const error_code ec =
      exchange_.response.writeWhole(stream_, status, body, keepAliveForResponse(),
                                    exchange_.head.isHead, exchange_.writeDeadline);
  if (ec) worsen(Outcome::broken);
}

Status Connection::beginStream(int status) {
  if (exchange_.response.started()) return fail("response already started");
  if (answerRefusedHeader()) return fail("response header too large");
  using Stream = ResponseWriter::Stream;
  Stream form = exchange_.head.isHead ? Stream::headerOnly : Stream::chunked;
  if (exchange_.head.version < 11) {
    // No chunked encoding for HTTP/1.0: the body ends when the connection closes.
    form = Stream::untilClose;
    worsen(Outcome::close);
  }
  const error_code ec = exchange_.response.beginStream(stream_, status, keepAliveForResponse(),
                                                       form, exchange_.writeDeadline);
  if (ec) {
    worsen(Outcome::broken);
    return fail("write: " + ioErrorText(ec));
  }
  return {};
}

Status Connection::writeChunk(std::string_view data) {
  if (!exchange_.response.started()) {
    if (auto begun = beginStream(200); !begun) return begun;
  }
  if (!exchange_.response.streaming()) {
    if (exchange_.head.isHead) return {};
    return fail("write: the response is not a stream");
  }
  if (exchange_.outcome == Outcome::broken) return fail("write: connection closed");
  if (data.empty()) return {};  // an empty chunk would end the body

  const error_code ec = exchange_.response.writeChunk(stream_, data, exchange_.writeDeadline);
  if (ec) {
    worsen(Outcome::broken);
    return fail("write: " + ioErrorText(ec));
  }
  return {};
}

bool Connection::clientGone() {
  Exchange& ex = exchange_;
  if (ex.clientGone || ex.outcome == Outcome::broken) return ex.clientGone = true;
  if (ex.bodyDone) {
    // Input past the request can only be further requests; the end of the input (a client that
    // half-closed) lies behind them, where a peek cannot see it. Take them in: kept for their
    // turn, or dropped under a stream, which ends only with the connection.
    const bool streaming = ex.response.streaming();
    char scratch[16 * 1024];
    for (int round = 0; round < 64; ++round) {
      error_code ec;
      if (streaming) {
        stream_.readAvailable(boost::asio::buffer(scratch), ec);
        worsen(Outcome::close);
      } else {
        if (buffer_.size() >= kMaxHeaderBytes) break;  // the next request's header is full
        buffer_.commit(stream_.readAvailable(buffer_.prepare(kHeaderReadSize), ec));
      }
      if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again ||
          ec == boost::asio::error::interrupted) {
        break;
      }
      if (ec) return ex.clientGone = true;  // the end of the input, or a reset
    }
  }
  ex.clientGone = stream_.peerClosed();
  return ex.clientGone;
}

bool Connection::drainBody() {
  if (exchange_.bodyDone) return true;
  if (exchange_.head.expectContinue && !exchange_.continueSent) return false;
  exchange_.bodyLimit = exchange_.bodyRead + kMaxDrainBytes;
  char scratch[16 * 1024];
  for (;;) {
    auto got = readBody(scratch, sizeof scratch);
    if (!got) return false;
    if (*got == 0) return true;
  }
}

}  // namespace

void serveConnection(std::shared_ptr<ServerState> server, std::unique_ptr<ConnectionSocket> socket,
                     std::uint64_t id, ConnectionEnds ends,
                     std::shared_ptr<ReadProgress> progress) {
  // Nothing may leave this thread: an escaping exception would end the whole process.
  std::string remoteAddress;
  try {
    remoteAddress = clientEndpointText(ends);
    if (server->peerFilter() && !server->peerFilter()(ends)) {
      refusePeer(*socket);
    } else {
      Connection connection(*server, *socket, id, remoteAddress, *progress);
      connection.run();
    }
  } catch (...) {
    smartlog::logException(smartlog::kHttp, "Bağlantı beklenmeyen bir hatayla kapandı",
                           {"remote=", remoteAddress}, std::current_exception());
  }
  // Handlers hash and sign on this thread; free OpenSSL's per-thread state now rather than at
  // thread exit, which a process ending right after the last request may never reach.
  OPENSSL_thread_stop();
  // Deregister before the socket closes, so that shutdown() never touches a reused descriptor.
  server->connectionEnded(id);
  socket.reset();
  server->descriptorsFreed();
  // Leave last, holding nothing of the server: whoever waits for the threads may then free it.
  std::shared_ptr<ConnectionThreads> threads = server->threads();
  server.reset();
  threads->leave();
}

}  // namespace dokel::http::detail
