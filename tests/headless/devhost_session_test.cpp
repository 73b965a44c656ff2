// A whole session through the development host, as the page drives it: sign in, list, start
// again from the stored credential, sign out, and the next start shows the sign-in screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/seed.hpp"
#include "service/test_service.hpp"
#include "support/devhost.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

using ::testing::IsEmpty;

// Three hosts in turn share one environment, so what one saves is what the next one finds at
// start.
TEST(DevHostSession, SignInListRestartSignOut) {
  TempHome home;
  testsvc::TestService svc;
  ASSERT_TRUE(svc.start().ok());
  testsvc::seed_demo(svc.store());
  const auto env = home.environment();

  {
    DevHost host(env);
    // With nothing stored yet, auto_connect answers ok with null, meaning there is no session to
    // restore.
    EXPECT_EQ(host.invoke("auto_connect"), (json{{"ok", nullptr}}));
    // The 2FA account with no code is refused with 2FA_REQUIRED. The same call with the code then
    // succeeds with a token credential.
    json first = host.invoke("login_password", {{"serverUrl", svc.base_url()},
                                                {"email", testsvc::kDemo2faEmail},
                                                {"password", testsvc::kDemoPassword},
                                                {"code", nullptr}});
    EXPECT_EQ(first, (json{{"error", "2FA_REQUIRED"}}));
    json signed_in = host.invoke("login_password", {{"serverUrl", svc.base_url()},
                                                    {"email", testsvc::kDemo2faEmail},
                                                    {"password", testsvc::kDemoPassword},
                                                    {"code", testsvc::kDemo2faCode}});
    ASSERT_TRUE(signed_in.contains("ok")) << signed_in.dump();
    EXPECT_EQ(signed_in["ok"]["credKind"], "token");
    EXPECT_EQ(signed_in["ok"]["email"], testsvc::kDemo2faEmail);
    // The seeded account's root lists as "/", holding exactly one file, README.txt.
    json listing = host.invoke("list", {{"path", ""}});
    ASSERT_TRUE(listing.contains("ok")) << listing.dump();
    EXPECT_EQ(listing["ok"]["rel"], "/");
    ASSERT_EQ(listing["ok"]["files"].size(), 1u);
    EXPECT_EQ(listing["ok"]["files"][0]["name"], "README.txt");
    json settings = host.invoke("settings_get");
    EXPECT_EQ(settings["ok"]["serverUrl"], svc.base_url());
    EXPECT_EQ(settings["ok"]["email"], testsvc::kDemo2faEmail);
  }

  {
    DevHost host(env);  // the next start signs in again by itself
    json restored = host.invoke("auto_connect");
    ASSERT_TRUE(restored.contains("ok")) << restored.dump();
    EXPECT_EQ(restored["ok"]["credKind"], "token");
    EXPECT_EQ(restored["ok"]["email"], testsvc::kDemo2faEmail);
    // The restored session reaches the service: usage counts the one seeded object.
    json usage = host.invoke("usage");
    EXPECT_EQ(usage["ok"]["objects"], 1);
    // After disconnect, list answers the host's not-connected error, and the service has received
    // exactly one logout request.
    EXPECT_EQ(host.invoke("disconnect"), (json{{"ok", nullptr}}));
    EXPECT_EQ(host.invoke("list", {{"path", ""}}),
              (json{{"error", "未接続です。ログインしてください"}}));
    EXPECT_EQ(svc.log().requests_to("/logout").size(), 1u);
  }

  {
    DevHost host(env);
    EXPECT_EQ(host.invoke("auto_connect"), (json{{"ok", nullptr}}));
    json settings = host.invoke("settings_get");
    // The token is cleared by the sign-out, while the address and email stay stored.
    EXPECT_EQ(settings["ok"]["token"], "");
    EXPECT_EQ(settings["ok"]["serverUrl"], svc.base_url());  // the sign-in screen fills its fields
    EXPECT_EQ(settings["ok"]["email"], testsvc::kDemo2faEmail);
  }
  // The test service recorded no protocol violation over all three hosts.
  EXPECT_THAT(svc.log().violations(), IsEmpty());
}

TEST(DevHostSession, OrganisationSignInOfTheSeededMember) {
  TempHome home;
  testsvc::TestService svc;
  ASSERT_TRUE(svc.start().ok());
  testsvc::seed_demo(svc.store());
  DevHost host(home.environment());
  // The organisation sign-in answers with the email the service holds for the seeded member. Its
  // orgId and userId are then stored in the settings.
  json answer = host.invoke("login_org", {{"serverUrl", svc.base_url()},
                                          {"orgId", testsvc::kDemoOrgId},
                                          {"userId", testsvc::kDemoUserId},
                                          {"password", testsvc::kDemoPassword}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["email"], testsvc::kDemoOrgEmail);
  json settings = host.invoke("settings_get");
  EXPECT_EQ(settings["ok"]["orgId"], testsvc::kDemoOrgId);
  EXPECT_EQ(settings["ok"]["userId"], testsvc::kDemoUserId);
  EXPECT_THAT(svc.log().violations(), IsEmpty());
}

}  // namespace
}  // namespace cv::test
