// The installation: cmake --install of this build into a fresh prefix gives
// programs that run from the prefix's bin/ with no environment set (the
// number fragments and autcompile found through the prefix), and libraries
// and headers that a program of the user's own compiles and links against.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/aut_lang.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

const char *const kPrograms[] = {"tamgrammar", "tammorph", "tammoney",  "tamnumerals", "tamwords",
                                 "tamcascade", "tamarcs",  "tamsubst",  "tamexpr",     "tamsubset",
                                 "tamsymbols", "autcompile", "autprint", "autop"};

bool executable(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// A user's program: a label file and an expression to the states of the
// minimal machine, through the installed toolkit library.
const char kUserProgram[] =
    "#include <cstdio>\n"
    "#include \"toolkit/toolkit.h\"\n"
    "int main(int, char **argv) {\n"
    "  TAMBuildLabelSet(argv[1], nullptr, &tam_label_set, \"t\");\n"
    "  Aut *a = TAMCompileRegex(\"(a b)* a\", tam_label_set);\n"
    "  printf(\"%d states\\n\", AUTStateCount(a));\n"
    "  aut_release(a);\n"
    "  TAMDestroyLabelSet(tam_label_set);\n"
    "  return 0;\n"
    "}\n";

TEST(Install, ProgramsRunFromAFreshPrefixWithNoEnvironment) {
  TempDir dir;
  const std::string prefix = dir.file("prefix");
  RunResult install =
      run_program(TAMSEL_CMAKE_COMMAND, {"--install", TAMSEL_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  for (const char *program : kPrograms)
    EXPECT_TRUE(executable(prefix + "/bin/" + program)) << program;
  for (const char *file :
       {"lib/libtamsel_automaton.a", "lib/libtamsel_toolkit.a", "lib/libtamsel_rewrite.a",
        "lib/libtamsel_allocator.a", "include/tamsel-3/automaton/automaton.h",
        "include/tamsel-3/automaton/dst/hooks.h", "include/tamsel-3/toolkit/toolkit.h",
        "include/tamsel-3/rewrite/rewrite.h", "include/tamsel-3/allocator/interface.h",
        "lib/tamsel-3/Fragments/NBGmcFlip.asc", "lib/tamsel-3/Fragments/NBPowerInterp.asc",
        "lib/tamsel-3/Fragments/NBFactors.asc"})
    EXPECT_TRUE(file_exists(prefix + "/" + file)) << file;

  // The installed programs alone: neither the build's bin/ on PATH nor
  // TAMFRAGDIR; only a temporary folder of the test's own.
  mkdir(dir.file("work").c_str(), 0700);
  mkdir(dir.file("tmp").c_str(), 0700);
  RunOptions options;
  options.cwd = dir.file("work");
  options.env = {"PATH=/usr/bin:/bin", "TAMFRAGDIR", "TMPDIR=" + dir.file("tmp")};
  auto run = [&](const std::string &program, const std::vector<std::string> &args) {
    RunResult r = run_program(prefix + "/bin/" + program, args, options);
    EXPECT_EQ(r.status, 0) << program << ": " << r.err;
    return r;
  };
  write_file(dir.file("work/t.sym"), "digits 0 1 2 3 4 5 6 7 8 9\nwords one two twenty\n");
  run("tamsymbols", {"-L", "t"});
  run("tamexpr", {"-l", "t.lab", "-S", "t.scl", "-F", "g.aut", "-s",
                  "([twenty][2*][10^1]([one][1*][10^0]|[two][2*][10^0])?)|[one][1*][10^0]"});
  run("tamnumerals", {"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"});
  std::map<std::string, int> number;
  std::istringstream lab(read_file(dir.file("work/t.lab")));
  std::string name;
  for (int n; lab >> name >> n;) number[name] = n;
  AutRef n(AUTLoad(dir.file("work/n.aut").c_str()));
  EXPECT_EQ(aut_outputs(n.get(), {number["2"], number["1"]}),
            (std::map<Labels, float>{{{number["twenty"], number["one"]}, 0.0f}}));
  RunResult text = run("autprint", {"-i", "t.lab", "n.aut"});
  EXPECT_EQ(text.out.substr(0, 40), "# transducer: compile with autcompile -t");
  // What the number reader makes of a string, as the README shows it.
  run("tamexpr", {"-l", "t.lab", "-x", "-s", "21", "-F", "in.aut"});
  run("autop", {"compose", "-F", "out.aut", "in.aut", "n.aut"});
  EXPECT_EQ(run("autprint", {"-n", "1", "-i", "t.lab", "out.aut"}).out, "21\t[twenty][one]\t0\n");
  EXPECT_EQ(list_dir(dir.file("tmp")), std::vector<std::string>{});

  // A program of the user's own against the installed headers and libraries.
  write_file(dir.file("work/user.cc"), kUserProgram);
  std::vector<std::string> compile = {"-std=c++20", "-I", prefix + "/include/tamsel-3",
                                      "user.cc", "-o", "user", "-L", prefix + "/lib",
                                      "-ltamsel_rewrite", "-ltamsel_toolkit", "-ltamsel_automaton"};
  if (*TAMSEL_USER_FLAG) compile.push_back(TAMSEL_USER_FLAG);  // the build's sanitizers
  RunResult cc = run_program(TAMSEL_CXX_COMPILER, compile, options);
  ASSERT_EQ(cc.status, 0) << cc.err;
  write_file(dir.file("work/ab.lab"), "<epsilon>\t0\na\t1\nb\t2\n");
  RunResult user = run_program(dir.file("work/user"), {"ab.lab"}, options);
  EXPECT_EQ(user.status, 0) << user.err;
  EXPECT_EQ(user.out, "2 states\n");
}

}  // namespace
