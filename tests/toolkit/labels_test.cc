// Label sets and label files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "toolkit/toolkit.h"

namespace {

using testing::ExitedWithCode;

// An absent name gives an empty vector, so the tests compare absent names and label lists the same
// way.
std::vector<int> entry_labels(TamLabelSet *set, const char *name) {
  TamLabelEntry *e = TAMFindName(name, set);
  if (!e) return {};
  return std::vector<int>(e->labels, e->labels + e->count);
}

// The set's list of basic label numbers, which the tests expect in ascending order and without
// label 0.
std::vector<int> label_list(TamLabelSet *set) {
  return std::vector<int>(set->labels, set->labels + set->count);
}

// Builds a set from the given file texts (superclass text null for none),
// capturing standard error into *err.
TamLabelSet *build(const TempDir &dir, const std::string &lab, const char *scl,
                   std::string *err = nullptr) {
  // The label file is always t.lab and the set is always named "t"; a superclass path is passed
  // only when superclass text is given.
  write_file(dir.file("t.lab"), lab);
  std::string scl_path;
  if (scl) {
    scl_path = dir.file("t.scl");
    write_file(scl_path, scl);
  }
  TamLabelSet *set = nullptr;
  // Standard error is captured even when the caller does not want it, so that expected warnings
  // stay out of the test log.
  testing::internal::CaptureStderr();
  TAMBuildLabelSet(dir.file("t.lab").c_str(), scl ? scl_path.c_str() : nullptr, &set, "t");
  std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  return set;
}

TEST(LabelSet, BasicFileMapsNamesAndNumbersBothWays) {
  TempDir dir;
  std::string err;
  // Tab or space separators, a blank line, words after the number and lines out of numeric order
  // must all be accepted without a warning.
  TamLabelSet *set = build(dir, "<epsilon>\t0\nc 3\na 1\n\nb\t2 trailing words\n", nullptr, &err);
  EXPECT_EQ(err, "");
  EXPECT_STREQ(set->name, "t");
  EXPECT_EQ(entry_labels(set, "a"), std::vector<int>{1});
  EXPECT_EQ(entry_labels(set, "b"), std::vector<int>{2});
  EXPECT_EQ(TAMFindName("a", set)->kind, TAMBasicLabel);
  EXPECT_STREQ(TAMFindLabel(3, set)->name, "c");
  EXPECT_STREQ(TAMFindLabel(0, set)->name, "<epsilon>");
  EXPECT_EQ(TAMFindLabel(4, set), nullptr);
  EXPECT_EQ(TAMFindName("A", set), nullptr);  // case-sensitive
  // Label 0 is named but stays out of the list; the list is ascending.
  EXPECT_EQ(label_list(set), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(set->count, 3);
  EXPECT_EQ(set->max, 3);
  // 200 is the list's first allocation; the growth test expects it to rise in steps of 200.
  EXPECT_EQ(set->capacity, 200);
  TAMDestroyLabelSet(set);
}

TEST(LabelSet, SecondNameForANumberKeepsTheFirstWithAWarning) {
  TempDir dir;
  std::string err;
  // Lookup by number keeps the first name, yet the second name still gets its own entry for the
  // number.
  TamLabelSet *set = build(dir, "a 1\nb 1\n", nullptr, &err);
  EXPECT_EQ(err,
            "label 1 is already assigned to a: not reassigning to b "
            "[function: TAMAddInt2String()]: (input line 2)\n");
  EXPECT_EQ(entry_labels(set, "a"), std::vector<int>{1});
  EXPECT_EQ(entry_labels(set, "b"), std::vector<int>{1});
  EXPECT_STREQ(TAMFindLabel(1, set)->name, "a");
  EXPECT_EQ(label_list(set), std::vector<int>{1});
  TAMDestroyLabelSet(set);
}

TEST(LabelSet, AlternateEncodingsWithDebugProgress) {
  TempDir dir;
  std::string err;
  // tam_debug is global and is reset right after the build, so later tests print no progress text.
  tam_debug = 1;
  // The same name with a second number becomes an alternate encoding, kept after the first: {1,
  // 7}.
  TamLabelSet *set = build(dir, "a 1\na 7\n", "C 1\nC 7\n", &err);
  tam_debug = 0;
  const std::string lab = dir.file("t.lab"), scl = dir.file("t.scl");
  EXPECT_EQ(err, "Building label set t.\nLoading labels from " + lab +
                     "...Adding 7 as alternate encoding for a [function: TAMAddString2Int()]: "
                     "(input line 2)\ndone.\nLoading superclass definitions from " + scl +
                     "...Adding 7 as alternate encoding for C [function: TAMAddString2Int()]: "
                     "(input line 2)\ndone.\n");
  EXPECT_EQ(entry_labels(set, "a"), (std::vector<int>{1, 7}));
  EXPECT_EQ(entry_labels(set, "C"), (std::vector<int>{1, 7}));
  EXPECT_EQ(TAMFindName("C", set)->kind, TAMSuperClassLabel);
  EXPECT_EQ(label_list(set), (std::vector<int>{1, 7}));
  TAMDestroyLabelSet(set);
}

TEST(LabelSet, SuperclassKindClashIsRefusedExceptForUnderscoreNames) {
  TempDir dir;
  std::string err;
  // "a" is a basic label, so naming it as a superclass is refused; "_case" may be both and merges
  // to {2, 3}; "V" is a plain superclass with two members.
  TamLabelSet *set = build(dir, "a 1\n_case 2\nb 3\n", "a 3\n_case 3\nV 1\nV 3\n", &err);
  EXPECT_EQ(err,
            "Label a was previously assigned type TAMBasicLabel, cannot reassign to type "
            "TAMSuperClassLabel [function: TAMAddString2Int()]: (input line 1)\n");
  EXPECT_EQ(entry_labels(set, "a"), std::vector<int>{1});
  EXPECT_EQ(entry_labels(set, "_case"), (std::vector<int>{2, 3}));
  EXPECT_EQ(entry_labels(set, "V"), (std::vector<int>{1, 3}));
  // Superclass entries change neither the list nor max nor the number table.
  EXPECT_EQ(label_list(set), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(set->max, 3);
  EXPECT_EQ(TAMFindLabel(1, set)->name, std::string("a"));
  TAMDestroyLabelSet(set);
}

TEST(LabelSet, UnreadableLinesAreSkippedAndOutOfRangeNumbersWarned) {
  TempDir dir;
  std::string err;
  // Only numbers out of the int range warn; a line with one word or a non-numeric second word is
  // dropped silently, and "+4", "-0" and "6abc" are read as 4, 0 and 6.
  TamLabelSet *set = build(dir,
                           "alone\n"
                           "\n"
                           "5 x\n"                // second word not a number: silent
                           "neg -3\n"             // negative
                           "big 2147483648\n"     // above the largest int
                           "huge 99999999999999999999\n"
                           "top 2147483647\n"
                           "plus +4\n"
                           "zero -0\n"
                           "# 5\n"                // no comment syntax: names "#"
                           "glued 6abc\n",        // what follows the number is ignored
                           nullptr, &err);
  EXPECT_EQ(err,
            "Bad label number \"-3\" for neg: line skipped (input line 4)\n"
            "Bad label number \"2147483648\" for big: line skipped (input line 5)\n"
            "Bad label number \"99999999999999999999\" for huge: line skipped (input line 6)\n");
  EXPECT_EQ(TAMFindName("alone", set), nullptr);
  EXPECT_EQ(TAMFindName("5", set), nullptr);
  EXPECT_EQ(TAMFindName("neg", set), nullptr);
  EXPECT_EQ(TAMFindName("big", set), nullptr);
  EXPECT_EQ(entry_labels(set, "top"), std::vector<int>{2147483647});
  EXPECT_EQ(entry_labels(set, "plus"), std::vector<int>{4});
  EXPECT_EQ(entry_labels(set, "zero"), std::vector<int>{0});
  EXPECT_EQ(entry_labels(set, "#"), std::vector<int>{5});
  EXPECT_EQ(entry_labels(set, "glued"), std::vector<int>{6});
  EXPECT_EQ(label_list(set), (std::vector<int>{4, 5, 6, 2147483647}));
  // max follows the largest number read, here INT_MAX.
  EXPECT_EQ(set->max, 2147483647);
  TAMDestroyLabelSet(set);
}

TEST(LabelSet, LongLinesAreReadInChunksOf399Characters) {
  TempDir dir;
  std::string err;
  // A 399-character chunk, then the rest of the line " z 9" as line 2, then
  // the next line as line 3.
  std::string first = "x 1" + std::string(396, ' ');
  TamLabelSet *set = build(dir, first + "z 9\ny 2\nb 1\n", nullptr, &err);
  EXPECT_EQ(entry_labels(set, "x"), std::vector<int>{1});
  EXPECT_EQ(entry_labels(set, "z"), std::vector<int>{9});
  EXPECT_EQ(err,
            "label 1 is already assigned to x: not reassigning to b "
            "[function: TAMAddInt2String()]: (input line 4)\n");
  TAMDestroyLabelSet(set);
}

// A line that holds a NUL byte is reported and skipped in both files, as
// the other readers do: cut at the NUL it would name a symbol it does not
// write ("ab" for "ab\0cd 1") or lose the entry without a word. A NUL in the
// second chunk of a long line costs that chunk alone.
TEST(LabelSet, LinesWithANulByteAreReportedAndSkipped) {
  using namespace std::string_literals;
  TempDir dir;
  const std::string chunk = "long 7" + std::string(393, ' ');
  write_file(dir.file("t.lab"), "a 1\nab\0cd\t2\nb 3\0\n\0\n"s + chunk + "q\0 8\nc 4\n"s);
  write_file(dir.file("t.scl"), "C 1\nC\0 3\nD 4\n"s);
  TamLabelSet *set = nullptr;
  testing::internal::CaptureStderr();
  TAMBuildLabelSet(dir.file("t.lab").c_str(), dir.file("t.scl").c_str(), &set, "t");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "NUL byte in line (input line 2)\nNUL byte in line (input line 3)\n"
            "NUL byte in line (input line 4)\nNUL byte in line (input line 6)\n"
            "NUL byte in line (input line 2)\n");
  EXPECT_EQ(TAMFindName("ab", set), nullptr);
  EXPECT_EQ(TAMFindName("b", set), nullptr);
  EXPECT_EQ(TAMFindName("q", set), nullptr);
  EXPECT_EQ(entry_labels(set, "long"), std::vector<int>{7});
  EXPECT_EQ(entry_labels(set, "c"), std::vector<int>{4});
  EXPECT_EQ(label_list(set), (std::vector<int>{1, 4, 7}));
  EXPECT_EQ(entry_labels(set, "C"), std::vector<int>{1});
  EXPECT_EQ(entry_labels(set, "D"), std::vector<int>{4});
  TAMDestroyLabelSet(set);
}

TEST(LabelSet, ListCapacityGrowsBy200AndStaysSorted) {
  TempDir dir;
  std::string text;
  // Numbers are added from 450 down to 1, so each one goes before all the others; 450 entries need
  // three blocks of 200, hence capacity 600.
  for (int i = 450; i >= 1; --i) text += "s" + std::to_string(i) + " " + std::to_string(i) + "\n";
  TamLabelSet *set = build(dir, text, nullptr);
  EXPECT_EQ(set->count, 450);
  EXPECT_EQ(set->capacity, 600);
  std::vector<int> list = label_list(set);
  for (int i = 0; i < 450; ++i) ASSERT_EQ(list[i], i + 1);
  TAMDestroyLabelSet(set);
}

TEST(LabelSet, ManyMembersOfOneClass) {
  TamLabelSet *set = nullptr;
  TAMCreateLabelSet(&set, "s");
  for (int i = 1; i <= 1000; ++i) TAMAddString2Int("<sigma>", i, set, 0, TAMSuperClassLabel);
  std::vector<int> got = entry_labels(set, "<sigma>");
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i + 1);
  TAMDestroyLabelSet(set);
}

TEST(LabelSet, DestroyReleasesTheCachedMachine) {
  TamLabelSet *set = nullptr;
  TAMCreateLabelSet(&set, "s");
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  // The set holds its own reference from aut_retain; after the set is destroyed only the test's
  // reference is left, and the test releases it.
  set->any_string = aut_retain(a);
  TAMDestroyLabelSet(set);
  EXPECT_EQ(a->refcount, 1);
  aut_release(a);
  TAMDestroyLabelSet(nullptr);  // ignored
}

TEST(LabelSet, MissingFilesEndTheProgram) {
  TempDir dir;
  write_file(dir.file("t.lab"), "a 1\n");
  const std::string missing = dir.file("none.scl");
  TamLabelSet *set = nullptr;
  // The missing file fails first as the label file and then as the superclass file, each time with
  // status 1 and the same message.
  EXPECT_EXIT(TAMBuildLabelSet(missing.c_str(), nullptr, &set, "x"), ExitedWithCode(1),
              testing::Eq("Can't open " + missing + "  (input line 0)\nExiting.\n"));
  EXPECT_EXIT(TAMBuildLabelSet(dir.file("t.lab").c_str(), missing.c_str(), &set, "x"),
              ExitedWithCode(1),
              testing::Eq("Can't open " + missing + "  (input line 0)\nExiting.\n"));
}

// A file that opens but cannot be read (a folder) is no empty label file.
TEST(LabelSet, UnreadableFilesEndTheProgram) {
  TempDir dir;
  write_file(dir.file("t.lab"), "a 1\n");
  // A folder opens as a file but cannot be read, which must not pass for an empty label file.
  const std::string folder = dir.path();
  TamLabelSet *set = nullptr;
  EXPECT_EXIT(TAMBuildLabelSet(folder.c_str(), nullptr, &set, "x"), ExitedWithCode(1),
              testing::Eq("Can't read " + folder + "  (input line 0)\nExiting.\n"));
  EXPECT_EXIT(TAMBuildLabelSet(dir.file("t.lab").c_str(), folder.c_str(), &set, "x"),
              ExitedWithCode(1),
              testing::Eq("Can't read " + folder + "  (input line 0)\nExiting.\n"));
}

// Names and words quoted in warnings are cut after 40 characters.
TEST(LabelSet, WarningsCutLongNames) {
  TempDir dir;
  std::string err;
  const std::string a(300, 'a'), b(300, 'b');
  // The third line's number is "99" followed by 200 nines, far out of range; both that number and
  // the name are cut to 40 characters plus "...".
  TamLabelSet *set = build(dir, a + " 1\n" + b + " 1\n" + b + " 99" + std::string(200, '9') + "\n",
                           nullptr, &err);
  EXPECT_EQ(err, "label 1 is already assigned to " + std::string(40, 'a') +
                     "...: not reassigning to " + std::string(40, 'b') +
                     "... [function: TAMAddInt2String()]: (input line 2)\n"
                     "Bad label number \"" + std::string(40, '9') + "...\" for " +
                     std::string(40, 'b') + "...: line skipped (input line 3)\n");
  TAMDestroyLabelSet(set);
}

TEST(LabelSetName, CutsAtTheFirstDotLab) {
  const struct {
    const char *path, *name;
  } cases[] = {
      {"dict/words.lab", "dict/words"},
      {"a.lab.old/x.lab", "a"},
      {"plain", "plain"},
      {"t.label", "t"},
      {"", ""},
  };
  for (const auto &c : cases) {
    char *name = TAMLabelSetName(c.path);
    EXPECT_STREQ(name, c.name) << c.path;
    // The name is allocated through the memory hooks, so it is freed through them.
    mem_hooks.free(name);
  }
  EXPECT_EQ(TAMLabelSetName(nullptr), nullptr);
}

TEST(Globals, InitialValues) {
  // Default values of the toolkit's globals; tam_delimiters is compared by its characters, not by
  // its address.
  EXPECT_EQ(tam_basic_labels_file, nullptr);
  EXPECT_EQ(tam_superclass_file, nullptr);
  EXPECT_STREQ(tam_delimiters, "[]<>");
  EXPECT_EQ(tam_rule_direction, 1);
  EXPECT_EQ(tam_rule_optional, 0);
  EXPECT_EQ(tam_mapping_rule, 0);
}

}  // namespace
