#include "net/trust_store.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_dir.h"

namespace ravlo::net {
namespace {

using test::TempDir;

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCert {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct FreeStore {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, FreeStore>;

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate and its key. Certificates carry key identifiers, as real
// ones do: two CAs of one name are told apart by them.
struct Identity {
  std::unique_ptr<EVP_PKEY, FreeKey> key;
  std::unique_ptr<X509, FreeCert> cert;

  std::string pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    char* data = nullptr;
    std::string text(data, static_cast<std::size_t>(BIO_get_mem_data(bio, &data)));
    BIO_free(bio);
    return text;
  }
};

// NAME's certificate, a CA or a server's, signed by ISSUER or, without one,
// by itself.
Identity issue(const std::string& name, bool ca, const Identity* issuer = nullptr) {
  Identity id{std::unique_ptr<EVP_PKEY, FreeKey>(EVP_EC_gen("P-256")),
              std::unique_ptr<X509, FreeCert>(X509_new())};
  X509* cert = id.cert.get();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  X509_set_pubkey(cert, id.key.get());
  addExtension(cert, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  addExtension(cert, signer, NID_subject_key_identifier, "hash");
  addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  X509_sign(cert, issuer ? issuer->key.get() : id.key.get(), EVP_sha256());
  return id;
}

// A CA and a server certificate it signed.
struct Authority {
  Identity ca;
  Identity server;
};

Authority authority(const std::string& name) {
  Identity ca = issue(name, true);
  Identity server = issue("127.0.0.1", false, &ca);
  return {std::move(ca), std::move(server)};
}

// X509_V_OK when STORE trusts CERT, or the cause it is refused.
int verify(X509_STORE* store, const Identity& cert) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, cert.cert.get(), nullptr);
  const int result = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  return result;
}

constexpr int kUntrusted = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;

// What the system file holds when a chain first needs it is trusted from
// then on, and it is read only then: a chain ending at an extra certificate
// or at one of the folder leaves it unread. The file's CA may share its name
// with an extra certificate, as two versions of one root do.
TEST(TrustStore, ReadsTheSystemFileWhenAChainFirstNeedsIt) {
  const struct {
    const char* what;
    bool firstInFolder;  // the first chain ends in the folder, not at the extra CA
    const char* fileCAName;
  } cases[] = {
      {"extra CA, then a CA of another name", false, "file CA"},
      {"extra CA, then a CA of the same name", false, "extra CA"},
      {"folder CA, then a CA of another name", true, "file CA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Authority extra = authority("extra CA");
    const Authority folderCA = authority("folder CA");
    const Authority early = authority(c.fileCAName);
    const Authority late = authority(c.fileCAName);
    TempDir dir;
    char hashed[16];
    snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(folderCA.ca.cert.get()));
    dir.write(std::string("folder/") + hashed, folderCA.ca.pem());
    const std::string file = dir.write("bundle.pem", early.ca.pem());
    TrustSources sources;
    sources.extraPem = extra.ca.pem();
    sources.systemFile = file;
    sources.systemFolder = dir.file("folder");
    StorePtr store(newTrustStore(sources));
    ASSERT_NE(store, nullptr);

    EXPECT_EQ(verify(store.get(), c.firstInFolder ? folderCA.server : extra.server), X509_V_OK);
    dir.write("bundle.pem", late.ca.pem());
    EXPECT_EQ(verify(store.get(), late.server), X509_V_OK) << "the file was read before";
    // Read once: a later miss does not read it again.
    dir.write("bundle.pem", early.ca.pem());
    EXPECT_EQ(verify(store.get(), early.server), kUntrusted);
    EXPECT_EQ(verify(store.get(), extra.server), X509_V_OK);
    EXPECT_EQ(verify(store.get(), folderCA.server), X509_V_OK);
  }
}

// An extra intermediate ends a chain though its root is nowhere; a missing
// system file trusts nothing more.
TEST(TrustStore, ExtraIntermediateEndsAChainWithoutTheSystemFile) {
  const Identity root = issue("root CA", true);
  const Identity intermediate = issue("intermediate CA", true, &root);
  const Identity server = issue("127.0.0.1", false, &intermediate);
  const Authority stranger = authority("root CA");
  TempDir dir;
  TrustSources sources;
  sources.extraPem = intermediate.pem();
  sources.systemFile = dir.file("missing.pem");
  StorePtr store(newTrustStore(sources));
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(verify(store.get(), server), X509_V_OK);
  EXPECT_EQ(verify(store.get(), stranger.server), kUntrusted);
}

// Handshakes on several threads needing the file at once all see it whole.
TEST(TrustStoreConcurrency, ChainsNeedingTheFileAtOnceAreTrusted) {
  const Authority extra = authority("extra CA");
  std::string bundle;
  std::vector<Authority> system;
  for (int i = 0; i < 50; i++) {
    system.push_back(authority("system CA " + std::to_string(i)));
    bundle += system.back().ca.pem();
  }
  TempDir dir;
  TrustSources sources;
  sources.extraPem = extra.ca.pem();
  sources.systemFile = dir.write("bundle.pem", bundle);
  StorePtr store(newTrustStore(sources));
  ASSERT_NE(store, nullptr);
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Each asks for a CA near the end of the file.
      results[t] = verify(store.get(), system[system.size() - 1 - t].server);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(results[t], X509_V_OK) << "thread " << t;
}

}  // namespace
}  // namespace ravlo::net
