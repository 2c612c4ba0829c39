// Benchmarks of the sign endpoints against a SoftHSM2 token. Every figure is a ratio against a
// baseline measured in the same run on the same token:
//   B1  POST /api/sign per second (1 KiB documents, one keep-alive client)
//       / raw C_SignInit+C_Sign per second with the same key
//   B2  time of one /api/sign with the largest body allowed (32 MiB)
//       / (Base64-decode + SHA-256 of the same document + one raw signature)
//   B3  time of one /api/sign-batch of 50 documents of 256 KiB
//       / (50 raw signatures + the same decoding and hashing); C_Login calls counted
//   B4  peak resident memory of the server process during B2 and during a 256 MiB batch,
//       as a multiple of the request body size
//   B5  peak resident growth per request while 10 requests of 32 MiB, each adding a signature
//       to an existing signature file, are under way at once
// Usage: sign_bench [--quick]

#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "cards/document_decoder.h"
#include "core/base64.h"
#include "fixtures/softhsm/softhsm_token.h"
#include "http_client.h"
#include "process_memory.h"
#include "raw_signer.h"

namespace dokel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::size_t kSignBodyLimit = 33554432;
constexpr const char* kSpyModule = "/usr/lib/x86_64-linux-gnu/pkcs11-spy.so";

double secondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}
double bestOf(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, secondsOf(work));
  return best;
}

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  return out;
}

std::string sha256(const std::string& data) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

[[noreturn]] void die(const std::string& what) {
  std::cerr << "sign_bench: " << what << "\n";
  std::exit(1);
}

struct Setup {
  const testing::SoftHsmToken* token;
  std::string pinJson;  // ,"slotId":..,"pin":".." for the bodies
};

std::string signBody(const Setup& s, const std::string& contentBase64) {
  return "{\"contentXmlBase64\":\"" + contentBase64 + "\"" + s.pinJson + "}";
}

std::string batchBody(const Setup& s, const std::vector<std::string>& contentsBase64) {
  std::string body = "{\"items\":[";
  for (std::size_t i = 0; i < contentsBase64.size(); ++i) {
    if (i) body += ',';
    body += "{\"id\":\"" + std::to_string(i) + "\",\"contentXmlBase64\":\"";
    body += contentsBase64[i];
    body += "\"}";
  }
  body += "]" + s.pinJson + "}";
  return body;
}

void expectSigned(const Reply& reply, const char* what) {
  if (reply.status != 200) die(std::string(what) + ": HTTP " + std::to_string(reply.status));
}

void expectBatchSigned(const Reply& reply, std::size_t items, const char* what) {
  expectSigned(reply, what);
  auto results = json::parse(reply.body)["results"];
  if (results.size() != items) die(std::string(what) + ": wrong number of results");
  for (const auto& r : results) {
    if (r.contains("error")) die(std::string(what) + ": " + r["error"].get<std::string>());
  }
}

// Base64 text whose JSON sign body stays within the 32 MiB cap.
std::string largestSignContent(const Setup& s) {
  const std::size_t overhead = signBody(s, "").size();
  const std::size_t base64Length = (kSignBodyLimit - overhead) / 4 * 4;
  return base64Encode(randomBytes(base64Length / 4 * 3));
}

// A body of (nearly) 32 MiB that adds a signature to an existing file: the file's text fills it.
std::string bodyWithExisting(const Setup& s) {
  const std::string content = base64Encode("<belge/>");
  const std::string head = "{\"contentXmlBase64\":\"" + content + "\",\"existingSgnBase64\":\"";
  const std::string tail = "\"" + s.pinJson + "}";
  const std::size_t base64Length = (kSignBodyLimit - head.size() - tail.size()) / 4 * 4;
  return head + base64Encode(randomBytes(base64Length / 4 * 3)) + tail;
}

int countLogins(const std::string& spyLog) {
  std::ifstream in(spyLog);
  std::string line;
  int logins = 0;
  while (std::getline(in, line)) {
    if (line.find("C_Login") != std::string::npos) ++logins;
  }
  return logins;
}

}  // namespace

