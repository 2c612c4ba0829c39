#include "trustroots/trust_roots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixtures/test_pki.h"
#include "trustroots/trust_test_data.h"

namespace dokel::trustroots {
namespace {

using testdata::base64Lines;
using testdata::depositXml;
using testdata::trustData;

testing::Issued root(const std::string& cn) {
  testing::CertSpec certSpec;
  certSpec.commonName = cn;
  certSpec.isCA = true;
  return testing::makeRoot(certSpec);
}

std::string commonNameOf(const CertPtr& cert) {
  char buf[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, buf, sizeof buf);
  return buf;
}

std::vector<std::string> namesOf(const CertPool& pool) {
  std::vector<std::string> names;
  for (const auto& c : pool.certs()) names.push_back(commonNameOf(c));
  return names;
}

// A source that counts how often the loader asks for the data.
struct CountingSource {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::function<TrustData()> wrap(TrustData data) {
    auto shared = std::make_shared<TrustData>(std::move(data));
    return [calls = calls, shared] {
      ++*calls;
      return *shared;
    };
  }
};

TEST(TrustRootsTest, LoadsDepositAndExtraDirectoriesInOrder) {
  auto r1 = root("Root One"), r2 = root("Root Two"), i1 = root("Inter One");
  auto extraPem = root("Extra PEM"), extraDer = root("Extra DER");
  auto extraInter = root("Extra Inter");
  // Deposit order is kept; directory files come in file-name order, whatever their form.
  TrustData data =
      trustData(depositXml({base64Lines(r1.certDer()), base64Lines(r2.certDer())},
                           {base64Lines(i1.certDer())}),
                {{"b-root.crt", extraDer.certDer()}, {"a-root.crt", extraPem.certPem()}},
                {{"inter.crt", extraInter.certPem()}});
  TrustRoots trust([&] { return data; });

  auto roots = trust.rootPool();
  ASSERT_TRUE(roots) << roots.error().text();
  EXPECT_EQ(namesOf(**roots),
            (std::vector<std::string>{"Root One", "Root Two", "Extra PEM", "Extra DER"}));
  auto intermediates = trust.intermediatePool();
  ASSERT_TRUE(intermediates) << intermediates.error().text();
  EXPECT_EQ(namesOf(**intermediates), (std::vector<std::string>{"Inter One", "Extra Inter"}));
  EXPECT_TRUE((*roots)->contains(r2.cert.get()));
  EXPECT_FALSE((*roots)->contains(i1.cert.get()));
}

TEST(TrustRootsTest, DepositChangedByOneByteFailsEveryCallWithBothDigests) {
  auto r = root("Root");
  TrustData data = trustData(depositXml({base64Lines(r.certDer())}, {}));
  const std::string expected = data.expectedDepositSha256;
  data.deposit[data.deposit.find("Versiyon>12") + 9] = '3';
  const std::string actual = testdata::sha256Hex(data.deposit);
  const std::string want = "trustroots: embedded SertifikaDeposu.xml checksum mismatch: got " +
                           actual + ", want " + expected;
  CountingSource source;
  TrustRoots trust(source.wrap(data));
  for (int i = 0; i < 2; ++i) {
    auto roots = trust.rootPool();
    ASSERT_FALSE(roots);
    EXPECT_EQ(roots.error().text(), want);
    auto intermediates = trust.intermediatePool();
    ASSERT_FALSE(intermediates);
    EXPECT_EQ(intermediates.error().text(), want);
  }
  EXPECT_EQ(*source.calls, 1);  // a failed load is final
}

TEST(TrustRootsTest, LoadErrors) {
  auto r = root("Root");
  const std::string good = base64Lines(r.certDer());
  std::string spaced = good;
  spaced.insert(10, " ");
  std::string tabbed = good;
  tabbed.insert(4, "\t");
  const std::string notACert = base64Lines("not a certificate");
  struct Case {
    const char* name;
    TrustData data;
    std::string wantPrefix;
  };
  Case cases[] = {
      {"empty roots section", trustData(depositXml({}, {good})),
       "trustroots: no root certificates found in deposit xml"},
      {"missing roots section",
       trustData("<depo><sertifikalar><sertifika><mValue>" + good +
                 "</mValue></sertifika></sertifikalar></depo>"),
       "trustroots: no root certificates found in deposit xml"},
      {"space in mValue", trustData(depositXml({good, spaced}, {})),
       "trustroots: root certs: cert 1: decode: illegal base64 data at input byte 10"},
      {"tab in mValue", trustData(depositXml({tabbed}, {})),
       "trustroots: root certs: cert 0: decode: illegal base64 data at input byte 4"},
      {"root is no certificate", trustData(depositXml({notACert}, {})),
       "trustroots: root certs: cert 0: parse: "},
      {"intermediate is no certificate", trustData(depositXml({good}, {good, notACert})),
       "trustroots: intermediate certs: cert 1: parse: "},
      {"malformed xml", trustData("<depo><koksertifikalar></depo>"),
       "trustroots: parse deposit xml: xml syntax error"},
      {"bad extra root",
       trustData(depositXml({good}, {}), {{"a.crt", r.certPem()}, {"b.crt", "junk"}}),
       "trustroots: parse extra_roots/b.crt: "},
      {"bad extra intermediate", trustData(depositXml({good}, {}), {}, {{"x.pem", "junk"}}),
       "trustroots: parse extra_intermediates/x.pem: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrustRoots trust([&] { return c.data; });
    auto pool = trust.intermediatePool();
    ASSERT_FALSE(pool);
    EXPECT_TRUE(pool.error().text().starts_with(c.wantPrefix)) << pool.error().text();
    // Want of roots is told apart from every other failure, before and after the load.
    const bool noRoots = c.wantPrefix.starts_with("trustroots: no root certificates");
    EXPECT_EQ(pool.error().has<NoRootCertificates>(), noRoots);
    EXPECT_EQ(holdsNoRoots(c.data), noRoots);
  }
}

TEST(TrustRootsTest, HoldsNoRootsLoadsNothing) {
  CountingSource empty;
  TrustRoots emptyTrust(empty.wrap(trustData(depositXml({}, {}))));
  EXPECT_TRUE(emptyTrust.holdsNoRoots());
  EXPECT_EQ(*empty.calls, 1);
  ASSERT_FALSE(emptyTrust.rootPool());  // the pools load on their own first use
  EXPECT_EQ(*empty.calls, 2);

  EXPECT_FALSE(TrustRoots([] {
                 return trustData(depositXml({base64Lines(root("Root").certDer())}, {}));
               }).holdsNoRoots());
  // An altered deposit fails for another reason: its checksum.
  TrustData altered = trustData(depositXml({}, {}));
  altered.expectedDepositSha256.assign(64, '0');
  EXPECT_FALSE(holdsNoRoots(altered));
}

TEST(TrustRootsTest, DirectoryReadFailuresNameDirectoryOrFile) {
  auto r = root("Root");
  TrustData listFails = trustData(depositXml({base64Lines(r.certDer())}, {}));
  listFails.extraRoots.list = [] { return Result<std::vector<std::string>>(fail("gone")); };
  EXPECT_EQ(TrustRoots([&] { return listFails; }).rootPool().error().text(),
            "trustroots: read extra_roots: gone");

  TrustData readFails = trustData(depositXml({base64Lines(r.certDer())}, {}));
  readFails.extraIntermediates.list = [] {
    return Result<std::vector<std::string>>(std::vector<std::string>{"a.crt"});
  };
  readFails.extraIntermediates.read = [](const std::string&) {
    return Result<std::string>(fail("permission denied"));
  };
  EXPECT_EQ(TrustRoots([&] { return readFails; }).rootPool().error().text(),
            "trustroots: read extra_intermediates/a.crt: permission denied");
}

TEST(TrustRootsTest, ConcurrentFirstCallersShareOneLoad) {
  auto r = root("Root"), i = root("Inter");
  CountingSource source;
  TrustRoots trust(
      source.wrap(trustData(depositXml({base64Lines(r.certDer())}, {base64Lines(i.certDer())}))));
  std::vector<PoolPtr> seenRoots(8), seenInters(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Half the threads start with the intermediates.
      if (t % 2 == 0) seenInters[t] = *trust.intermediatePool();
      seenRoots[t] = *trust.rootPool();
      if (t % 2 == 1) seenInters[t] = *trust.intermediatePool();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(*source.calls, 1);
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(seenRoots[t], seenRoots[0]);
    EXPECT_EQ(seenInters[t], seenInters[0]);
  }
  EXPECT_EQ(seenRoots[0]->size(), 1u);
  EXPECT_EQ(seenInters[0]->size(), 1u);
}

TEST(TrustRootsTest, IntermediatePoolFirstLoadsBothPools) {
  auto r = root("Root");
  CountingSource source;
  TrustRoots trust(source.wrap(trustData(depositXml({base64Lines(r.certDer())}, {}))));
  auto inters = trust.intermediatePool();
  ASSERT_TRUE(inters);
  EXPECT_EQ((*inters)->size(), 0u);  // an empty intermediate list is allowed
  EXPECT_EQ(*source.calls, 1);
  ASSERT_TRUE(trust.rootPool());
  EXPECT_EQ(*source.calls, 1);
}

TEST(TrustRootsTest, BuiltInDataPassesItsOwnChecksum) {
  auto pool = rootPool();
#ifdef DOKEL_TRUST_PLACEHOLDER_DEPOSIT
  // The placeholder deposit holds no certificates.
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().text(), "trustroots: no root certificates found in deposit xml");
  EXPECT_TRUE(builtInTrustRoots().holdsNoRoots());
#else
  EXPECT_FALSE(builtInTrustRoots().holdsNoRoots());
  ASSERT_TRUE(pool) << pool.error().text();
  EXPECT_GT((*pool)->size(), 0u);
#endif
}

}  // namespace
}  // namespace dokel::trustroots
