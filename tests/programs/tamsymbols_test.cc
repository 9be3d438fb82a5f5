// tamsymbols end to end: symbol files to label files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kFixtures = std::string(TAMSEL_SOURCE_DIR) + "/tests/fixtures/tamsymbols/";

const std::string kUsage =
    "tamsymbols:  [-L use tamsel special symbols] [-v (debug)] [-[h?] (print this summary)] "
    "labels\n";

// Runs tamsymbols in dir on NAME.sym holding sym.
RunResult symbols(const TempDir &dir, const std::string &sym, std::vector<std::string> args,
                  RunOptions options = {}) {
  write_file(dir.file("t.sym"), sym);
  options.cwd = dir.path();
  return run_program("tamsymbols", args, options);
}

TEST(Tamsymbols, ClassesAndTagsAreNumberedAndSorted) {
  TempDir dir;
  RunResult r = symbols(dir, "Letter a b\nCategory: case nom acc\n", {"t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir.file("t.lab")),
            "<epsilon>\t0\na\t1\nb\t2\n_case\t3\n_nom\t4\n_acc\t5\n");
  EXPECT_EQ(read_file(dir.file("t.scl")),
            "<sigma>\t1\nLetter\t1\n<sigma>\t2\nLetter\t2\n<category>\t3\n<sigma>\t3\n"
            "<sigma>\t4\n_case\t4\n<sigma>\t5\n_case\t5\n");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"t.lab", "t.scl", "t.sym"}));
}

