#include "http/detail/response_writer.h"

#include <array>
#include <chrono>
#include <cstdio>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

#include "http/field_limits.h"

namespace dokel::http::detail {
namespace {

namespace bhttp = boost::beast::http;
using boost::system::error_code;

// Header names and values never carry line breaks into the response.
std::string headerSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

}  // namespace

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

bool ResponseWriter::setHeader(std::string_view name, std::string_view value) {
  if (fieldLineSize(name.size(), value.size()) > kMaxHeaderFieldBytes) {
    headerRefused_ = true;
    return false;
  }
  header_.set(headerSafe(name), headerSafe(value));
  return true;
}

void ResponseWriter::discardHeader() {
  header_ = bhttp::response_header<>();
  headerRefused_ = false;
}

template <class Message>
void ResponseWriter::prepare(Message& res, int status, bool keepAlive) {
  res.version(11);
  res.result(static_cast<unsigned>(status));
  if (res.find(bhttp::field::date) == res.end()) res.set(bhttp::field::date, httpDate());
  res.keep_alive(keepAlive);
}

error_code ResponseWriter::writeWhole(SocketStream& stream, int status, std::string_view body,
                                      bool keepAlive, bool headRequest, Deadline deadline) {
  body_ = Body::whole;
  const bool bodyAllowed = status >= 200 && status != 204 && status != 304;
  bhttp::response<bhttp::span_body<const char>> res(std::move(header_));
  prepare(res, status, keepAlive);
  if (bodyAllowed) {
    res.content_length(body.size());
    if (!headRequest) res.body() = {body.data(), body.size()};
  } else {
    res.erase(bhttp::field::content_length);
  }
  error_code ec;
  stream.setWriteDeadline(deadline);
  bhttp::response_serializer<bhttp::span_body<const char>> serializer(res);
  bhttp::write(stream, serializer, ec);
  return ec;
}

error_code ResponseWriter::beginStream(SocketStream& stream, int status, bool keepAlive,
                                       Stream form, Deadline deadline) {
  bhttp::response<bhttp::empty_body> res(std::move(header_));
  res.erase(bhttp::field::content_length);
  prepare(res, status, keepAlive);
  switch (form) {
    case Stream::chunked:
      res.chunked(true);
      body_ = Body::chunked;
      break;
    case Stream::untilClose:
      body_ = Body::untilClose;
      break;
    case Stream::headerOnly:
      body_ = Body::headerOnly;
      break;
  }
  error_code ec;
  stream.setWriteDeadline(deadline);
  bhttp::response_serializer<bhttp::empty_body> serializer(res);
  bhttp::write_header(stream, serializer, ec);
  return ec;
}

error_code ResponseWriter::writeChunk(SocketStream& stream, std::string_view data,
                                      Deadline deadline) {
  const boost::asio::const_buffer bytes(data.data(), data.size());
  error_code ec;
  stream.setWriteDeadline(deadline);
  if (body_ == Body::chunked) {
    stream.writeAll(bhttp::make_chunk(bytes), ec);
  } else {
    stream.writeAll(bytes, ec);
  }
  return ec;
}

error_code ResponseWriter::finish(SocketStream& stream, Deadline deadline) {
  error_code ec;
  if (body_ != Body::chunked) return ec;
  stream.setWriteDeadline(deadline);
  stream.writeAll(bhttp::make_chunk_last(), ec);
  return ec;
}

error_code ResponseWriter::writeContinue(SocketStream& stream, Deadline deadline) {
  bhttp::response<bhttp::empty_body> interim(bhttp::status::continue_, 11);
  error_code ec;
  stream.setWriteDeadline(deadline);
  bhttp::write(stream, interim, ec);
  return ec;
}

}  // namespace dokel::http::detail
