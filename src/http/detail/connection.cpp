#include "http/detail/connection.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

#include "http/detail/listen_socket.h"
#include "http/detail/receive_rate.h"
#include "http/detail/server_state.h"
#include "http/detail/socket_stream.h"
#include "http/detail/transfer_coding.h"
#include "http/field_limits.h"
#include "http/request_context.h"
#include "http/request_target.h"
#include "smartlog/exception_log.h"
#include "smartlog/smartlog.h"

namespace dokel::http::detail {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;
// Header bytes are read in pieces of this size while the block is being measured.
constexpr std::size_t kHeaderReadSize = 16 * 1024;
// A body the handler left unread is read and dropped up to this size so that the connection can
// carry the next request; a larger rest closes the connection instead.
constexpr std::uint64_t kMaxDrainBytes = 256 * 1024;
// Before closing a connection whose client may still be sending, stop writing and read what
// arrives for a moment: closing with unread input would reset the connection and could destroy
// the response the client has not read yet.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kMaxLingerBytes = 4 << 20;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

std::string httpDate() {
  using namespace std::chrono;
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// Header names and values never carry line breaks into the response.
std::string headerSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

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

class Connection final : public RequestContext {
 public:
  Connection(ServerState& server, ConnectionSocket& socket, std::uint64_t id, std::string remote,
             ReadProgress& progress)
      : server_(server),
        id_(id),
        remote_(std::move(remote)),
        stream_(socket),
        progress_(progress),
        bodyRate_(server.limits().bodyRateWindow, server.limits().minBodyBytesPerWindow) {}

  void run();

  // --- RequestContext ---
  const std::string& method() const override { return method_; }
  const std::string& target() const override { return target_; }
  const std::string& path() const override { return path_; }
  const std::string& host() const override { return host_; }
  const std::string& rawQuery() const override { return rawQuery_; }
  const std::string& remoteAddress() const override { return remote_; }
  std::optional<std::string> header(std::string_view name) const override;
  std::optional<std::uint64_t> contentLength() const override;
  Result<std::size_t> readBody(char* buf, std::size_t n) override;
  void setBodyLimit(std::uint64_t maxBytes) override { bodyLimit_ = maxBytes; }
  void setHeader(std::string_view name, std::string_view value) override;
  void writeResponse(int status, std::string_view body) override;
  Status beginStream(int status) override;
  Status writeChunk(std::string_view data) override;
  bool responseStarted() const override { return responseStarted_; }
  void setReadDeadline(std::optional<SteadyTime> deadline) override { readDeadline_ = deadline; }
  void setWriteDeadline(std::optional<SteadyTime> deadline) override { writeDeadline_ = deadline; }
  std::optional<SteadyTime> writeDeadline() const override { return writeDeadline_; }
  bool clientGone() override;

 private:
  enum class HeaderBlock { complete, closed, tooLarge, fieldTooLarge };

  // Reads one request and answers it; false when the connection cannot carry another.
  bool serveRequest(SteadyClock::time_point requestStart);
  void resetRequest();
  HeaderBlock readHeaderBlock();
  bool parseHeader();
  bool framingAcceptable();
  bool takeRequestLine();
  void callHandler();
  // Answers a request that is not served (400, 431, 501), logs it once and closes after it.
  void refuse(int status, std::string_view reason);
  void answerBadRequest(int status, std::string_view text);
  // When the handler set an oversized header: answers 500 instead and returns true.
  bool answerRefusedHeader();
  // Whether the response about to be written may promise to keep the connection open.
  bool keepAliveForResponse();
  template <class Message>
  void prepareHeader(Message& res, int status);
  bool sendContinue();
  bool drainBody();
  // One read of body bytes off the socket, within the read deadline and the body's pace.
  void readBodySome(std::size_t& got, error_code& ec);

  ServerState& server_;
  const std::uint64_t id_;
  const std::string remote_;
  SocketStream stream_;
  ReadProgress& progress_;
  ReceiveRate bodyRate_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;

  // The current request and its response.
  std::string method_, target_, path_, rawQuery_, host_;
  bhttp::response_header<> responseHeader_;
  std::optional<SteadyTime> readDeadline_, writeDeadline_;
  std::uint64_t bodyLimit_ = kNoLimit;
  std::uint64_t bodyRead_ = 0;
  unsigned version_ = 11;
  bool bodyDone_ = false;
  bool expectContinue_ = false;
  bool continueSent_ = false;
  bool isHead_ = false;
  bool responseStarted_ = false;
  bool chunked_ = false;
  bool streamUntilClose_ = false;  // a stream to an HTTP/1.0 client ends with the connection
  bool mustClose_ = false;         // the connection cannot carry another request
  bool broken_ = false;            // a read or a write failed
  bool gone_ = false;
  bool headerRefused_ = false;  // the handler set a header over the field size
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
    bool reusable = serveRequest(requestStart);
    bool serverOpen = server_.endRequest(id_);
    if (!reusable || !serverOpen) {
      if (!broken_ && (!bodyDone_ || buffer_.size() > 0)) lingerBeforeClose(stream_);
      return;
    }
    first = false;
  }
}

void Connection::resetRequest() {
  method_.clear();
  target_.clear();
  path_.clear();
  rawQuery_.clear();
  host_.clear();
  responseHeader_ = bhttp::response_header<>();
  readDeadline_.reset();
  writeDeadline_.reset();
  bodyLimit_ = kNoLimit;
  bodyRead_ = 0;
  bodyRate_.reset();
  version_ = 11;
  bodyDone_ = false;
  expectContinue_ = false;
  continueSent_ = false;
  isHead_ = false;
  responseStarted_ = false;
  chunked_ = false;
  streamUntilClose_ = false;
  mustClose_ = false;
  broken_ = false;
  gone_ = false;
  headerRefused_ = false;
}

bool Connection::serveRequest(SteadyClock::time_point requestStart) {
  const Limits& limits = server_.limits();
  resetRequest();
  parser_.emplace();
  parser_->header_limit(kMaxHeaderBytes);
  // readBody enforces the handler's limit. (No boost::none here: Boost 1.74 compares an empty
  // limit as smaller than every length.)
  parser_->body_limit(kNoLimit);
  stream_.setReadDeadline(requestStart + std::min(limits.readHeader, limits.read));

  progress_.begin(server_.now(), buffer_.size());
  progress_.reading = true;
  const HeaderBlock header = readHeaderBlock();
  // The body's pace is counted from here; the handler reads it, or not.
  progress_.reading = false;
  progress_.begin(server_.now(), 0);
  switch (header) {
    case HeaderBlock::complete:
      break;
    case HeaderBlock::closed:
      broken_ = true;  // time-out or the client went away: close without an answer
      return false;
    case HeaderBlock::tooLarge:
      refuse(431, "header over " + std::to_string(kMaxHeaderBytes) + " bytes");
      return false;
    case HeaderBlock::fieldTooLarge:
      refuse(431, "header field over " + std::to_string(kMaxHeaderFieldBytes) + " bytes");
      return false;
  }
  if (!parseHeader()) return false;

  readDeadline_ = requestStart + limits.read;
  writeDeadline_ = SteadyClock::now() + limits.write;
  if (!framingAcceptable()) return false;
  if (!takeRequestLine()) {
    refuse(400, "malformed request target or host");
    return false;
  }

  callHandler();
  error_code ec;
  if (!responseStarted_) {
    writeResponse(200, "");
  } else if (chunked_ && !broken_) {
    stream_.setWriteDeadline(writeDeadline_);
    stream_.writeAll(bhttp::make_chunk_last(), ec);
    if (ec) broken_ = true;
  }
  if (broken_ || mustClose_ || streamUntilClose_) return false;
  return drainBody();
}

Connection::HeaderBlock Connection::readHeaderBlock() {
  // Lines end at CRLF, as for the parser; the request line is bounded by the header size only.
  std::size_t lineStart = 0;
  std::size_t searchFrom = 0;
  bool requestLine = true;
  for (;;) {
    std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    for (;;) {
      std::size_t end = data.find("\r\n", searchFrom);
      if (end == std::string_view::npos) {
        if (!requestLine && data.size() - lineStart > kMaxHeaderFieldBytes) {
          return HeaderBlock::fieldTooLarge;  // refused before the rest of the line arrives
        }
        // The line's CR may be the last byte so far.
        searchFrom = std::max(lineStart, data.empty() ? 0 : data.size() - 1);
        break;
      }
      if (!requestLine && end == lineStart) return HeaderBlock::complete;  // the blank line
      if (!requestLine && end - lineStart > kMaxHeaderFieldBytes) {
        return HeaderBlock::fieldTooLarge;
      }
      requestLine = false;
      lineStart = searchFrom = end + 2;
    }
    if (data.size() >= kMaxHeaderBytes) return HeaderBlock::tooLarge;
    error_code ec;
    auto space = buffer_.prepare(std::min(kHeaderReadSize, kMaxHeaderBytes - data.size()));
    const std::size_t got = stream_.read_some(space, ec);
    buffer_.commit(got);
    progress_.bytes += got;
    if (ec) return HeaderBlock::closed;
  }
}

bool Connection::parseHeader() {
  error_code ec;
  bool threw = false;
  try {
    // The whole block is in the buffer, so this parses it in one go and leaves any body bytes.
    parser_->eager(false);
    buffer_.consume(parser_->put(buffer_.data(), ec));
  } catch (...) {
    // Every field line was measured, so the parser has nothing to throw on; should it throw
    // anyway, the request is refused rather than the process ended.
    threw = true;
    smartlog::logException(smartlog::kHttp, "HTTP isteği reddedildi",
                           {"remote=", remote_, " status=400"}, std::current_exception());
  }
  if (threw) {
    answerBadRequest(400, refusalText(400));
    return false;
  }
  if (!ec && !parser_->is_header_done()) ec = bhttp::error::partial_message;
  if (ec == bhttp::error::header_limit) {
    refuse(431, "header over " + std::to_string(kMaxHeaderBytes) + " bytes");
    return false;
  }
  if (ec) {
    refuse(400, "malformed header: " + ec.message());
    return false;
  }
  return true;
}

bool Connection::framingAcceptable() {
  const auto& req = parser_->get();
  std::vector<std::string_view> codings;
  auto [it, end] = req.equal_range(bhttp::field::transfer_encoding);
  for (; it != end; ++it) codings.emplace_back(it->value().data(), it->value().size());
  switch (checkTransferEncoding(codings, req.version())) {
    case BodyFraming::ok:
      // The parser must have come to the same reading, or it frames the body otherwise.
      if (codings.empty() || parser_->chunked()) return true;
      refuse(400, "unusable Transfer-Encoding");
      return false;
    case BodyFraming::faulty:
      refuse(400, "unusable Transfer-Encoding");
      return false;
    case BodyFraming::notImplemented:
      refuse(501, "unsupported transfer coding");
      return false;
  }
  return false;
}

void Connection::callHandler() {
  try {
    server_.handler()(*this);
    return;
  } catch (...) {
    // Handlers return errors as values; one that throws anyway costs its request, not the
    // process.
    smartlog::logException(smartlog::kHttp, "İstek işlenirken beklenmeyen hata",
                           {"remote=", remote_, " method=", method_}, std::current_exception());
  }
  // The state of the body and of a begun response is unknown: close afterwards.
  mustClose_ = true;
  if (responseStarted_) {
    broken_ = true;  // a cut stream tells the client the response is incomplete
  } else {
    responseHeader_ = bhttp::response_header<>();
    headerRefused_ = false;
    writePlainText(*this, 500, "500 Internal Server Error");
  }
}

void Connection::refuse(int status, std::string_view reason) {
  smartlog::warning(
      smartlog::kHttp, "HTTP isteği reddedildi",
      "remote=" + remote_ + " status=" + std::to_string(status) + " err=" + std::string(reason));
  answerBadRequest(status, refusalText(status));
}

bool Connection::takeRequestLine() {
  const auto& req = parser_->get();
  version_ = req.version();
  method_ = std::string(req.method_string());
  target_ = std::string(req.target());
  isHead_ = method_ == "HEAD";
  bodyDone_ = parser_->is_done();
  expectContinue_ = version_ >= 11 && beast::iequals(req[bhttp::field::expect], "100-continue");
  if (version_ < 11 || !req.keep_alive()) mustClose_ = true;

  std::optional<RequestTarget> parsed;
  if (target_ == "*" && method_ == "OPTIONS") {
    parsed = RequestTarget{"*", "", std::nullopt};
  } else {
    parsed = parseRequestTarget(target_);
  }
  if (!parsed) return false;
  path_ = std::move(parsed->path);
  rawQuery_ = std::move(parsed->rawQuery);

  std::size_t hostHeaders = req.count(bhttp::field::host);
  if (hostHeaders > 1) return false;
  if (parsed->host) {
    host_ = std::move(*parsed->host);
  } else {
    if (hostHeaders == 0 && version_ >= 11) return false;
    host_ = std::string(req[bhttp::field::host]);
  }
  return true;
}

void Connection::answerBadRequest(int status, std::string_view text) {
  mustClose_ = true;
  writeDeadline_ = SteadyClock::now() + server_.limits().write;
  writePlainText(*this, status, text);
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
  if (!expectContinue_ || continueSent_ || responseStarted_) return true;
  continueSent_ = true;
  bhttp::response<bhttp::empty_body> interim(bhttp::status::continue_, 11);
  error_code ec;
  stream_.setWriteDeadline(writeDeadline_);
  bhttp::write(stream_, interim, ec);
  if (ec) broken_ = true;
  return !ec;
}

Result<std::size_t> Connection::readBody(char* buf, std::size_t n) {
  if (n == 0 || bodyDone_) return 0;
  if (broken_) return fail("read body: connection closed");
  auto tooLarge = [this] {
    mustClose_ = true;
    return std::unexpected(Error::withPayload("request body too large", BodyTooLarge{}));
  };
  if (auto declared = parser_->content_length(); declared && *declared > bodyLimit_) {
    return tooLarge();
  }
  if (!sendContinue()) return fail("read body: connection closed");

  for (;;) {
    std::size_t ask = n;
    if (bodyLimit_ != kNoLimit) {
      // One byte beyond the limit is enough to tell that the body is too large.
      std::uint64_t allowed = bodyLimit_ - std::min(bodyLimit_, bodyRead_) + 1;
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
      broken_ = true;
      mustClose_ = true;
      return fail("read body: malformed body");
    }
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      broken_ = true;
      mustClose_ = true;
      return fail("read body: " + ioErrorText(ec));
    }
    bodyRead_ += got;
    if (bodyRead_ > bodyLimit_) return tooLarge();
    if (parser_->is_done()) bodyDone_ = true;
    if (got > 0) return got;
    if (bodyDone_) return 0;
  }
}