TEST(Tamsymbols, SpecialSymbolsOnAnEmptyFile) {
  TempDir dir;
  RunResult r = symbols(dir, "", {"-L", "t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("t.lab")), read_file(kFixtures + "specials.lab"));
  EXPECT_EQ(read_file(dir.file("t.scl")), read_file(kFixtures + "specials.scl"));
}

TEST(Tamsymbols, SpecialsFollowTheFileAndRedefinitionsAreRefused) {
  TempDir dir;
  // "$$" is a symbol of the file and "<xml>" a class: both specials keep
  // the file's meaning, but still use up their numbers (3 and 12), which
  // their classes receive.
  RunResult r = symbols(dir, "C $$\n<xml> a\n", {"-v", "-L", "t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "WARNING: You have already defined $$.  I will not redefine this tamsel special "
            "symbol (input line 0)\n"
            "WARNING: You have already defined <xml> as TAMSuperClassLabel.  I will not "
            "redefine this tamsel special symbol (input line 0)\n");
  std::string lab = read_file(dir.file("t.lab"));
  std::string scl = read_file(dir.file("t.scl"));
  const std::string head = "<epsilon>\t0\n$$\t1\na\t2\n++\t4\n";
  EXPECT_EQ(lab.substr(0, head.size()), head);
  EXPECT_EQ(lab.find("\t3\n"), std::string::npos);
  EXPECT_NE(scl.find("<boundary>\t3\n<sigma>\t3\n"), std::string::npos);
  EXPECT_NE(scl.find("<xml>\t2\n"), std::string::npos);
  EXPECT_NE(scl.find("<sigma>\t12\n"), std::string::npos);
  EXPECT_EQ(lab.find("<xml>"), std::string::npos);
  EXPECT_NE(lab.find("</xml>\t13\n"), std::string::npos);
}

TEST(Tamsymbols, ClassLinesShareAndIncludeNames) {
  TempDir dir;
  RunResult r = symbols(dir,
                        "V a e\n"
                        "\n"
                        "Cons b c\n"
                        "Front a b\n"        // both already named: no new numbers
                        "All V Cons d\n"     // earlier classes lend their members
                        "Lonely\n"           // a class name alone defines nothing
                        "Self x Self\n",     // a class naming itself gets its own numbers again
                        {"t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("t.lab")),
            "<epsilon>\t0\na\t1\ne\t2\nb\t3\nc\t4\nd\t5\nx\t6\n");
  EXPECT_EQ(read_file(dir.file("t.scl")),
            "<sigma>\t1\nAll\t1\nFront\t1\nV\t1\n"
            "<sigma>\t2\nAll\t2\nV\t2\n"
            "<sigma>\t3\nAll\t3\nCons\t3\nFront\t3\n"
            "<sigma>\t4\nAll\t4\nCons\t4\n"
            "<sigma>\t5\nAll\t5\n"
            "<sigma>\t6\nSelf\t6\n");
}

// A class's members are a set: a class (or a tag) that names itself, line
// after line, keeps each number once instead of doubling its members at
// every line (40 lines would ask for 2^80 numbers). The files are those the
// sort of repeated lines would leave; a tag keeps its own number as a
// member once.
TEST(Tamsymbols, AClassKeepsEachMemberOnce) {
  struct Case {
    std::string line;  // repeated 40 times
    std::string first, lab, scl_per_number;  // scl_per_number: "%" stands for the number
    int numbers;
  } cases[] = {
      {"x x x", "x a\n", "<epsilon>\t0\na\t1\n", "<sigma>\t%\nx\t%\n", 1},
      {"Category: c c", "", "<epsilon>\t0\n_c\t1\n", "<category>\t%\n<sigma>\t%\n_c\t%\n", 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    std::string sym = c.first;
    for (int i = 0; i < 40; ++i) sym += c.line + "\n";
    RunOptions options;
    // Without the set the run would outgrow any memory: let it fail soon.
    if (!kSanitized) options.memory_limit = 512L << 20;
    RunResult r = symbols(dir, sym, {"t"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("t.lab")), c.lab);
    std::string scl;
    for (int k = 1; k <= c.numbers; ++k) {
      std::string lines = c.scl_per_number;
      for (size_t at; (at = lines.find('%')) != std::string::npos;)
        lines.replace(at, 1, std::to_string(k));
      scl += lines;
    }
    EXPECT_EQ(read_file(dir.file("t.scl")), scl);
  }
}

// A NUL byte in a line is no separator: the line is reported and skipped,
// as the other readers do, not split into symbols.
TEST(Tamsymbols, LinesWithANulByteAreReportedAndSkipped) {
  using namespace std::string_literals;
  TempDir dir;
  RunResult r = symbols(dir, "letters ab\0cd ef\nmore g\n\0\n"s, {"t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "NUL byte in line (input line 1)\nNUL byte in line (input line 3)\n");
  EXPECT_EQ(read_file(dir.file("t.lab")), "<epsilon>\t0\ng\t1\n");
  EXPECT_EQ(read_file(dir.file("t.scl")), "<sigma>\t1\nmore\t1\n");
}

TEST(Tamsymbols, TagValuesAreDistinctFromSymbols) {
  TempDir dir;
  // "nom" the symbol and "_nom" the value are different names; a second
  // category naming an existing value takes its number.
  RunResult r = symbols(dir, "L nom\nCategory: case nom\nCategory: other nom\n", {"t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("t.lab")),
            "<epsilon>\t0\nnom\t1\n_case\t2\n_nom\t3\n_other\t4\n");
  EXPECT_EQ(read_file(dir.file("t.scl")),
            "<sigma>\t1\nL\t1\n<category>\t2\n<sigma>\t2\n<sigma>\t3\n_case\t3\n_other\t3\n"
            "<category>\t4\n<sigma>\t4\n");
}

TEST(Tamsymbols, WarningsNameTheirLines) {
  TempDir dir;
  std::string long_name(100, 'q');
  RunResult r = symbols(dir,
                        "a x\n"
                        "Category pos\n"           // missing colon: read as a class line
                        "x y\n"                    // x is a symbol, not a class
                        "Category:\n"              // no category name
                        "L " + long_name + " z\n"  // a 100-byte name is refused
                        "Category: c " + std::string(99, 'v') + "\n",
                        {"t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Do you mean \"Category:\"? (input line 2)\n"
            "Label x was previously assigned type TAMBasicLabel, cannot reassign to type "
            "TAMSuperClassLabel [function: TAMAddString2Int()]: (input line 3)\n"
            "Missing category name after \"Category:\" (input line 4)\n"
            "Name longer than 99 characters: " + std::string(40, 'q') + "... (input line 5)\n"
            "Name longer than 98 characters: " + std::string(40, 'v') + "... (input line 6)\n");
  EXPECT_EQ(read_file(dir.file("t.lab")),
            "<epsilon>\t0\nx\t1\npos\t2\ny\t3\nz\t4\n_c\t5\n");
  EXPECT_EQ(read_file(dir.file("t.scl")),
            "<sigma>\t1\na\t1\n<sigma>\t2\nCategory\t2\n<sigma>\t3\n<sigma>\t4\nL\t4\n"
            "<category>\t5\n<sigma>\t5\n");
}

TEST(Tamsymbols, LongLinesAreReadWhole) {
  TempDir dir;
  std::string line = "Big";
  for (int i = 0; i < 600; ++i) line += " s" + std::to_string(i);
  ASSERT_GT(line.size(), 2048u);
  RunResult r = symbols(dir, line + "\n", {"t"});
  EXPECT_EQ(r.status, 0);
  std::string lab = read_file(dir.file("t.lab"));
  EXPECT_NE(lab.find("\ns599\t600\n"), std::string::npos);
  // Every member went to the one class: no piece of the line became a class.
  std::string scl = read_file(dir.file("t.scl"));
  for (size_t at = 0; at < scl.size(); at = scl.find('\n', at) + 1)
    ASSERT_TRUE(scl.compare(at, 7, "<sigma>") == 0 || scl.compare(at, 4, "Big\t") == 0) << at;
}

TEST(Tamsymbols, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {{}, ""},
      {{"a", "b"}, ""},
      {{"-h", "t"}, "tamsymbols: invalid option -- 'h'\n"},
      {{"-?"}, "tamsymbols: invalid option -- '?'\n"},
      {{"-x", "t"}, "tamsymbols: invalid option -- 'x'\n"},
      {{"t", "-L"}, ""},  // options stop at the first operand
  };
  for (const auto &c : cases) {
    TempDir dir;
    RunResult r = symbols(dir, "L a\n", c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.complaint + kUsage);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"t.sym"});
  }
}

TEST(Tamsymbols, MissingSymbolFile) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  RunResult r = run_program("tamsymbols", {"none"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Can't open none.sym  (input line 0)\nExiting.\n");
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

// A replaced file keeps its permissions; a new one gets those of a new file.
TEST(Tamsymbols, ReplacesOldFilesKeepingTheirPermissions) {
  TempDir dir;
  write_file(dir.file("t.lab"), "old\t1\n");
  chmod(dir.file("t.lab").c_str(), 0604);
  RunOptions options;
  options.umask_value = 027;
  RunResult r = symbols(dir, "L a\n", {"t"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir.file("t.lab")), "<epsilon>\t0\na\t1\n");
  struct stat st;
  ASSERT_EQ(stat(dir.file("t.lab").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  ASSERT_EQ(stat(dir.file("t.scl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A symbolic link named as an output stays a link: the file it leads to,
// relative to the link's own folder, gets the new contents and keeps its
// permissions; a link to nothing yet makes its target.
TEST(Tamsymbols, LinkedOutputsAreWrittenThroughTheLink) {
  TempDir dir;
  mkdir(dir.file("real").c_str(), 0700);
  mkdir(dir.file("links").c_str(), 0700);
  write_file(dir.file("real/t.lab"), "old\t1\n");
  chmod(dir.file("real/t.lab").c_str(), 0640);
  ASSERT_EQ(symlink("../real/t.lab", dir.file("links/t.lab").c_str()), 0);
  ASSERT_EQ(symlink("../real/t.scl", dir.file("links/t.scl").c_str()), 0);
  write_file(dir.file("links/t.sym"), "L a\n");
  RunOptions options;
  options.cwd = dir.path();
  RunResult r = run_program("tamsymbols", {"links/t"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  struct stat st;
  for (const char *link : {"links/t.lab", "links/t.scl"}) {
    ASSERT_EQ(lstat(dir.file(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_EQ(read_file(dir.file("real/t.lab")), "<epsilon>\t0\na\t1\n");
  EXPECT_EQ(read_file(dir.file("real/t.scl")), "<sigma>\t1\nL\t1\n");
  ASSERT_EQ(stat(dir.file("real/t.lab").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(list_dir(dir.file("links")), (std::vector<std::string>{"t.lab", "t.scl", "t.sym"}));
  EXPECT_EQ(list_dir(dir.file("real")), (std::vector<std::string>{"t.lab", "t.scl"}));
}

// A symbol file that cannot be read is no empty symbol file: the run stops
// and the old label files stay.
TEST(Tamsymbols, UnreadableSymbolFileReplacesNothing) {
  TempDir dir;
  mkdir(dir.file("x.sym").c_str(), 0700);
  write_file(dir.file("x.lab"), "old lab\n");
  write_file(dir.file("x.scl"), "old scl\n");
  RunOptions options;
  options.cwd = dir.path();
  RunResult r = run_program("tamsymbols", {"x"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Can't read x.sym  (input line 0)\nExiting.\n");
  EXPECT_EQ(read_file(dir.file("x.lab")), "old lab\n");
  EXPECT_EQ(read_file(dir.file("x.scl")), "old scl\n");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"x.lab", "x.scl", "x.sym"}));
}

// A line that outgrows the memory is no end of the input.
TEST(Tamsymbols, LineBeyondTheMemoryStopsTheRun) {
  if (kSanitized) GTEST_SKIP() << "a memory limit stops a sanitized program at its start";
  TempDir dir;
  ASSERT_EQ(symlink("/dev/zero", dir.file("z.sym").c_str()), 0);
  RunOptions options;
  options.cwd = dir.path();
  options.memory_limit = 64L << 20;
  // The allocator's own debug method would stop at the failed request with
  // its diagnostic: run with the default method.
  options.env = {"RGNMETHOD", "RGNDEBUG"};
  RunResult r = run_program("tamsymbols", {"z"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: memory allocation failed.\n");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"z.sym"});
}

TEST(Tamsymbols, DevicesAreWrittenInPlace) {
  TempDir dir;
  ASSERT_EQ(symlink("/dev/null", dir.file("t.lab").c_str()), 0);
  RunResult r = symbols(dir, "L a\n", {"t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  struct stat st;
  ASSERT_EQ(lstat(dir.file("t.lab").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link still stands
  EXPECT_EQ(read_file(dir.file("t.scl")), "<sigma>\t1\nL\t1\n");
}

TEST(Tamsymbols, FailedWritesLeaveTheOldFilesAlone) {
  TempDir dir;
  write_file(dir.file("t.lab"), "old lab\n");
  write_file(dir.file("t.scl"), "old scl\n");
  // The label file outgrows the file size limit.
  RunOptions options;
  options.file_size_limit = 100;
  RunResult r = symbols(dir, "", {"-L", "t"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Can't write t.lab: File too large  (input line 0)\nExiting.\n");
  EXPECT_EQ(read_file(dir.file("t.lab")), "old lab\n");
  EXPECT_EQ(read_file(dir.file("t.scl")), "old scl\n");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"t.lab", "t.scl", "t.sym"}));

  // NAME.scl cannot be made (a folder stands there): nothing is written.
  TempDir dir2;
  mkdir(dir2.file("t.scl").c_str(), 0700);
  r = symbols(dir2, "L a\n", {"t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Can't open t.scl: Is a directory  (input line 0)\nExiting.\n");
  EXPECT_EQ(list_dir(dir2.path()), (std::vector<std::string>{"t.scl", "t.sym"}));
}

}  // namespace
