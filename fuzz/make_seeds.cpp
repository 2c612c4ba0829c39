// Writes the starting corpus of every harness into the directory given as its argument, one
// subdirectory per harness. Certificates and signature files come from the tests' PKI maker,
// with fresh keys on every run; no key is written out.

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base64.h"
#include "fixtures/test_pki.h"
#include "seed_content.h"
#include "support/cms/cms_samples.h"

namespace {

using dokel::base64Encode;
using dokel::testing::Chain;
using dokel::testing::KeyType;
namespace samples = dokel::cmsverify::samples;
namespace fs = std::filesystem;

// A seed that cannot be written ends the run: a harness must not start from a partial corpus.
void writeSeed(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

class SeedWriter {
 public:
  explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

  void add(const std::string& harness, const std::string& name, const std::string& bytes) {
    const fs::path dir = root_ / harness;
    fs::create_directories(dir);
    writeSeed((dir / name).string(), bytes);
  }

 private:
  fs::path root_;
};

struct Material {
  Chain rsa = dokel::testing::makeChain(KeyType::Rsa2048);
  Chain ec = dokel::testing::makeChain(KeyType::EcP256);
  Chain ed = dokel::testing::makeChain(KeyType::Ed25519);
  std::string content{dokel::fuzz::kSeedContent};
  std::string helperRsa = samples::helperSigned(content, rsa.signer);
  std::string helperEc = samples::helperSigned(content, ec.signer);
  std::string helperEd = samples::helperSigned(content, ed.signer);
  std::string opensslDer = samples::opensslSigned(
      content, {{&rsa.signer, {}, false}, {&ec.signer, {}, false}}, {&rsa.intermediate});
  std::string opensslBer = samples::opensslSigned(content, {{&rsa.signer, {}, false}}, {}, true);
  std::string noAttributes = samples::opensslSigned(content, {{&ec.signer, {}, true}});
};

void jsonSeeds(SeedWriter& out, const Material& m) {
  const std::string content = base64Encode(m.content);
  const std::string sgn = base64Encode(m.helperRsa);
  out.add("json_batch", "two_items",
          R"({"slotId":1,"pin":"1234","items":[{"id":"a","contentXmlBase64":")" + content +
              R"("},{"id":"b","contentXmlBase64":")" + content + R"(","existingSgnBase64":")" +
              sgn + R"("}]})");
  out.add(
      "json_batch", "nulls_and_case",
      R"({"pin":null,"items":[{"ID":"x\u00e7","CONTENTXMLBASE64":"QUJD","contentXmlBase64":null},)"
      R"({"id":"","contentXmlBase64":""},{"extra":[1,-2.5e3,true,false,{"k":null}]}],"slotId":0})");
  out.add(
      "json_batch", "items_twice",
      R"( {"items":null,"items":[{"contentXmlBase64":"QUJD\n"}],"pin":"\"\\\/\b\f\n\r\t\ud83d\ude00"})");

  out.add("sign_request", "new",
          R"({"contentXmlBase64":")" + content + R"(","slotId":3,"pin":"123456"})");
  out.add("sign_request", "append",
          R"({"ContentXmlBase64":")" + content +
              R"(","SLOTID":18446744073709551615,)"
              R"("existingSgnBase64":")" +
              sgn + R"(","pin":null,"other":{"a":[]}})");
  out.add("sign_request", "null", "null");

  out.add("certificate_request", "login", R"({"slotId":2,"pin":"1234"})");
  out.add("certificate_request", "no_pin", R"({"slotId":0,"pin":null,"x":[{},[]]} trailing)");
  out.add("certificate_request", "escapes", R"({"pin":"\u0031\u00e7\ud800","slotId":1e2})");
}

void signatureSeeds(SeedWriter& out, const Material& m) {
  for (const char* harness : {"der_cms", "ber_inspect"}) {
    out.add(harness, "helper_rsa.sgn", m.helperRsa);
    out.add(harness, "helper_ec.sgn", m.helperEc);
    out.add(harness, "helper_ed25519.sgn", m.helperEd);
    out.add(harness, "openssl_two_signers.sgn", m.opensslDer);
    out.add(harness, "openssl_streamed.sgn", m.opensslBer);
    out.add(harness, "no_attributes.sgn", m.noAttributes);
  }
  out.add("der_cms", "certificate.der", m.rsa.signer.certDer());
}

