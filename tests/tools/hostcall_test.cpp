// Runs the built hostcall tool as a child process, as a newcomer would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "base/json.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

// What one shell command left behind: its exit status, or -1 when it did not exit normally, and
// its standard output. Error output is included only when the command line redirects it.
struct ShellRun {
  int status;
  std::string out;
};

ShellRun Shell(const std::string& command) {
  ShellRun r{-1, ""};
  r.out = orva::testing::RunShell(command, &r.status);
  return r;
}

std::string Hostcall() { return std::string(ORVA_BUILD_DIR) + "/hostcall"; }

constexpr auto& Quote = orva::testing::ShellQuote;

// A command that fails answers on standard output with "ERR " and exit status 1, unlike the usage
// faults further down, which exit with 2. Names are matched exactly: neither a capital letter nor
// a missing last one is forgiven.
TEST(HostcallTest, NotFoundAndArgumentErrors) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"Open_url", "{}", "ERR Command Open_url not found\n"},
      {"open_ur", "{}", "ERR Command open_ur not found\n"},
      {"open_url", R"({"url":5})",
       "ERR invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string\n"},
      {"open_url", "{}",
       "ERR invalid args `url` for command `open_url`: command open_url missing required key url\n"},
  };
  for (const auto& c : cases) {
    ShellRun r = Shell(Hostcall() + " " + c.cmd + " " + Quote(c.args));
    // Whole-text equality, so the final newline and the absence of other output are checked too.
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(HostcallTest, RefusedBytesWriteNothing) {
  orva::testing::TempDir dir;
  // 256 is one more than a byte can hold, so the arguments must be refused before the command
  // creates the file.
  std::string args = R"({"root":")" + dir.str() + R"(","rel":"x","bytes":[256]})";
  ShellRun r = Shell(Hostcall() + " fs_write_bytes " + Quote(args));
  // rfind with position 0 matches only at the start, which makes this a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(r.out.rfind("ERR invalid args `bytes` for command `fs_write_bytes`: ", 0), 0u) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(HostcallTest, EveryCommandNameIsKnown) {
  // A bytes payload fails the first argument of every command that takes
  // one, so nothing runs; the name must still be found.
  std::string input;
  int id = 0;
  for (const auto& row : orva::app::CommandTable()) {
    // A command without arguments has nothing to refuse the payload and would really run, so it is
    // left out.
    if (row.args.empty()) continue;
    // `id` grows only for rows that are sent, so after the loop it is also the number of requests.
    input += R"({"id":)" + std::to_string(++id) + R"(,"cmd":")" + row.name + R"(","bytes":"AA=="})" "\n";
  }
  ShellRun r = Shell("printf '%s' " + Quote(input) + " | " + Hostcall() + " --stdio");
  // Refused requests do not change the exit status in --stdio mode; the failures are in the reply
  // lines.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("not found"), std::string::npos);
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, static_cast<size_t>(id));
  size_t refused = 0;
  // Counts the refusals. The ++at moves past the start of each match, without which the search
  // would find the same one forever.
  for (size_t at = 0; (at = r.out.find("but the IPC call used a bytes payload", at)) != std::string::npos; ++at) {
    ++refused;
  }
  // Together with the line count this shows that each request was answered by the bytes refusal
  // and not by some other error.
  EXPECT_EQ(refused, static_cast<size_t>(id));
}

// Replies may come in another order than the requests, so they are gathered in a map by id before
// any is checked.
TEST(HostcallTest, StdioAnswersInterleavedRequestsById) {
  std::string input =
      R"({"id":"a","cmd":"open_url","args":{}})" "\n"
      R"({"id":7,"cmd":"nope_command","args":{}})" "\n"
      R"({"id":"c","cmd":"fs_read_text","args":{"root":"/","rel":5}})" "\n";
  ShellRun r = Shell("printf '%s' " + Quote(input) + " | " + Hostcall() + " --stdio");
  ASSERT_EQ(r.status, 0);
  std::map<std::string, orva::Json> by_id;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    auto msg = orva::Json::parse(r.out.substr(start, end - start));
    // The key is the id's JSON text, so a string keeps its quotes and the number 7 gives plain 7.
    // A text id "7" would get a different key.
    by_id[msg["id"].dump()] = msg;
    start = end + 1;
  }
  // Replies sharing an id would overwrite each other, so three entries mean that all three ids
  // came back.
  ASSERT_EQ(by_id.size(), 3u);
  EXPECT_EQ(by_id["\"a\""]["err"],
            "invalid args `url` for command `open_url`: command open_url missing required key url");
  EXPECT_EQ(by_id["7"]["err"], "Command nope_command not found");
  EXPECT_EQ(by_id["\"c\""]["err"],
            "invalid args `rel` for command `fs_read_text`: invalid type: integer `5`, expected a string");
}

