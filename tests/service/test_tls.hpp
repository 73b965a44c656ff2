// TLS material for tests: a certificate authority and a server certificate signed by it, made
// fresh with OpenSSL and written as PEM files, so HTTPS test servers run on loopback and the
// client trusts them through SSL_CERT_FILE.
#pragma once

#include <filesystem>
#include <string>

namespace cv::test {

struct TlsFiles {
  std::string ca_pem_path;  // the CA certificate: what a client trusts
  std::string cert_path;    // the server certificate for 127.0.0.1 and localhost
  std::string key_path;     // the server certificate's private key
};

// Makes a new CA and a server certificate signed by it in `dir` (created when missing); `name`
// prefixes the file names, so several sets (a trusted CA and an untrusted one) share a folder.
// Every path is empty when the material cannot be made.
TlsFiles make_test_tls(const std::filesystem::path& dir, const std::string& name = "test");

}  // namespace cv::test