void Connection::readBodySome(std::size_t& got, error_code& ec) {
  auto& body = parser_->get().body();
  const std::size_t asked = body.size;
  progress_.reading = true;
  for (;;) {
    // A wait ends at the read deadline or when the pace's window is to be judged, if sooner.
    const auto start = SteadyClock::now();
    const auto windowEnd = start + bodyRate_.allowance();
    const bool windowFirst = !readDeadline_ || windowEnd < *readDeadline_;
    stream_.setReadDeadline(windowFirst ? windowEnd : *readDeadline_);
    bhttp::read_some(stream_, buffer_, *parser_, ec);
    got = asked - body.size;
    progress_.bytes += got;
    const bool paceKept = bodyRate_.record(SteadyClock::now() - start, got);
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
  if (fieldLineSize(name.size(), value.size()) > kMaxHeaderFieldBytes) {
    headerRefused_ = true;  // the response becomes a 500 (answerRefusedHeader)
    return;
  }
  responseHeader_.set(headerSafe(name), headerSafe(value));
}

bool Connection::answerRefusedHeader() {
  if (!headerRefused_) return false;
  headerRefused_ = false;
  smartlog::error(smartlog::kHttp, "Yanıt başlığı çok uzun",
                  "remote=" + remote_ + " method=" + method_ +
                      " limit=" + std::to_string(kMaxHeaderFieldBytes));
  responseHeader_ = bhttp::response_header<>();
  writePlainText(*this, 500, "500 Internal Server Error");
  return true;
}

bool Connection::keepAliveForResponse() {
  if (mustClose_ || server_.shuttingDown()) {
    mustClose_ = true;
    return false;
  }
  if (bodyDone_) return true;
  // The rest of the body must be read after the handler; promise the connection only when that
  // is cheap, and never when the client still waits for "100 Continue".
  auto remaining = parser_->content_length_remaining();
  if ((expectContinue_ && !continueSent_) || !remaining || *remaining > kMaxDrainBytes) {
    mustClose_ = true;
    return false;
  }
  return true;
}

template <class Message>
void Connection::prepareHeader(Message& res, int status) {
  res.version(11);
  res.result(static_cast<unsigned>(status));
  if (res.find(bhttp::field::date) == res.end()) res.set(bhttp::field::date, httpDate());
  res.keep_alive(keepAliveForResponse());
}

void Connection::writeResponse(int status, std::string_view body) {
  if (responseStarted_ || answerRefusedHeader()) return;
  responseStarted_ = true;
  const bool bodyAllowed = status >= 200 && status != 204 && status != 304;
  bhttp::response<bhttp::span_body<const char>> res(std::move(responseHeader_));
  prepareHeader(res, status);
  if (bodyAllowed) {
    res.content_length(body.size());
    if (!isHead_) res.body() = {body.data(), body.size()};
  } else {
    res.erase(bhttp::field::content_length);
  }
  error_code ec;
  stream_.setWriteDeadline(writeDeadline_);
  bhttp::response_serializer<bhttp::span_body<const char>> serializer(res);
  bhttp::write(stream_, serializer, ec);
  if (ec) broken_ = true;
}

Status Connection::beginStream(int status) {
  if (responseStarted_) return fail("response already started");
  if (answerRefusedHeader()) return fail("response header too large");
  responseStarted_ = true;
  bhttp::response<bhttp::empty_body> res(std::move(responseHeader_));
  res.erase(bhttp::field::content_length);
  if (version_ < 11) {
    // No chunked encoding for HTTP/1.0: the body ends when the connection closes.
    streamUntilClose_ = true;
    mustClose_ = true;
  }
  prepareHeader(res, status);
  if (!isHead_ && !streamUntilClose_) {
    res.chunked(true);
    chunked_ = true;
  }
  error_code ec;
  stream_.setWriteDeadline(writeDeadline_);
  bhttp::response_serializer<bhttp::empty_body> serializer(res);
  bhttp::write_header(stream_, serializer, ec);
  if (ec) {
    broken_ = true;
    return fail("write: " + ioErrorText(ec));
  }
  return {};
}

Status Connection::writeChunk(std::string_view data) {
  if (!responseStarted_) {
    if (auto begun = beginStream(200); !begun) return begun;
  }
  if (!chunked_ && !streamUntilClose_) {
    if (isHead_) return {};
    return fail("write: the response is not a stream");
  }
  if (broken_) return fail("write: connection closed");
  if (data.empty()) return {};  // an empty chunk would end the body

  const boost::asio::const_buffer bytes(data.data(), data.size());
  error_code ec;
  stream_.setWriteDeadline(writeDeadline_);
  if (chunked_) {
    stream_.writeAll(bhttp::make_chunk(bytes), ec);
  } else {
    stream_.writeAll(bytes, ec);
  }
  if (ec) {
    broken_ = true;
    return fail("write: " + ioErrorText(ec));
  }
  return {};
}

bool Connection::clientGone() {
  if (gone_ || broken_) return gone_ = true;
  if (bodyDone_) {
    // Input past the request can only be further requests; the end of the input (a client that
    // half-closed) lies behind them, where a peek cannot see it. Take them in: kept for their
    // turn, or dropped under a stream, which ends only with the connection.
    const bool streaming = responseStarted_ && (chunked_ || streamUntilClose_);
    char scratch[16 * 1024];
    for (int round = 0; round < 64; ++round) {
      error_code ec;
      if (streaming) {
        stream_.readAvailable(boost::asio::buffer(scratch), ec);
        mustClose_ = true;
      } else {
        if (buffer_.size() >= kMaxHeaderBytes) break;  // the next request's header is full
        buffer_.commit(stream_.readAvailable(buffer_.prepare(kHeaderReadSize), ec));
      }
      if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again ||
          ec == boost::asio::error::interrupted) {
        break;
      }
      if (ec) return gone_ = true;  // the end of the input, or a reset
    }
  }
  gone_ = stream_.peerClosed();
  return gone_;
}

bool Connection::drainBody() {
  if (bodyDone_) return true;
  if (expectContinue_ && !continueSent_) return false;
  bodyLimit_ = bodyRead_ + kMaxDrainBytes;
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
