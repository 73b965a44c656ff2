// Shared by the transfer tests: a signed-in AppState against the test service over real
// loopback sockets, a sink that records the "transfer" events, clocks that pace them, local
// files in a temporary home, and digests.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/session.hpp"
#include "service/test_service.hpp"
#include "support/service_rig.hpp"
#include "support/stored_session.hpp"
#include "support/temp_folder.hpp"
#include "transfers/transfer_event.hpp"

namespace cv::test {

// Every event sent to it, in order, as the page would receive it.
class EventRecorder {
 public:
  transfers::EventSink sink() {
    return [this](const std::string& name, const shell::JsonText& payload) {
      std::lock_guard lock(mu_);
      names_.push_back(name);
      texts_.push_back(payload.text);
    };
  }
  std::vector<ordered_json> events() const {
    std::lock_guard lock(mu_);
    std::vector<ordered_json> out;
    for (const auto& t : texts_) out.push_back(ordered_json::parse(t));
    return out;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mu_);
    return names_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mu_);
    return texts_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> names_;
  std::vector<std::string> texts_;
};

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// A clock that moves an hour at every reading, so that no "running" event is held back and a
// test sees one for every piece.
inline transfers::TimeSource unpaced_clock() {
  auto hours = std::make_shared<std::atomic<int>>(0);
  return [hours] { return std::chrono::steady_clock::time_point(std::chrono::hours(++*hours)); };
}

// A clock that never moves: every "running" event that only carries more bytes is held back.
inline transfers::TimeSource frozen_clock() {
  return [] { return std::chrono::steady_clock::time_point(std::chrono::hours(1)); };
}

// Bytes that differ from one position to the next, so a misplaced chunk shows.
inline std::string patterned_bytes(size_t size, uint32_t seed = 1) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

// A temporary home and a test service with one account (root /home/u1) signed in by token.
class TransferFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(false); }
  void TearDown() override { EXPECT_THAT(svc.log().violations(), ::testing::IsEmpty()); }

  void start(bool https) {
    ASSERT_TRUE(rig.start({.https = https}).ok());
    Status stored = store_session_on(state, svc.base_url(),
                                     {service::Credential::Kind::BearerToken, token}, "/home/u1");
    ASSERT_TRUE(stored.ok()) << stored.error();
  }

  // A file of the service by its full path, or nothing.
  std::optional<std::string> remote_file(const std::string& full_path) {
    return svc.store().with_account(account,
                                    [&](testsvc::Account& a) -> std::optional<std::string> {
                                      const testsvc::Node* n = a.find(full_path);
                                      if (!n || n->folder) return std::nullopt;
                                      return n->content.str();
                                    });
  }

  TempHome home;
  ServiceRig rig;
  testsvc::TestService& svc = rig.svc;
  service::AppState state;
  std::string& account = rig.account;
  std::string& token = rig.token;
  EventRecorder recorder;
};

}  // namespace cv::test
