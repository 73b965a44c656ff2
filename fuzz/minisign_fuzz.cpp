// Minisign keys and signatures: reading them never throws, and a file checks out only against
// the one genuine key and a signature equal in every signed part to one that key made for it;
// the version its trusted comment names is one whole field of it.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz_check.hpp"
#include "update/minisign.hpp"

namespace {

constexpr std::string_view kPayload = "cindervale fuzz payload\n";
constexpr std::string_view kKey =
    "untrusted comment: minisign public key 327A908EF3F2B2B6\n"
    "RWS2svLzjpB6MiPSlbdzM8t+s5EAzGv4kUpirwFXv8/mtmze2if3J4tv\n";
// Over the payload's hash ("ED"), and over the payload itself (the legacy "Ed").
constexpr std::string_view kSignatures[] = {
    "untrusted comment: signature from minisign secret key\n"
    "RUS2svLzjpB6Mnvg+Ak5t643Cdc1hGR9wO0/8F56Qyhw1yOdtVpWcDGWj22ieF6kPeBlF83EFNRGVIHTL48zCC+yYLUF"
    "wvfLeQ0=\n"
    "trusted comment: timestamp:1 file:payload\n"
    "/Bsn99xTqi2/094OkmHnqAnzBuJB9LxpXXnApaOPhy9enz15PI6mdAVHI2vbzE9RrFVQ59Hu1wWk009XG2miCQ==\n",
    "untrusted comment: signature from minisign secret key\n"
    "RWS2svLzjpB6MoThP9DD8kDaiiJx+z6lS0nhTcUhMOL7TFWDtdsW8X/uzJUDGQAf/OClG/4L5/U+Q6eKlzr5aQdYDqEU"
    "qtRJ9g0=\n"
    "trusted comment: timestamp:1 file:payload\n"
    "lh9gPMlLJCiLHs0AX7AwSRpTVprcV3bCG3i3EGKKdQyV/k9CIFphRf3mMhyLIKUP2dZGDIVCALJhd3u3OspKCQ==\n",
};

bool same(const cv::update::MinisignSignature& a, const cv::update::MinisignSignature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

struct Fixture {
  std::filesystem::path file;
  cv::update::MinisignKey key;
  std::vector<cv::update::MinisignSignature> genuine;

  Fixture() {
    char name[] = "/tmp/cv-fuzz-minisign-XXXXXX";
    const int fd = mkstemp(name);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, kPayload.data(), kPayload.size()) == ssize_t(kPayload.size()));
    close(fd);
    file = name;
    auto k = cv::update::parse_minisign_key(kKey);
    FUZZ_CHECK(k.ok());
    key = *k;
    for (auto text : kSignatures) {
      auto s = cv::update::parse_minisign_signature(text);
      FUZZ_CHECK(s.ok());
      FUZZ_CHECK(cv::update::verify_minisign_file(key, *s, file).ok());
      genuine.push_back(*s);
    }
  }
  ~Fixture() { std::filesystem::remove(file); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Fixture fixture;
  const auto parts = cv::fuzz::split_parts(cv::fuzz::as_text(data, size), 2);

  if (auto signature = cv::update::parse_minisign_signature(parts[0]); signature.ok()) {
    const bool verified =
        cv::update::verify_minisign_file(fixture.key, *signature, fixture.file).ok();
    bool genuine = false;
    for (const auto& g : fixture.genuine) genuine = genuine || same(g, *signature);
    FUZZ_CHECK(verified == genuine);
    // A named version is a field of the comment, whole, without a blank in it.
    if (auto version = cv::update::signed_version(signature->trusted_comment)) {
      FUZZ_CHECK(version->find_first_of(" \t") == std::string::npos);
      FUZZ_CHECK(signature->trusted_comment.find("version:" + *version) != std::string::npos);
    }
  } else {
    FUZZ_CHECK(signature.error() == cv::update::kSignatureRefused);
  }

  if (auto key = cv::update::parse_minisign_key(parts[1]); key.ok()) {
    const bool verified =
        cv::update::verify_minisign_file(*key, fixture.genuine[0], fixture.file).ok();
    const bool genuine =
        key->key_id == fixture.key.key_id && key->public_key == fixture.key.public_key;
    FUZZ_CHECK(verified == genuine);
  } else {
    FUZZ_CHECK(key.error() == cv::update::kSignatureRefused);
  }
  return 0;
}