// Arguments nested far deeper than any command takes are refused while they
// are parsed: the host answers and lives instead of overflowing its stack.
TEST(HostcallTest, DeeplyNestedArgumentsAreRefusedNotFatal) {
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  ShellRun one = Shell(Hostcall() + " mcp_call_tool " +
                       Quote(R"({"server":{"command":"/nonexistent"},"tool":"x","args":)" + deep + "}"));
  EXPECT_EQ(one.out, "ERR invalid args `args` for command `mcp_call_tool`: nesting deeper than 512 levels\n");
  EXPECT_EQ(one.status, 1);

  // 512 levels in all (the line's object, "args" and 510 arrays) still
  // parse; the command then looks at the value.
  const std::string ok_depth = std::string(510, '[') + std::string(510, ']');
  // The first line must be refused for its depth and the second must get past the parser, both in
  // one host process. A reply to id 2 therefore also shows that the host outlived the deep line.
  std::string input = R"({"id":1,"cmd":"mcp_call_tool","args":{"server":{"command":"/nonexistent"},"tool":"x","args":)" +
                      deep + "}}\n" + R"({"id":2,"cmd":"fs_read_text","args":{"root":"/","rel":)" + ok_depth + "}}\n";
  orva::testing::TempDir dir;
  auto file = dir / "requests";
  {
    // The block closes the stream, so the requests are fully written before the host opens the
    // file.
    std::ofstream out(file);
    out << input;
  }
  ShellRun r = Shell(Hostcall() + " --stdio < " + Quote(file.string()));
  ASSERT_EQ(r.status, 0) << r.out;
  std::map<std::string, orva::Json> by_id;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    auto msg = orva::Json::parse(r.out.substr(start, end - start));
    by_id[msg["id"].dump()] = msg;
    start = end + 1;
  }
  EXPECT_EQ(by_id["1"]["err"], "invalid args `args` for command `mcp_call_tool`: nesting deeper than 512 levels");
  // An error about the type, not the nesting, shows that the 512 levels were parsed and that the
  // command's own argument check did the refusing.
  EXPECT_EQ(by_id["2"]["err"].get<std::string>().rfind("invalid args `rel` for command `fs_read_text`: invalid type", 0),
            0u)
      << by_id["2"].dump();
}

// Splits at newlines and drops them. A final newline adds no empty entry: "a\nb\n" gives two
// lines, so the size can be compared with a number of replies.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(HostcallTest, UsageFaultsAreNamed) {
  struct Case {
    const char* words;  // shell words after "hostcall"
    int status;
    const char* want;   // text the merged output must contain
  };
  const Case cases[] = {
      {"--help", 0, "usage: hostcall [OPTIONS] COMMAND [JSON-ARGS]"},
      {"-h", 0, "  --stdio              serve one JSON request"},
      {"--verbose open_url '{}'", 2, "hostcall: unknown option --verbose\n"},
      {"open_url 5", 2, "hostcall: JSON-ARGS must be a JSON object"},
      {"open_url '[\"https://x\"]'", 2, "hostcall: JSON-ARGS must be a JSON object"},
      {"open_url '{\"url\":'", 2, "hostcall: JSON-ARGS is not valid JSON"},
      {"--exe-dir", 2, "hostcall: option --exe-dir needs a folder"},
      {"", 2, "hostcall: a COMMAND (or --stdio) is needed"},
      {"--stdio open_url", 2, "hostcall: --stdio reads its commands from stdin"},
      {"open_url '{}' extra", 2, "hostcall: too many arguments after JSON-ARGS: extra"},
  };
  for (const auto& c : cases) {
    // `words` goes in unquoted so that the shell splits it into arguments. Error output is merged
    // in to be searched, and the empty stdin keeps a run that reads its input from waiting.
    ShellRun r = Shell(Hostcall() + " " + c.words + " 2>&1 </dev/null");
    EXPECT_EQ(r.status, c.status) << c.words;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << c.words << "\n" << r.out;
    // Each fault must also point to the help; the two help runs exit with 0 and are exempt.
    if (c.status != 0) {
      EXPECT_NE(r.out.find("Try 'hostcall --help'."), std::string::npos) << c.words;
    }
  }
}

