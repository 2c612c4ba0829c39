// The helper's signing through pcscd and OpenSC against OpenSC's own pkcs11-tool on the same
// virtual card in the same run. Both pay the login and the signature's APDUs; a pkcs11-tool run
// also pays its start, the module's initialisation and OpenSC's binding of the card, which the
// helper pays once, while the helper adds HTTP, the CMS structure and the certificate read. A
// ratio above 1 is the helper ahead.
//
//   pcsc_sign_bench [--quick | signatures]   (root; 40 signatures each way, 10 with --quick)

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "fixtures/vcard/pcsc_rig.h"
#include "http_client.h"
#include "support/free_port.h"
#include "support/run_command.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The helper program, a copy beside its own settings, serving on a free port.
class Helper {
 public:
  Helper(const std::string& dir, const std::string& module) {
    fs::create_directories(dir + "/bin");
    exe_ = dir + "/bin/nuvaridokel-helper";
    fs::copy_file(DOKEL_HELPER_PATH, exe_, fs::copy_options::overwrite_existing);
    port_ = dokel::testing::freePort();
    std::ofstream(dir + "/bin/appsettings.json")
        << json{{"NuvariDokelService", {{"Port", port_}, {"Pkcs11LibPaths", {module}}}}}.dump();
    ::setenv("LOCALAPPDATA", (dir + "/appdata").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    char* argv[] = {exe_.data(), nullptr};
    if (::posix_spawn(&pid_, exe_.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Helper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  std::string exe_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  int count = 40;
  if (argc > 1) count = std::string(argv[1]) == "--quick" ? 10 : std::atoi(argv[1]);
  if (count <= 0) {
    std::printf("usage: pcsc_sign_bench [--quick | signatures]\n");
    return 2;
  }
  if (std::string reason = dokel::testing::enterPcscRigNamespaces(); !reason.empty()) {
    std::printf("skipped: %s\n", reason.c_str());
    return 0;
  }
  auto& rig = dokel::testing::PcscRig::shared();
  if (!rig.skipReason().empty()) {
    std::printf("skipped: %s\n", rig.skipReason().c_str());
    return 0;
  }
  Helper helper(rig.directory() + "/helper", rig.openscModule());

  // Wait for the helper to serve and list the card.
  std::uint64_t slotId = 0;
  bool ready = false;
  for (int i = 0; i < 1000 && !ready; ++i) {
    dokel::bench::HttpClient probe(helper.port());
    auto reply = probe.post("/api/certificate", "{\"slotId\":0}");
    ready = reply.status == 200;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ready) {
    std::printf("the helper did not read the card\n");
    return 1;
  }
  dokel::bench::HttpClient client(helper.port());
  const std::string content = "<?xml version=\"1.0\"?><icerik>Dokel belgesi</icerik>";
  const std::string body = json{
      {"contentXmlBase64", dokel::base64Encode(content)},
      {"slotId", slotId},
      {"pin", rig.pin()}}.dump();

  // What the card signs for either: a SHA-256 DigestInfo under RSA PKCS#1 v1.5.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
  std::string digestInfo(
      "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19);
  digestInfo.append(reinterpret_cast<const char*>(digest), sizeof digest);
  const std::string input = rig.directory() + "/digestinfo.bin";
  std::ofstream(input, std::ios::binary) << digestInfo;
  const std::vector<std::string> tool{"pkcs11-tool",
                                      "--module",
                                      rig.openscModule(),
                                      "--login",
                                      "--pin",
                                      rig.pin(),
                                      "--sign",
                                      "--mechanism",
                                      "RSA-PKCS",
                                      "--input-file",
                                      input,
                                      "--output-file",
                                      rig.directory() + "/tool.sig"};

  // Warm both paths once.
  if (client.post("/api/sign", body).status != 200 ||
      dokel::testing::runCommand(tool).exitCode != 0) {
    std::printf("a warm-up signature failed\n");
    return 1;
  }

  // One of each in turn, so that a change in the machine's load (it is shared) weighs on both
  // sides alike.
  double helperSeconds = 0;
  double toolSeconds = 0;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    if (client.post("/api/sign", body).status != 200) return 1;
    helperSeconds += secondsSince(start);
    start = Clock::now();
    if (dokel::testing::runCommand(tool).exitCode != 0) return 1;
    toolSeconds += secondsSince(start);
  }
  const double helperRate = count / helperSeconds;
  const double toolRate = count / toolSeconds;

  json items = json::array();
  for (int i = 0; i < 50; ++i) {
    items.push_back(
        {{"id", std::to_string(i)}, {"contentXmlBase64", dokel::base64Encode(content)}});
  }
  const std::string batch = json{{"items", items}, {"slotId", slotId}, {"pin", rig.pin()}}.dump();
  // A batch alone is over in a fraction of a second: rounds of a batch and its 50 tool runs, in
  // turn, summed.
  const int rounds = count >= 40 ? 3 : 1;
  double batchSeconds = 0;
  double toolRunsSeconds = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    const dokel::bench::Reply batchReply = client.post("/api/sign-batch", batch);
    batchSeconds += secondsSince(start);
    // An item error is quicker than a signature: only a batch signed whole counts.
    const json results =
        json::parse(batchReply.body, nullptr, false).value("results", json::array());
    int signatures = 0;
    for (const auto& item : results) signatures += item.contains("sgnBase64") ? 1 : 0;
    if (batchReply.status != 200 || signatures != 50) {
      std::printf("the batch was not signed whole (%d of 50)\n", signatures);
      return 1;
    }
    start = Clock::now();
    for (int i = 0; i < 50; ++i) {
      if (dokel::testing::runCommand(tool).exitCode != 0) return 1;
    }
    toolRunsSeconds += secondsSince(start);
  }

  // The figures depend on the machine's load: say what it was.
  std::ifstream loadavg("/proc/loadavg");
  std::string load1, load5, load15;
  loadavg >> load1 >> load5 >> load15;
  std::printf("load average: %s %s %s; %d signatures each way; %d batch round(s)\n", load1.c_str(),
              load5.c_str(), load15.c_str(), count, rounds);
  std::printf("P1 /api/sign: %.1f/s; pkcs11-tool: %.1f/s; ratio %.2f\n", helperRate, toolRate,
              helperRate / toolRate);
  std::printf("P2 batch of 50: %.3f s; 50 pkcs11-tool runs: %.3f s; ratio %.2f\n",
              batchSeconds / rounds, toolRunsSeconds / rounds, toolRunsSeconds / batchSeconds);
  return 0;
}
