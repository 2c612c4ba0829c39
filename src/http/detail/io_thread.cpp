#include "http/detail/io_thread.h"

#include "smartlog/exception_log.h"
#include "smartlog/smartlog.h"

namespace dokel::http::detail {

IoThread::IoThread() : work_(boost::asio::make_work_guard(io_)), thread_([this] { run(); }) {}

IoThread::~IoThread() {
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

void IoThread::run() {
  // The handlers only hand results to waiting threads; should one throw anyway, the context runs
  // on rather than the exception ending the process.
  for (;;) {
    try {
      io_.run();
      return;
    } catch (...) {
      smartlog::logException(smartlog::kHttp, "Bağlantı G/Ç iş parçacığında beklenmeyen hata", {},
                             std::current_exception());
    }
  }
}

}  // namespace dokel::http::detail