TEST(HostcallTest, ListShowsEveryCommandWithItsModeAndArguments) {
  ShellRun r = Shell(Hostcall() + " --list");
  ASSERT_EQ(r.status, 0);
  auto lines = Lines(r.out);
  const auto& table = orva::app::CommandTable();
  // One line per command in table order, which the comparison by index below depends on.
  ASSERT_EQ(lines.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    std::istringstream words(lines[i]);
    std::string name, mode;
    // Extraction skips any run of spaces, so this loop does not depend on the column widths.
    words >> name >> mode;
    EXPECT_EQ(name, table[i].name);
    EXPECT_EQ(mode, table[i].mode == orva::ipc::Mode::kSync ? "sync" : "async") << name;
  }
  // Optional keys carry "?", kinds read in words, a command without
  // arguments says so.
  auto line_of = [&](const std::string& name) {
    for (const auto& l : lines) {
      // The space after the name keeps a command from matching a longer one that begins with it,
      // as "fs_read" would match "fs_read_text".
      if (l.rfind(name + " ", 0) == 0) return l;
    }
    return std::string();
  };
  // The mode column is padded: "sync" with three spaces and "async" with two both take seven
  // characters.
  EXPECT_NE(line_of("ws_default_root").find("sync   name: text, customRoot?: text, create?: bool, line?: text"),
            std::string::npos);
  EXPECT_NE(line_of("config_dir").find("sync   (no arguments)"), std::string::npos);
  EXPECT_NE(line_of("gated_fetch").find("async  requestId: text, url: text"), std::string::npos);
  EXPECT_NE(line_of("gated_fetch").find("onEvent: channel"), std::string::npos);
}

// Every bad line gets a reply of its own, and the host carries on with the next. Where no id can
// be read at the top level the reply carries null, as for the array whose id 13 sits one level
// down.
TEST(HostcallTest, StdioRefusedRequestsKeepTheirId) {
  struct Case {
    const char* line;
    const char* id;  // the answer's id, as JSON
    const char* err;
  };
  const Case cases[] = {
      {R"({"id":7})", "7", R"(hostcall: request has no "cmd" text)"},
      {R"({"id":"x","cmd":5,"args":{}})", R"("x")", R"(hostcall: request has no "cmd" text)"},
      {R"({"id":8,"cmd":"open_url","args":["https://x"]})", "8", R"(hostcall: "args" is not a JSON object)"},
      {R"({"id":9,"cmd":"open_url","bytes":"%%%"})", "9", R"(hostcall: "bytes" is not a base64 text)"},
      {R"({"id":10,"cmd":"open_url","bytes":5})", "10", R"(hostcall: "bytes" is not a base64 text)"},
      // Not valid JSON: the id is read as far as the line goes, at the top
      // level only.
      {R"({"id":11,"cmd":"open_url","args":{"url":)", "11", "hostcall: request is not valid JSON"},
      {R"({"args":{"id":3},"id":"12","cmd":)", R"("12")", "hostcall: request is not valid JSON"},
      {R"({"args":{"id":3},"cmd":"x",})", "null", "hostcall: request is not valid JSON"},
      {R"([{"id":13}])", "null", R"(hostcall: request is not a JSON object {"id","cmd","args"})"},
      {"not json", "null", "hostcall: request is not valid JSON"},
  };
  std::string input;
  for (const auto& c : cases) input += std::string(c.line) + "\n";
  // printf gets the input as an argument to '%s', not as its format, so the "%%%" in one case
  // arrives unchanged.
  ShellRun r = Shell("printf '%s' " + Quote(input) + " | " + Hostcall() + " --stdio");
  ASSERT_EQ(r.status, 0);
  auto lines = Lines(r.out);
  // Replies are matched to cases by position here, since several share the id null; the counts
  // must agree before indexing.
  ASSERT_EQ(lines.size(), std::size(cases)) << r.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto msg = orva::Json::parse(lines[i]);
    // Comparing dumped text tells the string "12" from the number 12, so an id must come back with
    // its type as well as its value.
    EXPECT_EQ(msg["id"].dump(), cases[i].id) << cases[i].line;
    EXPECT_EQ(msg["err"], cases[i].err) << cases[i].line;
  }
}

}  // namespace
