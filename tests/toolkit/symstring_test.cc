// Symbol strings: the chain machines, costs, tags, and the plain-string
// encoder.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/aut_text.h"
#include "tests/toolkit/regex_support.h"

namespace {

using testing::ExitedWithCode;

// The text as a regular expression matching itself.
std::string regex_quote(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Compiles the encoded string over the set, capturing standard error.
std::string compile(TamLabelSet *set, const std::string &encoded, std::string *err = nullptr) {
  tam_regex_labels = set;
  testing::internal::CaptureStderr();
  Aut *a = TAMCompileString(encoded.c_str());
  std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  std::string text = aut_to_text(a);
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(a->cls, &aut_basic_class);
  aut_release(a);
  return text;
}

class SymbolString : public testing::Test {
 protected:
  RegexGlobals globals;
  TamLabelSet *set = make_label_set(
      "S", {{{"<epsilon>", 0}, {"a", 1}, {"b", 2}, {"x", 7}, {"a", 8}, {"noun", 9},
             {"\xc3\xa9", 30}, {"\xc3", 31}, {"]", 32}, {"\\", 33}},
            {{"V", 1}, {"V", 2}, {"V", 7}}});
  ~SymbolString() override { TAMDestroyLabelSet(set); }
};

TEST_F(SymbolString, EmptyStringIsOneFinalState) {
  EXPECT_EQ(compile(set, ""), "acceptor\nstates 1\nstart 0\nfinal 0\n");
}

TEST_F(SymbolString, EncodingsBecomeParallelArcs) {
  EXPECT_EQ(compile(set, "ba"),
            "acceptor\nstates 3\nstart 0\n0 -> 1 2\n1 -> 2 1\n1 -> 2 8\nfinal 2\n");
  // A bracketed name is one symbol; a superclass gives an arc per member.
  EXPECT_EQ(compile(set, "\x01noun\x02\x01V\x02"),
            "acceptor\nstates 3\nstart 0\n0 -> 1 9\n1 -> 2 1\n1 -> 2 2\n1 -> 2 7\nfinal 2\n");
}

TEST_F(SymbolString, MappingModeOutputsOrdinals) {
  tam_mapping_rule = 1;
  EXPECT_EQ(compile(set, "a\x01V\x02"),
            "transducer\nstates 3\nstart 0\n0 -> 1 1:1\n0 -> 1 8:2\n1 -> 2 1:1\n1 -> 2 2:2\n"
            "1 -> 2 7:3\nfinal 2\n");
  EXPECT_EQ(tam_mapping_rule, 1);
}

TEST_F(SymbolString, CostsAddUpInTheFinalCost) {
  EXPECT_EQ(compile(set, "a\x03" "1\x04" "b\x03" "2\x04"),
            "acceptor\nstates 3\nstart 0\n0 -> 1 1\n0 -> 1 8\n1 -> 2 2\nfinal 2 3\n");
  EXPECT_EQ(compile(set, "\x03-0.5\x04\x03+.25"), "acceptor\nstates 1\nstart 0\nfinal 0 -0.25\n");
}

// A cost reads as the nearest float, up to the largest finite one: a text a
// hair below the point halfway to the next power of two still rounds to it.
TEST_F(SymbolString, CostsUpToTheLargestFloatRead) {
  const std::string largest = "final 1 3.40282347e+38\n";
  for (const char *text : {"3.4028235e38", "340282356779733661637539395458142568447",
                           "340282356779733661637539395458142568447.9999"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(compile(set, std::string("b\x03") + text + "\x04"),
              "acceptor\nstates 2\nstart 0\n0 -> 1 2\n" + largest);
  }
}

TEST_F(SymbolString, UnknownNamesAreWarnedAndLeftOut) {
  tam_input_line = 4;
  std::string err;
  EXPECT_EQ(compile(set, "azb\x01nothing\x02", &err),
            "acceptor\nstates 3\nstart 0\n0 -> 1 1\n0 -> 1 8\n1 -> 2 2\nfinal 2\n");
  EXPECT_EQ(err,
            "Can't find label \"z\" in label set S (input line 4)\n"
            "Can't find label \"nothing\" in label set S (input line 4)\n");
  // An empty pair of brackets names nothing either.
  EXPECT_EQ(compile(set, "\x01\x02", &err), "acceptor\nstates 1\nstart 0\nfinal 0\n");
  EXPECT_EQ(err, "Can't find label \"\" in label set S (input line 4)\n");
}

TEST_F(SymbolString, EscapeMarkIsSkippedAndKeepsTheNextByteLiteral) {
  // Inside a token the escape mark keeps a closing bracket or a backslash.
  EXPECT_EQ(compile(set, "\x05]\x01\x05]\x02\x01\x05\\\x02"),
            "acceptor\nstates 4\nstart 0\n0 -> 1 32\n1 -> 2 32\n2 -> 3 33\nfinal 3\n");
}

TEST_F(SymbolString, TwoByteCharacters) {
  tam_two_byte = 1;
  EXPECT_EQ(compile(set, "\xc3\xa9" "b"),
            "acceptor\nstates 3\nstart 0\n0 -> 1 30\n1 -> 2 2\nfinal 2\n");
  // A lead byte at the very end stands alone; nothing past the end is read.
  EXPECT_EQ(compile(set, "b\xc3"), "acceptor\nstates 3\nstart 0\n0 -> 1 2\n1 -> 2 31\nfinal 2\n");
  tam_two_byte = 0;
  std::string err;
  compile(set, "\xc3\xa9", &err);
  EXPECT_EQ(err, "Can't find label \"\xa9\" in label set S (input line 0)\n");
}

TEST_F(SymbolString, TokensOfAHundredCharactersAndNoMore) {
  std::string err;
  compile(set, "\x01" + std::string(100, 'n') + "\x02", &err);
  EXPECT_EQ(err, "Can't find label \"" + std::string(100, 'n') + "\" in label set S (input line 0)\n");
  tam_regex_labels = set;
  EXPECT_EXIT(TAMCompileString(("\x01" + std::string(150, 'n')).c_str()), ExitedWithCode(1),
              "^Multicharacter token \"" + std::string(101, 'n') +
                  "\" is too long. There is probably an error \\(input line 0\\)\nExiting.\n$");
  EXPECT_EXIT(TAMCompileString(("\x03" + std::string(101, '1') + "\x04").c_str()),
              ExitedWithCode(1),
              "^Cost \"" + std::string(101, '1') + "\" is too long. There is probably an error");
}

TEST_F(SymbolString, CostsThatAreNoFiniteNumberAreIllFormed) {
  tam_regex_labels = set;
  // A numeral too large for a float would read as +Infinity, a path of no
  // cost at all: refused, from the point halfway past the largest float on.
  for (const char *text : {"", "+", ".", "x1", "nan", "NAN", "inf", "-Infinity", "-1e60", "1e39",
                           "999999999999999999999999999999999999999999",
                           "340282356779733661637539395458142568448",
                           "-340282356779733661637539395458142568448"}) {
    SCOPED_TRACE(text);
    std::string encoded = std::string("a\x03") + text + "\x04";
    EXPECT_EXIT(TAMCompileString(encoded.c_str()), ExitedWithCode(1),
                "^Ill-formed cost: " + regex_quote(text) + " \\(input line 0\\)\nExiting.\n$");
  }
}

// Costs that are finite each but add up past the largest float would make
// the string's final cost infinite, which drops the string: refused, showing
// the cost that overflowed. A sum that comes back within range on the way
// is not refused, since every partial sum is held.
TEST_F(SymbolString, CostSumsPastTheLargestFloatAreIllFormed) {
  tam_regex_labels = set;
  const std::string m = "340282000000000000000000000000000000000";
  const struct {
    std::string encoded, shown;
  } cases[] = {
      {"a\x03" + m + "\x04" "b\x03" + m + "\x04", m},
      {"\x03-3.4e38\x04\x03-3.4e38\x04", "-3.4e38"},
      {"a\x03" "1\x04\x03" + m + "\x04\x03" "2e38\x04\x03-" + m + "\x04", "2e38"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EXIT(TAMCompileString(c.encoded.c_str()), ExitedWithCode(1),
                "^Ill-formed cost: " + regex_quote(c.shown) +
                    " \\(the costs of the string add up past the largest float\\) "
                    "\\(input line 0\\)\nExiting.\n$");
  }
  EXPECT_EQ(compile(set, "b\x03" + m + "\x04\x03-" + m + "\x04"),
            "acceptor\nstates 2\nstart 0\n0 -> 1 2\nfinal 1\n");
}

class Tags : public testing::Test {
 protected:
  RegexGlobals globals;
  // The tag category "_noun" has the tag label 10 and the attributes
  // "_gender" and "_number", whose values are the classes gender and number.
  TamLabelSet *set = make_label_set(
      "T", {{{"_noun", 10}, {"_gender", 11}, {"_number", 12}, {"_ghost", 13}, {"masc", 20},
             {"fem", 21}, {"sg", 22}, {"pl", 23}, {"a", 1}},
            {{"_noun", 11}, {"_noun", 12}, {"_noun", 99}, {"_noun", 13}, {"gender", 20},
             {"gender", 21}, {"number", 22}, {"number", 23}}});
  ~Tags() override { TAMDestroyLabelSet(set); }
};

TEST_F(Tags, AttributeValuesSelectArcs) {
  std::string err;
  EXPECT_EQ(compile(set, "\x01noun number=pl gender=fem\x02" "a", &err),
            "acceptor\nstates 5\nstart 0\n0 -> 1 10\n1 -> 2 21\n2 -> 3 23\n3 -> 4 1\nfinal 4\n");
  // Label 99 has no name and "ghost" is no class: both attributes warn.
  EXPECT_EQ(err,
            "Cannot find string associated with label 99 (input line 0)\n"
            "Cannot find label associated with string ghost (input line 0)\n");
}

TEST_F(Tags, MissingOrUnknownValuesAllowEveryValue) {
  std::string err;
  const std::string every =
      "acceptor\nstates 4\nstart 0\n0 -> 1 10\n1 -> 2 20\n1 -> 2 21\n2 -> 3 22\n2 -> 3 23\n"
      "final 3\n";
  EXPECT_EQ(compile(set, "\x01noun\x02", &err), every);
  // Written at the very start of the token, or glued to the word before,
  // an attribute is not recognised.
  EXPECT_EQ(compile(set, "\x01noun xgender=masc\x02", &err), every);
  EXPECT_EQ(compile(set, "\x01noun gender=zzz\x02", &err), every);
  EXPECT_NE(err.find("Cannot find label associated with string zzz (input line 0)\n"),
            std::string::npos);
}

TEST_F(Tags, ValueOutsideTheAttributeGivesNoStep) {
  std::string err;
  EXPECT_EQ(compile(set, "\x01noun gender=sg\x02", &err),
            "acceptor\nstates 3\nstart 0\n0 -> 1 10\n1 -> 2 22\n1 -> 2 23\nfinal 2\n");
  EXPECT_NE(err.find("\"sg\" is not a valid value for attribute \"gender\"(token: [noun "
                     "gender=sg])\nNot building arcs for this attribute! (input line 0)\n"),
            std::string::npos);
}

TEST_F(Tags, MappingModeEndsAtATag) {
  tam_mapping_rule = 1;
  std::string err;
  std::string text = compile(set, "a\x01noun gender=masc number=sg\x02" "a", &err);
  EXPECT_EQ(text,
            "transducer\nstates 6\nstart 0\n0 -> 1 1:1\n1 -> 2 10:10\n2 -> 3 20:20\n"
            "3 -> 4 22:22\n4 -> 5 1:1\nfinal 5\n");
  EXPECT_EQ(tam_mapping_rule, 0);
  EXPECT_EQ(err.rfind("Warning: phi/psi matching not implemented for tags (input line 0)\n", 0), 0u);
}

TEST(SymbolStringParts, AttributeValue) {
  std::string buffer;
  struct Case {
    const char *token, *attribute, *value;
  } cases[] = {
      {"noun gender=masc", "gender", "masc"},
      {"noun\tgender=masc number=pl", "number", "pl"},
      {"gender=masc", "gender", nullptr},         // at the very start
      {"noun xgender=masc", "gender", nullptr},   // glued to a word
      {"noun gender=", "gender", nullptr},        // nothing after "="
      {"noun number=pl", "gender", nullptr},
      // Only the first occurrence counts.
      {"noun,gender=a gender=b", "gender", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.token);
    const char *v = tam_attribute_value(c.token, c.attribute, &buffer);
    if (c.value)
      EXPECT_STREQ(v, c.value);
    else
      EXPECT_EQ(v, nullptr);
  }
}

TEST(PlainString, Encoding) {
  RegexGlobals globals;
  struct Case {
    int two_byte;
    std::string text, encoded;
  } cases[] = {
      {0, "a\\[b", "a\x05[b"},
      {0, "[noun]<1.5>x", "\x01noun\x02\x03" "1.5\x04x"},
      {0, "\\\\]", "\x05\\\x02"},
      {0, "ab\\", "ab\x05"},
      // With two-byte characters, the second byte of a pair is never mapped.
      {1, "\xc3[x]", "\xc3[x\x02"},
      {1, "\\\xc3[[", "\x05\xc3[\x01"},
      {1, "a\xc3", "a\xc3"},
      {0, "\xc3[", "\xc3\x01"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    tam_two_byte = c.two_byte;
    std::string buffer = c.text;
    tam_encode_plain_string(buffer.data());
    EXPECT_EQ(std::string(buffer.c_str()), c.encoded);
  }
}

}  // namespace