// The certificates (never the keys) the inspection harness trusts, beside the seed directory.
void trustFiles(const fs::path& seedDir, const Material& m) {
  const fs::path dir = seedDir.parent_path() / "trust";
  fs::remove_all(dir);
  fs::create_directories(dir);
  int n = 0;
  for (const Chain* chain : {&m.rsa, &m.ec, &m.ed}) {
    ++n;
    writeSeed((dir / ("root" + std::to_string(n) + ".der")).string(), chain->root.certDer());
    writeSeed((dir / ("intermediate" + std::to_string(n) + ".der")).string(),
              chain->intermediate.certDer());
  }
}

void multipartSeeds(SeedWriter& out, const Material& m) {
  const std::string type = "multipart/form-data; boundary=----dokelSinir42\n";
  const std::string part = "------dokelSinir42\r\n";
  out.add("multipart", "content_and_sign",
          type + part +
              "Content-Disposition: form-data; name=\"content\"; filename=\"belge.xml\"\r\n"
              "Content-Type: application/xml\r\n\r\n" +
              m.content + "\r\n" + part +
              "Content-Disposition: form-data; name=\"sign\"; filename=\"belge.sgn\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n" +
              m.helperEc + "\r\n------dokelSinir42--\r\n");
  out.add("multipart", "value_and_quoted_boundary",
          "Multipart/Form-Data; charset=utf-8; boundary=\"a b'()+_,-./:=?\"\n"
          "preamble\r\n--a b'()+_,-./:=?\r\n"
          "content-disposition: form-data; name=note\r\n\r\nplain value\r\n"
          "--a b'()+_,-./:=?\r\nContent-Disposition: form-data; name=\"sign\"; "
          "filename*=UTF-8''imza%C3%A7.sgn\r\n\r\n\r\n--a b'()+_,-./:=?--\r\nepilogue");
}

void depositSeeds(SeedWriter& out, const Material& m) {
  const auto entry = [](const char* name, const dokel::testing::Issued& cert) {
    return std::string("<") + name + "><mAdi>Deneme &amp; K&#246;k</mAdi><mValue>\n" +
           base64Encode(cert.certDer()) + "\n</mValue></" + name + ">";
  };
  out.add(
      "deposit_xml", "two_sections",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- deneme -->\n<depo><Versiyon>3</Versiyon>"
      "<koksertifikalar>" +
          entry("koksertifika", m.rsa.root) + entry("koksertifika", m.ec.root) +
          "</koksertifikalar><sertifikalar a=\"1\" b='&lt;'>" +
          entry("sertifika", m.rsa.intermediate) + "<sertifika><mValue><![CDATA[" +
          base64Encode(m.ed.intermediate.certDer()) +
          "]]></mValue></sertifika></sertifikalar><?pi x?><bos/></depo>\n");
  out.add("deposit_xml", "empty_sections",
          "\xEF\xBB\xBF<depo><koksertifikalar/><sertifikalar>\r\n</sertifikalar></depo>");
}

void fileSeeds(SeedWriter& out) {
  out.add(
      "config", "full",
      R"({"NuvariDokelService":{"Port":31443,"Pkcs11LibPaths":["/usr/lib/softhsm/libsofthsm2.so"],)"
      R"("AllowedOrigins":["https://editor.dokel.example","http://localhost:4200"],"AutoUpdate":false},)"
      R"("Logging":{"LogLevel":{"Default":"Information"}}})");
  out.add(
      "config", "case_and_nulls",
      R"({"nuvaridokelservice":{"port":0,"PKCS11LIBPATHS":null,"AllowedOrigins":[],"AutoUpdate":null}})");
  out.add("config", "wrong_types", R"({"NuvariDokelService":{"Port":"31443","AutoUpdate":1}} {})");

  out.add("statefile", "settings", R"({"telemetryOff":true,"shellMenuOff":false})");
  out.add("statefile", "mixed", R"({"TELEMETRYOFF":"yes","shellMenuOff":true,"x":[1,{"y":null}]})");
  out.add("statefile", "not_object", R"([true,false])");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
    return 2;
  }
  try {
    SeedWriter out{fs::path(argv[1])};
    const Material material;
    jsonSeeds(out, material);
    signatureSeeds(out, material);
    multipartSeeds(out, material);
    depositSeeds(out, material);
    fileSeeds(out);
    trustFiles(fs::path(argv[1]), material);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
