// Names of cached copies: the key, the extension of a remote name as it goes into a copy's name,
// and the text kinds.
#include <gtest/gtest.h>

#include "previews/cache_file.hpp"
#include "previews/cache_key.hpp"

namespace cv {
namespace {

struct KeyCase {
  const char* path;
  const char* stamp;
  const char* key;
};

TEST(CacheKey, IsFnv1aOfPathBarStampInSixteenLowerHexDigits) {
  for (const KeyCase& c : {
           KeyCase{"", "", "af63f14c8602103b"},  // the hash of "|" alone
           KeyCase{"a/b.txt", "10-2024", "c2d47b97747298eb"},
           KeyCase{"/写真/sunset.jpg", "123-x", "9b790218b97c9193"},
           KeyCase{"p100", "", "0577b741fe74b602"},  // a leading zero is written
       })
    EXPECT_EQ(previews::cache_key(c.path, c.stamp), c.key) << c.path << "|" << c.stamp;
}

struct ExtensionCase {
  const char* path;
  const char* extension;  // as written in the name
  const char* in_copy;    // as it goes into the copy's name
};

// The copy keeps the extension as written and drops only what is unsafe in a file name.
TEST(RemoteExtension, FollowsTheLastDotOfTheLastComponent) {
  for (const ExtensionCase& c : {
           ExtensionCase{"a.JPG", "JPG", "JPG"},
           ExtensionCase{"/x/archive.tar.gz", "gz", "gz"},
           ExtensionCase{"README", "", ""},
           ExtensionCase{"/home/.bashrc", "", ""},  // its only "." is its first character
           ExtensionCase{"a.", "", ""},
           ExtensionCase{"dir.d/file", "", ""},  // a "." in a folder's name does not count
           ExtensionCase{"docs/", "", ""},
           ExtensionCase{"a\\b.txt", "txt", "txt"},  // "\" is an ordinary character here
           ExtensionCase{"x.my_ext-2", "my_ext-2", "my_ext-2"},
           ExtensionCase{"x.../..", "", ""},
           ExtensionCase{"main.c++", "c++", "c++"},
           ExtensionCase{"b.ｊｐｇ", "ｊｐｇ", "ｊｐｇ"},
           ExtensionCase{"x.日本", "日本", "日本"},
           ExtensionCase{"x.a b%2F", "a b%2F", "a b%2F"},
           ExtensionCase{"x.tar~(1)", "tar~(1)", "tar~(1)"},
           // Dropped: control characters, DEL, C1 controls, a separator, ill-formed UTF-8.
           ExtensionCase{"a.j\npg", "j\npg", "jpg"},
           ExtensionCase{"a.s\x7fh", "s\x7fh", "sh"},
           ExtensionCase{"a.s\xc2\x85h", "s\xc2\x85h", "sh"},
           ExtensionCase{"a.b\\c", "b\\c", "bc"},
           ExtensionCase{"a.\xff\xfeok", "\xff\xfeok", "ok"},
       }) {
    EXPECT_EQ(previews::remote_extension(c.path), c.extension) << c.path;
    EXPECT_EQ(previews::copy_extension(c.path), c.in_copy) << c.path;
  }
  const std::string with_nul("a.j\0pg", 6);
  EXPECT_EQ(previews::copy_extension(with_nul), "jpg");
}

TEST(TextKind, MatchesTheListInAnyAsciiCase) {
  for (const char* ext : {"c",    "h",    "md",   "js",       "ts",  "py",   "rs",       "sh",
                          "txt",  "log",  "csv",  "yml",      "xml", "htm",  "css",      "ini",
                          "cfg",  "ps1",  "bat",  "sql",      "cpp", "json", "yaml",     "html",
                          "toml", "conf", "java", "markdown", "MD",  "Json", "MarkDown", "TXT"})
    EXPECT_TRUE(previews::is_text_kind(ext)) << ext;
  for (const char* ext :
       {"", "jpg", "JPG", "gz", "txt ", " txt", "tx", "jsonl", "markdow", "ｔｘｔ"})
    EXPECT_FALSE(previews::is_text_kind(ext)) << ext;
}

TEST(CacheTempNaming, TellsOnlyTheKeysOwnTemporaryNames) {
  const std::string key = "0123456789abcdef";
  const os::TempNaming naming = previews::cache_temp_naming(key);
  EXPECT_EQ(os::temp_file_owner("." + key + "-4242-00ff00ff00ff00ff.part", naming), 4242);
  for (const std::string& name :
       {key + ".part", key + ".jpg", key + ".webp", "." + key + ".part", "." + key + "-.part",
        "." + key + "-x1-00ff.part", "." + key + "-4242-00ff.part.jpg",
        std::string(".fedcba9876543210-4242-00ff.part"), std::string(".download-4242-00ff.part")})
    EXPECT_EQ(os::temp_file_owner(name, naming), 0) << name;
}

}  // namespace
}  // namespace cv
