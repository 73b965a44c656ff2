/*
 * Fills a store with three accounts that share kDemoPassword. The demo account gets a fixed app
 * token, files in nested folders whose names hold non-ASCII text, blanks, "#" and "&", a binary
 * file and an empty folder. The second-factor account and the organisation member each get one
 * README, and only the demo account's id is answered.
 */
#include "seed.hpp"

namespace cv::testsvc {

std::string seed_demo(Store& store) {
  std::string id =
      store.add_account({.email = kDemoEmail, .password = kDemoPassword, .name = "デモ ユーザー"});
  // A non-empty token is stored as given; add_token draws a random one only for an empty string.
  store.add_token(id, kDemoToken);
  // Every seeded file and the folders put_file makes for it share this one fixed stamp, so their
  // last_modified never depends on the clock.
  const std::string stamp = "2024-04-12T03:15:00Z";
  store.put_file(id, "README.txt", "デモ用のアカウントです。\n", stamp);
  store.put_file(id, "ドキュメント/議事録 2024-04.txt",
                 "4 月の定例会議\n- 予算の確認\n- 次回日程\n", stamp);
  store.put_file(id, "ドキュメント/見積書 #12 & 付録.txt", "見積金額: 120,000 円\n", stamp);
  // 2048 bytes in all: four leading bytes, then 2044 zero bytes. No thumbnail is set, so a
  // thumbnail request for it answers 404.
  store.put_file(id, "写真/sunset.jpg",
                 std::string("\xFF\xD8\xFF\xE0", 4) + std::string(2044, '\0'), stamp);
  store.put_file(id, "Projects/2024/plan.md", "# Plan\n\n1. Draft\n2. Review\n", stamp);
  // Projects already exists from plan.md; this adds archive beneath it with nothing inside.
  store.put_folder(id, "Projects/archive");

  // Setting second_factor makes this account the one whose sign-in needs kDemo2faCode.
  std::string two_factor = store.add_account({.email = kDemo2faEmail,
                                              .password = kDemoPassword,
                                              .name = "デモ ユーザー (2 段階認証)",
                                              .second_factor = kDemo2faCode});
  store.put_file(two_factor, "README.txt", "確認コードでログインするデモ用アカウントです。\n",
                 stamp);
  // org_id and user_id are the values this member signs in with.
  std::string member = store.add_account({.email = kDemoOrgEmail,
                                          .password = kDemoPassword,
                                          .name = "デモ 組織メンバー",
                                          .org_id = kDemoOrgId,
                                          .user_id = kDemoUserId});
  store.put_file(member, "README.txt", "組織ログインのデモ用アカウントです。\n", stamp);
  return id;
}

}  // namespace cv::testsvc
