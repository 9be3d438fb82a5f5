// Replacement lists: list files by number and by symbol, their faults, and
// what RWTMutate and RWTSubstitute do to a replace automaton in each mode.
#include "rewrite/lists.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/aut_lang.h"
#include "tests/support/aut_text.h"
#include "tests/support/fatal_child.h"
#include "tests/support/temp_dir.h"

namespace {

typedef std::map<Labels, float> Language;

// Each test gets a fresh temporary directory; the constructor writes x.aut, y.aut and n.lab into
// it before the test body runs.
class Lists : public testing::Test {
 protected:
  TempDir dir;
  Lists() {
    // x.aut accepts 7, y.aut accepts 8 8.
    AutRef x(aut_from_text("0 -> 1 7\nfinal 1\n"));
    AutRef y(aut_from_text("0 -> 1 8\n1 -> 2 8\nfinal 2\n"));
    // The automata are dumped to files because list files name each automaton by path.
    AUTDump(dir.file("x.aut").c_str(), x.get());
    AUTDump(dir.file("y.aut").c_str(), y.get());
    // A tab-separated symbol file: name X is label 2 and Y is label 3, which the by-name load
    // relies on.
    write_file(dir.file("n.lab"), "<epsilon>\t0\nX\t2\nY\t3\n");
  }
  // Overwrites any earlier file of that name and returns its full path, ready to pass to
  // RWTListLoad.
  std::string write(const std::string &name, const std::string &text) {
    write_file(dir.file(name), text);
    return dir.file(name);
  }
  // A replace automaton whose top reads 2 then 3; slot 2 holds "5", slot 3
  // is empty; the array has 4 slots.
  static Aut *sample() {
    AutArray *array = aut_array_new(4);
    aut_array_exchange(array, 2, aut_from_text("0 -> 1 5\nfinal 1\n"));
    // Top and array are built here and handed over with AUTConsume; callers release only the
    // returned automaton.
    return RWTMakeReplace(aut_from_text("0 -> 1 2\n1 -> 2 3\nfinal 2\n"), array, AUTConsume);
  }
  static Language language(Aut *a) { return aut_language(a, 4); }
};

TEST_F(Lists, LoadByNumberAndBySymbol) {
  const std::string x = dir.file("x.aut"), y = dir.file("y.aut");
  // First column is a label, second a path; the label may be hex (0x3), either a space or a tab
  // separates them, and a CRLF ending is accepted. Entries keep file order.
  RwtList *by_number = RWTListLoad(write("n.lst", "2 " + x + "\n0x3\t" + y + "\r\n").c_str(), nullptr);
  ASSERT_EQ(by_number->count, 2);
  EXPECT_EQ(by_number->entries[0].label, 2);
  EXPECT_EQ(by_number->entries[1].label, 3);
  EXPECT_EQ(language(by_number->entries[1].aut), (Language{{{8, 8}, 0.0f}}));
  RWTListRelease(by_number);

  RwtSymbolTable *names = RWTSymLoad(dir.file("n.lab").c_str(), RWTKeyByName, nullptr);
  RwtList *by_name = RWTListLoad(write("s.lst", "Y " + x + "\nX " + y).c_str(), names);
  ASSERT_EQ(by_name->count, 2);
  EXPECT_EQ(by_name->entries[0].label, 3);
  EXPECT_EQ(by_name->entries[1].label, 2);
  RWTListRelease(by_name);
  rwt_symtab_free(names);

  // An empty file loads as a list of zero entries, not as an error.
  RwtList *empty = RWTListLoad(write("e.lst", "").c_str(), nullptr);
  EXPECT_EQ(empty->count, 0);
  RWTListRelease(empty);
}

TEST_F(Lists, BadListFiles) {
  const std::string x = dir.file("x.aut");
  // 1100 spaces push the line past the reader's line limit, giving "line too long" rather than a
  // column error.
  const std::string long_line = "2 " + x + std::string(1100, ' ') + "\n";
  struct Case {
    const char *name;
    std::string text;
    std::string message;
  } cases[] = {
      {"blank line", "2 " + x + "\n\n3 " + x + "\n",
       "wrong number of columns on line 2 of " + dir.file("bad.lst") + ":\t -- RWTListLoad"},
      {"three columns", "2 " + x + " 9\n",
       "wrong number of columns on line 1 of " + dir.file("bad.lst") + ":\t" +
           aut_quote("2 " + x + " 9") + " -- RWTListLoad"},
      {"one column", "3\n", "wrong number of columns on line 1 of " + dir.file("bad.lst") + ":\t3 -- RWTListLoad"},
      {"line too long", long_line, "line too long on line 1 of " + dir.file("bad.lst")},
      {"bad number", "-2 " + x + "\n",
       "unmatched symbol or bad non-negative integer -- line 1, col 1:\t'-2' -- RWTListLoad"},
      {"bad automaton file", "2 " + dir.file("n.lab") + "\n", "ERROR: "},
  };
  // RWTListLoad ends the process on bad input, so each case runs in a child. Path and text are
  // captured by value so the lambdas outlive the loop.
  std::vector<std::function<void()>> runs;
  for (const Case &c : cases) {
    const std::string path = dir.file("bad.lst");
    const std::string text = c.text;
    runs.push_back([path, text] {
      write_file(path, text);
      RWTListLoad(path.c_str(), nullptr);
    });
  }
  // A missing file and a directory fail with different messages: "Can't open" and "Can't read".
  runs.push_back([&] { RWTListLoad(dir.file("missing.lst").c_str(), nullptr); });
  // A list that cannot be read is no empty list.
  runs.push_back([&] { RWTListLoad(dir.path().c_str(), nullptr); });
  std::string crash;
  std::vector<FatalOutcome> outcomes = run_cases_in_child(runs, &crash);
  EXPECT_EQ(crash, "");
  // One outcome per case, plus the two unreadable-file runs appended after them.
  ASSERT_EQ(outcomes.size(), std::size(cases) + 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(outcomes[i].fatal);
    // Matched as a substring; the bad automaton file case checks only the "ERROR: " prefix.
    EXPECT_NE(outcomes[i].message.find(cases[i].message), std::string::npos) << outcomes[i].message;
  }
  EXPECT_EQ(outcomes[std::size(cases)].message,
            "ERROR: Can't open " + dir.file("missing.lst") + " -- RWTListLoad.\n");
  EXPECT_EQ(outcomes.back().message, "ERROR: Can't read " + dir.path() + " -- RWTListLoad.\n");
}

TEST_F(Lists, SubstituteFillsSlots) {
  const std::string x = dir.file("x.aut"), y = dir.file("y.aut");
  // Label 0 and labels without a slot are ignored; a later entry wins.
  RwtList *list = RWTListLoad(
      write("l.lst", "0 " + x + "\n3 " + x + "\n9 " + y + "\n3 " + y + "\n4 " + x + "\n").c_str(),
      nullptr);
  // Trace: 0 and 9 are skipped, 4 has no slot in a 4-slot array, and the second 3 (y) replaces the
  // first. Slot 2 keeps 5 and slot 3 reads 8 8, so the top 2 3 yields 5 8 8.
  Aut *r = RWTSubstitute(sample(), list, AUTConsume);
  EXPECT_EQ(language(r), (Language{{{5, 8, 8}, 0.0f}}));
  RWTListRelease(list);
  aut_release(r);

  // An empty list changes nothing.
  RwtList *empty = RWTListLoad(write("e.lst", "").c_str(), nullptr);
  Aut *same = RWTSubstitute(sample(), empty, AUTNorm);
  // Slot 2 expands to 5; empty slot 3 leaves label 3 as it is.
  EXPECT_EQ(language(same), (Language{{{5, 3}, 0.0f}}));
  aut_release(same);
  RWTListRelease(empty);
}

TEST_F(Lists, SubstituteModes) {
  RwtList *list = RWTListLoad(write("l.lst", "2 " + dir.file("x.aut") + "\n").c_str(), nullptr);
  for (int mode : {AUTNorm, AUTConsume, AUTDelay}) {
    SCOPED_TRACE(mode);
    Aut *r = sample();
    // Extra references keep the original array and top alive, so they can be compared after
    // RWTSubstitute, whatever the mode does to r.
    AutArray *array = aut_array_retain(RWTReplaceGetAutArray(r));
    Aut *top = aut_retain(RWTReplaceGetAut(r));
    Aut *s = RWTSubstitute(r, list, mode);
    EXPECT_EQ(language(s), (Language{{{7, 3}, 0.0f}}));
    // Consume changes the array r shared; the other modes change a copy.
    EXPECT_EQ(RWTReplaceGetAutArray(s) == array, mode == AUTConsume);
    // Only Norm copies the top; Delay and Consume keep the same top object.
    EXPECT_EQ(RWTReplaceGetAut(s) == top, mode != AUTNorm);
    // Only Consume writes x (7) into the shared array's slot 2; in the other modes it still holds
    // 5.
    EXPECT_EQ(language(aut_array_get(array, 2)), (Language{{{mode == AUTConsume ? 7 : 5}, 0.0f}}));
    aut_release(s);
    aut_release(top);
    aut_array_release(array);
  }
  Aut *r = sample();
  // Mode 3 gives nullptr, and r is still released by the test afterwards.
  EXPECT_EQ(RWTSubstitute(r, list, 3), nullptr);
  aut_release(r);
  RWTListRelease(list);
}

TEST_F(Lists, MutateModes) {
  for (int mode : {AUTNorm, AUTConsume, AUTDelay}) {
    SCOPED_TRACE(mode);
    Aut *r = sample();
    AutArray *array = RWTReplaceGetAutArray(r);
    // The new top reads 2 twice, so the result expands slot 2 twice: 5 5.
    Aut *top = aut_from_text("0 -> 1 2\n1 -> 2 2\nfinal 2\n");
    Aut *m = RWTMutate(r, top, mode);
    EXPECT_EQ(language(m), (Language{{{5, 5}, 0.0f}}));
    // Consume reuses r's array and the given top, so r and top are not released separately.
    if (mode == AUTConsume) {
      EXPECT_EQ(RWTReplaceGetAutArray(m), array);
      EXPECT_EQ(RWTReplaceGetAut(m), top);
    } else {
      EXPECT_EQ(RWTReplaceGetAutArray(m) == array, mode == AUTDelay);
      // Delay holds a second reference to top; Norm leaves top with only the test's reference.
      EXPECT_EQ(top->refcount, mode == AUTDelay ? 2 : 1);
      // In these modes r itself still has its original language.
      EXPECT_EQ(language(r), (Language{{{5, 3}, 0.0f}}));
      aut_release(top);
      aut_release(r);
    }
    aut_release(m);
  }
  Aut *r = sample();
  Aut *top = aut_from_text("0 -> 1 2\nfinal 1\n");
  // An invalid mode value 5 returns nullptr instead of a result.
  EXPECT_EQ(RWTMutate(r, top, 5), nullptr);
  aut_release(top);
  aut_release(r);
}

TEST_F(Lists, OnlyReplaceAutomata) {
  // Both calls get a plain automaton rather than a replace automaton. That is fatal, so they run
  // in a child.
  std::vector<std::function<void()>> runs = {
      [] { RWTMutate(aut_from_text("0 -> 1 2\nfinal 1\n"), nullptr, AUTConsume); },
      [] { RWTSubstitute(aut_from_text("0 -> 1 2\nfinal 1\n"), nullptr, AUTConsume); },
  };
  std::string crash;
  std::vector<FatalOutcome> outcomes = run_cases_in_child(runs, &crash);
  ASSERT_EQ(outcomes.size(), 2u);
  // The messages are compared exactly, including the trailing period and newline.
  EXPECT_EQ(outcomes[0].message, "ERROR: Input Aut cannot be mutated -- RWTMutate.\n");
  EXPECT_EQ(outcomes[1].message, "ERROR: Input Aut cannot be substituted -- RWTSubstitute.\n");
}

}  // namespace
