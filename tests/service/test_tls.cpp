/*
 * Makes a throwaway TLS setup in a folder: a self-signed P-256 CA and a localhost server
 * certificate signed by it, written as PEM files. make_test_tls generates both keys, builds the CA
 * with make_cert, then the server certificate under it, and only then writes the three files. Any
 * failing step answers an empty TlsFiles.
 */
#include "service/test_tls.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <system_error>

namespace cv::test {
namespace {

// Deleters for unique_ptr, so keys, certificates and files are released on every early return
// below.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using File = std::unique_ptr<FILE, FileClose>;

// EVP_EC_gen answers null on failure, which make_test_tls checks for both keys.
Key new_key() { return Key(EVP_EC_gen("P-256")); }

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer in the context lets "keyid:always" copy the issuer's subject key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  // X509_add_ext keeps its own copy, so the extension is freed whether or not adding it worked.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

bool random_serial(X509* cert) {
  BIGNUM* bn = BN_new();
  // 64 random bits; BN_RAND_TOP_ANY lets the top bit be zero, so a serial can come out shorter.
  bool ok = bn && BN_rand(bn, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

bool set_name(X509_NAME* name, const std::string& common_name) {
  const auto* cn = reinterpret_cast<const unsigned char*>(common_name.c_str());
  return X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, cn, -1, -1, 0) == 1;
}

// A certificate for `key`, signed by `issuer_key` under `issuer` (itself when null).
Cert make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
               bool is_ca) {
  Cert cert(X509_new());
  // Version value 2 means X.509 v3, which the extensions below need.
  if (!cert || X509_set_version(cert.get(), 2) != 1 || !random_serial(cert.get())) return nullptr;
  // Valid from a day ago, so clock differences never matter, for ten years.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600))
    return nullptr;
  if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
  if (!set_name(X509_get_subject_name(cert.get()), common_name)) return nullptr;
  // With no issuer the certificate signs itself, so its issuer name is its own subject.
  X509* signer = issuer ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) return nullptr;

  bool ok = add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Only a certificate with a separate issuer gets an authority key identifier.
  if (issuer) ok = ok && add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         add_ext(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  if (!ok) return nullptr;
  // Self-signed when issuer_key is null: the CA signs with its own key.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

bool write_cert(const std::filesystem::path& path, X509* cert) {
  File f(std::fopen(path.c_str(), "wb"));
  return f && PEM_write_X509(f.get(), cert) == 1;
}

bool write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  File f(std::fopen(path.c_str(), "wb"));
  return f && PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

}  // namespace

TlsFiles make_test_tls(const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return {};

  Key ca_key = new_key();
  Key server_key = new_key();
  if (!ca_key || !server_key) return {};
  Cert ca = make_cert(ca_key.get(), name + " test CA", nullptr, nullptr, true);
  if (!ca) return {};
  Cert server = make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), false);
  if (!server) return {};

  // For name "service" the files are service-ca.pem, service-cert.pem and service-key.pem.
  TlsFiles files{(dir / (name + "-ca.pem")).string(), (dir / (name + "-cert.pem")).string(),
                 (dir / (name + "-key.pem")).string()};
  if (!write_cert(files.ca_pem_path, ca.get()) || !write_cert(files.cert_path, server.get()) ||
      !write_key(files.key_path, server_key.get()))
    return {};
  return files;
}

}  // namespace cv::test
