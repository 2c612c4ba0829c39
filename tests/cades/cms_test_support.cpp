#include "cms_test_support.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace dokel::testing {

cades::NowFn fixedClock(std::chrono::sys_seconds time) {
  return [time] { return std::chrono::system_clock::time_point(time); };
}

CommandResult opensslVerify(const std::string& sgn, const std::string& content, const Chain& chain,
                            const std::vector<std::string>& extraCertPems) {
  ScopedTempDir dir;
  writeFileBytes(dir.file("file.sgn"), sgn);
  writeFileBytes(dir.file("content.xml"), content);
  // openssl cms builds chains from the file's own certificates only, so the intermediate
  // goes with the trusted root; -certfile offers signer certificates the file lacks.
  writeFileBytes(dir.file("trusted.pem"), chain.root.certPem() + chain.intermediate.certPem());
  std::vector<std::string> argv = {"openssl",  "cms",
                                   "-verify",  "-binary",
                                   "-inform",  "DER",
                                   "-in",      dir.file("file.sgn"),
                                   "-content", dir.file("content.xml"),
                                   "-CAfile",  dir.file("trusted.pem"),
                                   "-purpose", "any",
                                   "-out",     dir.file("out")};
  if (!extraCertPems.empty()) {
    std::string extra;
    for (const std::string& pem : extraCertPems) extra += pem;
    writeFileBytes(dir.file("extra.pem"), extra);
    argv.insert(argv.end(), {"-certfile", dir.file("extra.pem")});
  }
  return runCommand(argv);
}

std::string opensslSign(const std::string& content, const Issued& signer,
                        const std::vector<std::string>& extraArgs) {
  ScopedTempDir dir;
  writeFileBytes(dir.file("content.xml"), content);
  signer.writeCertPem(dir.file("signer.pem"));
  signer.writeKeyPem(dir.file("signer.key"));
  std::vector<std::string> argv = {"openssl",  "cms",
                                   "-sign",    "-binary",
                                   "-in",      dir.file("content.xml"),
                                   "-signer",  dir.file("signer.pem"),
                                   "-inkey",   dir.file("signer.key"),
                                   "-outform", "DER",
                                   "-out",     dir.file("out.sgn")};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  CommandResult r = runCommand(argv);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.exitCode == 0 ? fileBytes(dir.file("out.sgn")) : std::string();
}

std::vector<cades::RawElement> childrenOf(std::string_view der, cades::LengthRule rule) {
  cades::DerReader reader(der);
  auto element = reader.next();
  EXPECT_TRUE(element) << element.error().text();
  if (!element) return {};
  auto children = cades::splitASN1Elements(element->contents, rule);
  EXPECT_TRUE(children) << children.error().text();
  return children ? *children : std::vector<cades::RawElement>();
}

FileParts partsOf(std::string_view sgn) {
  FileParts parts;
  auto contentInfo = childrenOf(sgn);
  if (contentInfo.size() != 2) {
    ADD_FAILURE() << "content info has " << contentInfo.size() << " elements";
    return parts;
  }
  auto wrapped = childrenOf(contentInfo[1].bytes);
  if (wrapped.size() != 1) {
    ADD_FAILURE() << "[0] holds " << wrapped.size() << " elements";
    return parts;
  }
  parts.signedData = childrenOf(wrapped[0].bytes);
  for (const cades::RawElement& field : parts.signedData) {
    if (field.tag == cades::tag::kContext0) {
      parts.certificates = childrenOf(field.bytes, cades::LengthRule::AnyDefinite);
    }
  }
  if (!parts.signedData.empty()) parts.signerInfos = childrenOf(parts.signedData.back().bytes);
  return parts;
}

}  // namespace dokel::testing
