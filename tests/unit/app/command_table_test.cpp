/*
 * Checks the command table and how command arguments are taken in. The table must hold 36 distinct
 * names and pass the start-up check, and that check must refuse copies that are short, doubled,
 * missing a body or one row too long. Lookup by name is exact, and only two commands run on the
 * main thread. take_args turns each malformed argument object into one error text naming the key
 * and the command, accepts null for optional keys, and flags keys repeated inside object
 * arguments. Every test reads the one table from app::command_table() or reaches its rows through
 * app::find_command, so the expected texts depend on that table's order and contents.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "app/command_table.hpp"
#include "app/run.hpp"
#include "commands/command_args.hpp"
#include "commands/command_row.hpp"
#include "shell/page_router.hpp"

namespace cv {
namespace {

// The set and the vector are counted separately: the set size catches a name declared twice, and
// the vector size catches a row count other than 36. Only when both are 36 does every row have its
// own name.
TEST(CommandTable, HasTheThirtySixNamesOnce) {
  std::set<std::string_view> names;
  for (const auto& spec : app::command_table()) names.insert(spec.name);
  EXPECT_EQ(names.size(), 36u);
  EXPECT_EQ(app::command_table().size(), 36u);
}

// This is the same check the start-up path runs. Passing here means the real table has none of the
// faults the next test builds by hand.
TEST(CommandTable, PassesTheStartUpCheck) {
  Status checked = app::check_command_table(app::command_table());
  EXPECT_TRUE(checked.ok()) << checked.error();
}

// The start-up check refuses a table that is not whole, naming what is wrong.
TEST(CommandTable, StartUpCheckRefusesATableThatIsNotWhole) {
  // Each case pairs a broken copy of the table with the exact error text the check must give; what
  // only labels a failing case.
  struct Case {
    const char* what;
    std::vector<CommandRow> rows;
    const char* error;
  };
  const std::vector<CommandRow>& whole = app::command_table();
  // Dropping the last row leaves 35 rows, so only the count rule can fire, and its text reads 35
  // where 36 belong.
  std::vector<CommandRow> short_one(whole.begin(), whole.end() - 1);
  std::vector<CommandRow> twice = short_one;
  // Appending the first row to the 35-row copy brings the count back to 36, so only the duplicate
  // rule can refuse it. The expected text names settings_get, which makes settings_get the table's
  // first row.
  twice.push_back(whole.front());
  std::vector<CommandRow> without_body = whole;
  // The expected text names list, so row 9 of the table must be list; reordering the table changes
  // this case.
  without_body[9].body = nullptr;
  std::vector<CommandRow> extra = whole;
  // The extra row has a new name and a real body, so only the count rule (37) can catch it.
  extra.push_back({"list_all", {}, RunsOn::Task, whole.front().body});
  const Case cases[] = {
      {"a row missing", short_one, "35 commands are declared where 36 belong"},
      {"a name twice", twice, "the command settings_get is declared twice"},
      {"a row without its body", without_body, "the command list has no body"},
      {"a row too many", extra, "37 commands are declared where 36 belong"},
  };
  // ASSERT_FALSE ends the case before error() is read, so error() is only ever read from a failed
  // status.
  for (const Case& c : cases) {
    Status checked = app::check_command_table(c.rows);
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error(), c.error) << c.what;
  }
}

// The match is byte for byte: a different case, a trailing space or the empty name all miss. The
// not-found text repeats the name exactly as it was given.
TEST(CommandTable, NamesMatchExactly) {
  EXPECT_NE(app::find_command("list"), nullptr);
  EXPECT_EQ(app::find_command("List"), nullptr);
  EXPECT_EQ(app::find_command("list "), nullptr);
  EXPECT_EQ(app::find_command(""), nullptr);
  EXPECT_EQ(shell::command_not_found("List"), "Command List not found");
}

// mount_stop waits up to seconds for the client to end, so it runs as a task too.
TEST(CommandTable, MainThreadCommandsAreTheTwoSettingsOnes) {
  // This collects the rows marked RunsOn::MainThread; every other row runs as a task.
  std::set<std::string_view> main;
  for (const auto& spec : app::command_table())
    if (spec.runs == RunsOn::MainThread) main.insert(spec.name);
  EXPECT_EQ(main, (std::set<std::string_view>{"settings_save", "default_download_dir"}));
}

// One row of the parameterised test: a command name, its arguments as JSON text, and the exact
// error take_args must give.
struct ArgCase {
  const char* command;
  const char* args;
  const char* error;  // nullptr: the arguments are taken
};

class TakeArgs : public ::testing::TestWithParam<ArgCase> {};

// The row's own name and argument spec are passed, so the check uses the same spec the table
// dispatches with.
TEST_P(TakeArgs, GivesTheShellsTexts) {
  const auto& c = GetParam();
  const CommandRow* spec = app::find_command(c.command);
  ASSERT_NE(spec, nullptr);
  auto args = take_args(spec->name, spec->args, parse_arg_object(c.args));
  if (c.error) {
    ASSERT_FALSE(args.ok()) << c.args;
    EXPECT_EQ(args.error(), c.error);
  } else {
    EXPECT_TRUE(args.ok()) << args.error();
  }
}

// Every error has the form "invalid args `key` for command `name`: reason". Keys a command does
// not take, such as extra, are ignored. A missing required key is refused even where null is
// allowed: pins_replace takes {"pins":null} but refuses {}. For size, 18446744073709551615
// (2^64−1) is accepted, while -1, 2.5 and "1" each get their own reason. A U+0000 is refused only
// in arguments that name paths or file names.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TakeArgs,
    ::testing::Values(
        ArgCase{"list", "{}",
                "invalid args `path` for command `list`: command list missing required key path"},
        ArgCase{"list", R"({"path":null})",
                "invalid args `path` for command `list`: invalid type: null, expected a string"},
        ArgCase{
            "list", R"({"path":5})",
            "invalid args `path` for command `list`: invalid type: integer `5`, expected a string"},
        ArgCase{"list", R"({"path":"","extra":1})", nullptr},
        ArgCase{"mkdir", R"({"name":"a"})",
                "invalid args `path` for command `mkdir`: command mkdir missing required key path"},
        ArgCase{"mkdir", R"({"path":"a"})",
                "invalid args `name` for command `mkdir`: command mkdir missing required key name"},
        ArgCase{"delete", R"({"path":"a","kind":"file"})", nullptr},
        ArgCase{"delete", R"({"path":"a","kind":"file","size":null})", nullptr},
        ArgCase{"delete", R"({"path":"a","kind":"file","size":0})", nullptr},
        ArgCase{"delete", R"({"path":"a","kind":"file","size":18446744073709551615})", nullptr},
        ArgCase{
            "delete", R"({"path":"a","kind":"file","size":-1})",
            "invalid args `size` for command `delete`: invalid value: integer `-1`, expected u64"},
        ArgCase{"delete", R"({"path":"a","kind":"file","size":2.5})",
                "invalid args `size` for command `delete`: invalid type: floating point `2.5`, "
                "expected u64"},
        ArgCase{
            "delete", R"({"path":"a","kind":"file","size":"1"})",
            "invalid args `size` for command `delete`: invalid type: string \"1\", expected u64"},
        ArgCase{"login_password", R"({"serverUrl":"s","email":"e","password":"p","code":null})",
                nullptr},
        ArgCase{"login_password", R"({"serverUrl":"s","email":"e","password":"p","code":""})",
                nullptr},
        ArgCase{"login_password", R"({"serverUrl":"s","email":"e","password":"p","code":7})",
                "invalid args `code` for command `login_password`: invalid type: integer `7`, "
                "expected a string"},
        ArgCase{"download", R"({"path":"p","name":"n","dest":"d","kind":"file","unique":"yes"})",
                "invalid args `unique` for command `download`: invalid type: string \"yes\", "
                "expected a boolean"},
        ArgCase{"pins_remove", R"({"paths":[]})", nullptr},
        ArgCase{"pins_remove", R"({"paths":["a",1]})",
                "invalid args `paths` for command `pins_remove`: invalid type: integer `1`, "
                "expected a string"},
        ArgCase{"pins_remove", R"({"paths":null})",
                "invalid args `paths` for command `pins_remove`: invalid type: null, expected a "
                "sequence"},
        ArgCase{"pins_remove", R"({"paths":"a"})",
                "invalid args `paths` for command `pins_remove`: invalid type: string \"a\", "
                "expected a sequence"},
        ArgCase{"pins_replace", "{}",
                "invalid args `pins` for command `pins_replace`: command pins_replace missing "
                "required key pins"},
        ArgCase{"pins_replace", R"({"pins":null})", nullptr},
        ArgCase{"jobs_create", R"({"kind":"trash_empty"})", nullptr},
        ArgCase{"jobs_create", R"({"kind":"trash_empty","payload":null})", nullptr},
        ArgCase{"settings_save", R"({"settings":null})",
                "invalid args `settings` for command `settings_save`: invalid type: null, expected "
                "struct Settings"},
        ArgCase{"settings_save", R"({"settings":{}})", nullptr},
        ArgCase{"settings_get", "{}", nullptr},
        ArgCase{"list", "[]",
                "invalid args `path` for command `list`: invalid type: sequence, expected a map"},
        // A NUL where a path or a file name is taken: the kernel would stop the name there.
        ArgCase{"list", R"({"path":"/a\u0000/b"})",
                "invalid args `path` for command `list`: invalid value: string \"/a\\u0000/b\", "
                "expected a path without U+0000"},
        ArgCase{"download",
                R"({"path":"/r/notes.txt","name":"notes.txt","dest":"/d/notes.txt\u0000.x",)"
                R"("kind":"file"})",
                "invalid args `dest` for command `download`: invalid value: string "
                "\"/d/notes.txt\\u0000.x\", expected a path without U+0000"},
        ArgCase{"upload", R"({"paths":["/d/a","/d/b\u0000"],"dir":"/r"})",
                "invalid args `paths` for command `upload`: invalid value: string \"/d/b\\u0000\", "
                "expected a path without U+0000"},
        ArgCase{"rename", R"({"path":"/r/a","name":"b\u0000","kind":"file"})",
                "invalid args `name` for command `rename`: invalid value: string \"b\\u0000\", "
                "expected a path without U+0000"},
        ArgCase{"thumb", R"({"path":"/r/a.svg\u0000.jpg","stamp":"1"})",
                "invalid args `path` for command `thumb`: invalid value: string "
                "\"/r/a.svg\\u0000.jpg\", expected a path without U+0000"},
        // Texts that name no path keep any character.
        ArgCase{"search", R"({"query":"a\u0000b"})", nullptr},
        ArgCase{"thumb", R"({"path":"/r/a.jpg","stamp":"1\u0000"})", nullptr}));

// For an optional u64, opt_u64 gives no value for null. At the top of the range,
// 18446744073709551615 must come back exactly as UINT64_MAX.
TEST(TakeArgs, OptionalKindsTreatMissingAndNullAlike) {
  const CommandRow* spec = app::find_command("delete");
  auto a = take_args(spec->name, spec->args,
                     parse_arg_object(R"({"path":"x","kind":"dir","size":null})"));
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a->opt_u64("size").has_value());
  auto b = take_args(spec->name, spec->args,
                     parse_arg_object(R"({"path":"x","kind":"dir","size":18446744073709551615})"));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->opt_u64("size"), UINT64_MAX);
}

// A repeated key does not make take_args fail; it is flagged per argument. In the second object
// the repeated k sits under x, a key the command does not take, so settings stays unflagged.
TEST(TakeArgs, MarksAKeyGivenTwiceInsideAnObjectArgument) {
  const CommandRow* spec = app::find_command("settings_save");
  auto a = take_args(spec->name, spec->args,
                     parse_arg_object(R"({"settings":{"email":"a","email":"b"}})"));
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->has_duplicate_key("settings"));
  auto b = take_args(spec->name, spec->args,
                     parse_arg_object(R"({"settings":{"email":"a"},"x":{"k":1,"k":2}})"));
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(b->has_duplicate_key("settings"));
}

}  // namespace
}  // namespace cv