int run(bool quick) {
  const testing::SoftHsmToken* token = nullptr;
  try {
    token = &testing::sharedSoftHsmToken();
  } catch (const std::exception& e) {
    die(std::string("SoftHSM2 token: ") + e.what());
  }
  Setup s{token,
          ",\"slotId\":" + std::to_string(token->slotId) + ",\"pin\":\"" + token->userPin + "\""};

  // The servers are forked before this process loads the module or starts a thread.
  ServerProcess server(token->modulePath);
  if (!server.running()) die("server did not start");
  char spyLogTemplate[] = "/tmp/sign-bench-spy-XXXXXX";
  const int spyFd = ::mkstemp(spyLogTemplate);
  if (spyFd >= 0) ::close(spyFd);
  const std::string spyLog = spyLogTemplate;
  std::optional<ServerProcess> spied;
  if (::access(kSpyModule, R_OK) == 0 && spyFd >= 0) {
    spied.emplace(kSpyModule, std::vector<std::string>{"PKCS11SPY=" + token->modulePath,
                                                       "PKCS11SPY_OUTPUT=" + spyLog});
  }

  const int sessionCount = quick ? 30 : 100;
  auto sessionSeconds =
      timeSessionSignatures(token->modulePath, token->slotId, token->userPin, sessionCount);
  if (!sessionSeconds) die("session signatures: " + sessionSeconds.error().text());
  const double sessionRate = sessionCount / *sessionSeconds;
  auto raw = RawSigner::open(token->modulePath, token->slotId, token->userPin);
  if (!raw) die("raw signer: " + raw.error().text());
  const std::string digest = sha256("baseline");
  auto rawSign = [&] {
    if (!(*raw)->signDigest(digest)) die("raw signature failed");
  };
  HttpClient client(server.port());

  // --- B1 ---
  const int rawCount = quick ? 100 : 400;
  const int httpCount = quick ? 60 : 300;
  const std::string small = signBody(s, base64Encode(randomBytes(1024)));
  for (int i = 0; i < 5; ++i) expectSigned(client.post("/api/sign", small), "warm-up");
  auto rawRate = [&] {
    return rawCount / secondsOf([&] {
             for (int i = 0; i < rawCount; ++i) rawSign();
           });
  };
  const double rawBefore = rawRate();
  const double httpRate = httpCount / secondsOf([&] {
                            for (int i = 0; i < httpCount; ++i) {
                              expectSigned(client.post("/api/sign", small), "B1");
                            }
                          });
  const double rawPerSecond = (rawBefore + rawRate()) / 2;
  const double b1 = httpRate / rawPerSecond;

  // --- B2 and its memory (B4) ---
  const std::string largeBase64 = largestSignContent(s);
  const std::string largeBody = signBody(s, largeBase64);
  const double b2Base = bestOf(3, [&] {
    auto content = base64DecodeIgnoringNewlines(largeBase64);
    if (!content) die("decode");
    sha256(*content);
    rawSign();
  });
  const bool peakReset = resetPeak(server.pid());
  const std::uint64_t rssBeforeB2 = residentBytes(server.pid());
  const double b2Request =
      bestOf(quick ? 1 : 3, [&] { expectSigned(client.post("/api/sign", largeBody), "B2"); });
  const std::uint64_t peakB2 = peakResidentBytes(server.pid());
  const double b2 = b2Request / b2Base;

  // --- B3 ---
  std::vector<std::string> docs;
  for (int i = 0; i < 50; ++i) docs.push_back(base64Encode(randomBytes(256 * 1024)));
  const std::string batch = batchBody(s, docs);
  const double b3Base = bestOf(3, [&] {
    for (const auto& d : docs) {
      auto content = base64DecodeIgnoringNewlines(d);
      if (!content) die("decode");
      sha256(*content);
      rawSign();
    }
  });
  const double b3Request = bestOf(
      quick ? 1 : 3, [&] { expectBatchSigned(client.post("/api/sign-batch", batch), 50, "B3"); });
  const double b3 = b3Request / b3Base;
  int logins = -1;
  if (spied && spied->running()) {
    std::ofstream(spyLog, std::ios::trunc).close();
    HttpClient spyClient(spied->port());
    expectBatchSigned(spyClient.post("/api/sign-batch", batch), 50, "B3 (spied)");
    logins = countLogins(spyLog);
  }
  spied.reset();
  ::unlink(spyLog.c_str());

  // --- B4: a 256 MiB batch ---
  const std::size_t batchTarget = 256u * 1024 * 1024;
  const std::size_t perItem =
      (batchTarget - batchBody(s, std::vector<std::string>(50)).size()) / 50 / 4 * 4;
  const std::string bigDoc = base64Encode(randomBytes(perItem / 4 * 3));
  docs.assign(50, bigDoc);
  std::string bigBatch = batchBody(s, docs);
  docs.clear();
  resetPeak(server.pid());
  const std::uint64_t rssBeforeBatch = residentBytes(server.pid());
  const double bigBatchSeconds = secondsOf(
      [&] { expectBatchSigned(client.post("/api/sign-batch", bigBatch), 50, "B4 batch"); });
  const std::uint64_t peakBatch = peakResidentBytes(server.pid());

  // --- B5: concurrent requests that each hold an existing signature file ---
  // The file is not a signature, so each request ends at its first look at it, under the card
  // lock: until then the requests wait, holding what they read.
  constexpr int kConcurrent = 10;
  const std::string withExisting = bodyWithExisting(s);
  resetPeak(server.pid());
  const std::uint64_t rssBeforeConcurrent = residentBytes(server.pid());
  std::vector<long> statuses(kConcurrent, 0);
  {
    std::vector<std::thread> clients;
    for (int i = 0; i < kConcurrent; ++i) {
      clients.emplace_back([&, i] {
        HttpClient own(server.port());
        statuses[i] = own.post("/api/sign", withExisting).status;
      });
    }
    for (auto& c : clients) c.join();
  }
  const std::uint64_t peakConcurrent = peakResidentBytes(server.pid());
  const int refusedBusy = static_cast<int>(std::count(statuses.begin(), statuses.end(), 503L));
  const int answered400 = static_cast<int>(std::count(statuses.begin(), statuses.end(), 400L));
  if (refusedBusy + answered400 != kConcurrent) die("B5: unexpected answers");

  auto mib = [](std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
  auto ratio = [](std::uint64_t a, std::size_t b) {
    return static_cast<double>(a) / static_cast<double>(b);
  };
  std::printf("baseline: raw C_Sign %.1f/s on SoftHSM2 (RSA-2048)\n", rawPerSecond);
  std::printf("B1 small documents: %.1f req/s / %.1f raw/s = %.3f   (aim >= 0.85)\n", httpRate,
              rawPerSecond, b1);
  std::printf(
      "   the card work of one request alone (session, login, look-up, signature): %.1f/s;\n"
      "   requests reach %.3f of it\n",
      sessionRate, httpRate / sessionRate);
  std::printf("B2 %.1f MiB body: %.3f s / %.3f s = %.3f   (aim <= 2.0)\n", mib(largeBody.size()),
              b2Request, b2Base, b2);
  std::printf("B3 batch 50 x 256 KiB: %.3f s / %.3f s = %.3f   (aim <= 1.3); C_Login calls: %s\n",
              b3Request, b3Base, b3,
              logins < 0 ? "n/a (no pkcs11-spy)" : std::to_string(logins).c_str());
  std::printf(
      "B4 peak memory / body: B2 %.2f (peak %.1f MiB, %.1f MiB before, body %.1f MiB)   (aim <= "
      "2.5)\n",
      ratio(peakB2, largeBody.size()), mib(peakB2), mib(rssBeforeB2), mib(largeBody.size()));
  std::printf(
      "   batch %.2f (peak %.1f MiB, %.1f MiB before, body %.1f MiB, %.2f s)   (aim <= 1.5)\n",
      ratio(peakBatch, bigBatch.size()), mib(peakBatch), mib(rssBeforeBatch), mib(bigBatch.size()),
      bigBatchSeconds);
  std::printf("   growth over the resting size: B2 %.2f, batch %.2f%s\n",
              ratio(peakB2 - std::min(peakB2, rssBeforeB2), largeBody.size()),
              ratio(peakBatch - std::min(peakBatch, rssBeforeBatch), bigBatch.size()),
              peakReset ? "" : " (peak could not be reset: figures include earlier runs)");
  const std::uint64_t concurrentGrowth =
      peakConcurrent - std::min(peakConcurrent, rssBeforeConcurrent);
  std::printf(
      "B5 %d concurrent %.1f MiB requests with an existing signature: peak growth %.1f MiB,\n"
      "   %.1f MiB per request, %.2f of one body (aim: bounded by the budget of held signatures,\n"
      "   %.0f MiB, whatever the concurrency); %d answered busy\n",
      kConcurrent, mib(withExisting.size()), mib(concurrentGrowth),
      mib(concurrentGrowth) / kConcurrent,
      ratio(concurrentGrowth / kConcurrent, withExisting.size()),
      mib(cards::kExistingSignatureBudget), refusedBusy);
  return 0;
}

}  // namespace dokel::bench

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  return dokel::bench::run(quick);
}
