// The documentation runs: every page of docs/ shows its examples as shell
// sessions (```console blocks: "$ " before each command, heredoc lines after
// it, then what the command prints), and each session is run here, in order,
// in one fresh folder per page, with the built programs first on PATH; what
// the commands print must be what the page shows. The end-to-end example
// must print what examples/expected.txt holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kDocs = std::string(TAMSEL_SOURCE_DIR) + "/docs";

// The programs that have a page each, docs/NAME.md.
const char *const kPages[] = {"tamsymbols", "tamsubset",  "tamexpr",   "tamwords",
                              "tamcascade", "tamgrammar", "tammorph",  "tammoney",
                              "tamnumerals", "tamarcs",   "tamsubst",  "autcompile",
                              "autprint",   "autop"};

struct Session {
  int line;          // the line of the page where the block starts
  std::string text;  // the block: commands and what they print
};

std::vector<Session> sessions(const std::string &page) {
  std::vector<Session> found;
  std::istringstream in(page);
  int number = 0;
  Session *open = nullptr;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (open == nullptr && line == "```console") {
      found.push_back({number, ""});
      open = &found.back();
    } else if (open != nullptr && line == "```") {
      open = nullptr;
    } else if (open != nullptr) {
      open->text += line + "\n";
    }
  }
  return found;
}

// A script that prints every command as the page shows it, then runs it
// with its standard error joined to its output.
std::string script(const std::string &session) {
  std::string out = "exec 2>&1\n";
  std::vector<std::string> lines;
  std::istringstream in(session);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (size_t i = 0; i < lines.size();) {
    if (lines[i].compare(0, 2, "$ ") != 0) {
      ++i;  // output, compared afterwards
      continue;
    }
    std::string command = lines[i].substr(2) + "\n";
    std::string shown = lines[i] + "\n";
    // A heredoc runs to its terminator.
    size_t here = lines[i].find("<<'");
    ++i;
    if (here != std::string::npos) {
      size_t end = lines[i - 1].find('\'', here + 3);
      const std::string terminator = lines[i - 1].substr(here + 3, end - here - 3);
      for (; i < lines.size(); ++i) {
        command += lines[i] + "\n";
        shown += lines[i] + "\n";
        if (lines[i] == terminator) {
          ++i;
          break;
        }
      }
    }
    out += "cat <<'TAMSEL_SHOWN_COMMAND'\n" + shown + "TAMSEL_SHOWN_COMMAND\n" + command;
  }
  return out;
}

// Runs the sessions of a page in a fresh folder; fails for each session
// whose transcript differs from the page. A page read from the top folder of
// the sources finds examples/ beside the folder its session works in.
void run_page(const std::string &name, bool beside_examples = false) {
  std::ifstream file(kDocs + "/" + name);
  ASSERT_TRUE(file) << name;
  std::stringstream page;
  page << file.rdbuf();
  TempDir dir;
  if (beside_examples) {
    ASSERT_EQ(symlink((std::string(TAMSEL_SOURCE_DIR) + "/examples").c_str(),
                      dir.file("examples").c_str()),
              0);
  }
  const std::string bin = program_path("");
  const char *path = getenv("PATH");
  RunOptions options;
  options.cwd = dir.path();
  options.env = {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"), "TMPDIR=" + dir.path(),
                 "TAMFRAGDIR", "LC_ALL=C"};
  for (const Session &s : sessions(page.str())) {
    write_file(dir.file(".session.sh"), script(s.text));
    RunResult r = run_program("/bin/sh", {".session.sh"}, options);
    EXPECT_EQ(r.out, s.text) << name << ":" << s.line << ": the session shows otherwise";
  }
}

TEST(Docs, EveryProgramHasAPageThatTheReadmeLinks) {
  std::ifstream readme(std::string(TAMSEL_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  for (const char *program : kPages) {
    EXPECT_TRUE(file_exists(kDocs + "/" + program + ".md")) << program;
    EXPECT_NE(text.str().find(std::string("(docs/") + program + ".md)"), std::string::npos)
        << program;
  }
}

// Every user's page; the maintainer's map (ARCHITECTURE.md) runs nothing.
TEST(Docs, EveryPageHasARunningExample) {
  for (const std::string &name : list_dir(kDocs)) {
    if (name.size() < 4 || name.substr(name.size() - 3) != ".md") continue;
    if (name == "ARCHITECTURE.md") continue;
    SCOPED_TRACE(name);
    std::ifstream file(kDocs + "/" + name);
    std::stringstream page;
    page << file.rdbuf();
    EXPECT_FALSE(sessions(page.str()).empty());
  }
}

class DocsPage : public testing::TestWithParam<std::string> {};

TEST_P(DocsPage, SessionsPrintWhatThePageShows) { run_page(GetParam() + ".md"); }

INSTANTIATE_TEST_SUITE_P(Pages, DocsPage, testing::ValuesIn(std::vector<std::string>(
                                              std::begin(kPages), std::end(kPages))),
                         [](const testing::TestParamInfo<std::string> &info) {
                           return info.param;
                         });

TEST(Docs, IndexSessionsPrintWhatThePageShows) { run_page("README.md"); }

TEST(Docs, TheTopReadmeSessionsPrintWhatItShows) { run_page("../README.md", true); }

TEST(Docs, TheEndToEndExamplePrintsWhatItShows) {
  TempDir dir;
  RunOptions options;
  options.env = {"TMPDIR=" + dir.path()};
  RunResult r = run_program(
      "/bin/sh", {std::string(TAMSEL_SOURCE_DIR) + "/examples/run.sh", program_path("")},
      options);
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream expected(std::string(TAMSEL_SOURCE_DIR) + "/examples/expected.txt");
  std::stringstream text;
  text << expected.rdbuf();
  EXPECT_EQ(r.out + r.err, text.str());
}

}  // namespace
