#include "localimport/local_import_handler.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "http/errors.h"
#include "localimport/fetch_source.h"
#include "localimport/local_import_name.h"
#include "localimport/query_value.h"

namespace dokel::localimport {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kFilePrefix = "/api/local-import/";

void writeError(http::RequestContext& ctx, int status, const std::string& code,
                const std::string& message) {
  http::writeErrorBody(ctx, status, {{"code", code}, {"message", message}});
}

// The whole body, at most kMaxFileBytes, counted against the store's bytes as it arrives. An
// empty body is an error too.
RequestCheck readFile(http::RequestContext& ctx, std::string& data, UploadReservation& upload) {
  ctx.setBodyLimit(kMaxFileBytes);
  char buf[64 * 1024];
  for (;;) {
    auto n = ctx.readBody(buf, sizeof buf);
    if (!n) {
      if (n.error().has<http::BodyTooLarge>()) {
        return {413, "file_too_large", "Dosya 32 MB'tan büyük."};
      }
      return {400, "invalid_request", "Dosya okunamadı."};
    }
    if (*n == 0) break;
    if (!upload.grow(*n)) {
      // Not "busy": waiting a moment would not help, so the sender gives up and says so.
      return {507, "storage_full",
              "Bekleyen dosyalar için yer kalmadı. Lütfen biraz sonra yeniden deneyin."};
    }
    data.append(buf, *n);
  }
  if (data.empty()) return {400, "invalid_request", "Dosya okunamadı."};
  return {};
}

}  // namespace

RequestCheck checkLocalImportRequest(const http::RequestContext& ctx) {
  // Web pages always send an Origin; only a local program such as the shell hand-off does not.
  if (auto origin = ctx.header("Origin"); origin && !origin->empty()) {
    return {403, "forbidden", "Dosya yalnız bu bilgisayardan gönderilebilir."};
  }
  if (ctx.header("Content-Type") != std::optional<std::string>(kOctetStream)) {
    return {415, "invalid_request", "Dosya application/octet-stream olarak gönderilmeli."};
  }
  if (!isAllowedIntent(firstQueryValue(ctx.rawQuery(), "intent"))) {
    return {400, "invalid_request", "Geçersiz işlem."};
  }
  return {};
}

http::Handler localImportHandler(std::shared_ptr<LocalImportStore> store) {
  return [store](http::RequestContext& ctx) {
    if (ctx.method() != "POST") return http::writeMethodNotAllowed(ctx);
    if (auto check = checkLocalImportRequest(ctx); check.status != 0) {
      return writeError(ctx, check.status, check.code, check.message);
    }
    // Few uploads at once (a sender may try again shortly), and none past the store's bounds.
    auto upload = store->beginUpload();
    if (!upload) {
      return writeError(
          ctx, 503, "busy",
          "Aynı anda çok fazla dosya gönderiliyor. Lütfen biraz sonra yeniden deneyin.");
    }
    LocalImport file;
    if (auto read = readFile(ctx, file.data, *upload); read.status != 0) {
      return writeError(ctx, read.status, read.code, read.message);
    }
    file.name = localImportName(firstQueryValue(ctx.rawQuery(), "name"));
    file.intent = firstQueryValue(ctx.rawQuery(), "intent");
    auto token = store->put(std::move(file));
    if (!token) return writeError(ctx, 500, "unknown", "Dosya hazırlanamadı.");
    http::writeJson(ctx, 200, encodeApiBody(nlohmann::ordered_json{{"token", *token}}));
  };
}

http::Handler localImportFileHandler(std::shared_ptr<LocalImportStore> store) {
  return [store](http::RequestContext& ctx) {
    if (ctx.method() != "GET") return http::writeMethodNotAllowed(ctx);
    std::string_view token = ctx.path();
    if (token.starts_with(kFilePrefix)) token.remove_prefix(kFilePrefix.size());
    // Checked before the token is looked up, so that a refused fetch leaves the file in place.
    if (!mayTakeLocalImport(ctx)) {
      return writeError(ctx, 403, "forbidden", "Dosya yalnız editör sayfasından alınabilir.");
    }
    auto file = store->take(std::string(token));
    if (!file) return http::writePlainText(ctx, 404, "not found");
    ctx.setHeader("Content-Type", "application/octet-stream");
    ctx.setHeader("Cache-Control", "no-store");
    ctx.setHeader("X-Nuvaridokel-Intent", file->intent);
    ctx.setHeader("X-Nuvaridokel-File-Name", encodeFileNameHeader(file->name));
    ctx.setHeader("Access-Control-Expose-Headers", "X-Nuvaridokel-Intent, X-Nuvaridokel-File-Name");
    ctx.writeResponse(200, file->data);
  };
}

}  // namespace dokel::localimport
