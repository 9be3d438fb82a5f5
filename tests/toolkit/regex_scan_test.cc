// The expression scanner: tokens, the encoding of symbol strings, costs,
// escapes, two-byte characters and the cut of long strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/regex_support.h"

namespace {

using testing::ExitedWithCode;

// The encoded strings the scanner hands to the symbol hook, in order.
std::vector<std::string> *hooked = nullptr;

Aut *record_hook(const char *encoded) {
  hooked->push_back(encoded);
  return AUTNewEmpty(0, &aut_basic_class);
}

// A token as the tests write it: the code, and the encoded string of a
// symbol or the number of a power.
struct Tok {
  int code;
  std::string text;
  int power = 0;
  bool operator==(const Tok &o) const {
    return code == o.code && text == o.text && power == o.power;
  }
};

std::ostream &operator<<(std::ostream &os, const Tok &t) {
  os << "{" << t.code << ", \"";
  for (unsigned char c : t.text) {
    if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      os << buf;
    } else {
      os << c;
    }
  }
  return os << "\", " << t.power << "}";
}

Tok sym(const std::string &text) { return Tok{TAMTokenSymbol, text}; }
Tok op(int code) { return Tok{code, ""}; }
Tok power(int n) { return Tok{TAMTokenPower, "", n}; }

class Scanner : public testing::Test {
 protected:
  RegexGlobals globals;
  std::vector<std::string> strings;

  Scanner() {
    hooked = &strings;
    tam_symbol_hook = record_hook;
  }
  ~Scanner() override { hooked = nullptr; }

  // Every token of the text; standard error into *err.
  std::vector<Tok> scan(const std::string &text, std::string *err = nullptr) {
    strings.clear();
    tam_scan_begin(text.c_str());
    std::vector<Tok> out;
    testing::internal::CaptureStderr();
    for (int code; (code = tam_scan_token()) != TAMTokenEnd;) {
      Tok t{code, ""};
      if (code == TAMTokenSymbol) {
        t.text = strings.back();
        aut_release(tam_scanner.symbol);
      }
      if (code == TAMTokenPower) t.power = tam_scanner.power;
      out.push_back(t);
    }
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return out;
  }
};

TEST_F(Scanner, OperatorsAndPowers) {
  EXPECT_EQ(scan("*+?|&@!-:()"),
            (std::vector<Tok>{op(258), op(259), op(260), op(261), op(262), op(263), op(264),
                              op(265), op(266), op(267), op(268)}));
  EXPECT_EQ(scan(" ^12 ^0^007"), (std::vector<Tok>{power(12), power(0), power(7)}));
  EXPECT_EQ(scan("^2147483647"), (std::vector<Tok>{power(2147483647)}));
  // Without digits, and with digits that no int holds: the lone caret.
  EXPECT_EQ(scan("^x"), (std::vector<Tok>{op(TAMTokenCaret), sym("x")}));
  EXPECT_EQ(scan("^2147483648a"), (std::vector<Tok>{op(TAMTokenCaret), sym("a")}));
  EXPECT_EQ(scan("^" + std::string(5000, '9')), (std::vector<Tok>{op(TAMTokenCaret)}));
}

TEST_F(Scanner, LoneCaretMovesPastTheCaretOnly) {
  tam_scan_begin("a^b");
  strings.clear();
  EXPECT_EQ(tam_scan_token(), TAMTokenSymbol);
  aut_release(tam_scanner.symbol);
  EXPECT_EQ(tam_scan_token(), TAMTokenCaret);
  EXPECT_EQ(tam_scanner.cursor - tam_scanner.start, 2);
}

TEST_F(Scanner, SymbolStrings) {
  struct Case {
    std::string text;
    std::vector<Tok> tokens;
  } cases[] = {
      // Blanks inside a symbol string separate nothing.
      {"abc def", {sym("abcdef")}},
      {" [noun] x", {sym("\x01noun\x02x")}},
      {"[a b]", {sym("\x01" "a b\x02")}},
      {"[a|b*(c)]", {sym("\x01" "a|b*(c)\x02")}},
      {"a\\|b", {sym("a|b")}},
      {"a|b", {sym("a"), op(TAMTokenUnion), sym("b")}},
      {"ab(c)*", {sym("ab"), op(TAMTokenOpen), sym("c"), op(TAMTokenClose), op(TAMTokenStar)}},
      {"a<1.5> b", {sym("a\x03" "1.5\x04" "b")}},
      {"<-1>a<+.2", {sym("\x03-1\x04" "a\x03+.2")}},
      {"x^2", {sym("x"), power(2)}},
      // Brackets and angle brackets in the wrong place are characters.
      {"a]>", {sym("a]>")}},
      // A backslash keeps any byte, inside brackets too.
      {"[a\\]b]", {sym("\x01" "a]b\x02")}},
      {"\\ \\[\\<", {sym(" [<")}},
      // A lone backslash at the end, and empty brackets, encode nothing.
      {"\\", {sym("")}},
      {"a \\", {sym("a")}},
      {"[]", {sym("\x01\x02")}},
      // High bytes are ordinary characters without two-byte mode.
      {"\xc3|", {sym("\xc3"), op(TAMTokenUnion)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scan(c.text), c.tokens);
  }
}

TEST_F(Scanner, TwoByteCharacters) {
  tam_two_byte = 1;
  // The second byte of a pair is never an operator or a delimiter.
  EXPECT_EQ(scan("\xc3|b|"), (std::vector<Tok>{sym("\xc3|b"), op(TAMTokenUnion)}));
  EXPECT_EQ(scan("[\xc3]x]"), (std::vector<Tok>{sym("\x01\xc3]x\x02")}));
  // A lead byte at the very end is written alone and ends the string.
  EXPECT_EQ(scan("a\xc3"), (std::vector<Tok>{sym("a\xc3")}));
}

TEST_F(Scanner, UnclosedBracketIsClosedWithAWarning) {
  tam_input_line = 3;
  std::string err;
  EXPECT_EQ(scan("x[ab|c", &err), (std::vector<Tok>{sym("x\x01" "ab|c\x02")}));
  EXPECT_EQ(err, "Warning: line ends with unclosed multicharacter token  (input line 3)\n");
  // An unclosed cost gets no closing code and no warning.
  EXPECT_EQ(scan("a<2", &err), (std::vector<Tok>{sym("a\x03" "2")}));
  EXPECT_EQ(err, "");
}

TEST_F(Scanner, LongSymbolStringsAreCutAt2048Bytes) {
  std::string text(3000, 'a');
  EXPECT_EQ(scan(text), (std::vector<Tok>{sym(std::string(2048, 'a')), sym(std::string(952, 'a'))}));
  // A cut inside brackets closes the token with the warning; the rest is
  // scanned as ordinary text, its closing bracket a plain character.
  std::string err;
  text = "[" + std::string(3000, 'b') + "]|c";
  EXPECT_EQ(scan(text, &err),
            (std::vector<Tok>{sym("\x01" + std::string(2047, 'b') + "\x02"),
                              sym(std::string(953, 'b') + "]"), op(TAMTokenUnion), sym("c")}));
  EXPECT_EQ(err, "Warning: line ends with unclosed multicharacter token  (input line 0)\n");
  // Two-byte pairs and escapes at the cut are written whole.
  tam_two_byte = 1;
  text = std::string(2047, 'a') + "\xc3\xa9" + "z";
  EXPECT_EQ(scan(text),
            (std::vector<Tok>{sym(std::string(2047, 'a') + "\xc3\xa9"), sym("z")}));
  text = std::string(2047, 'a') + "\\|z";
  EXPECT_EQ(scan(text), (std::vector<Tok>{sym(std::string(2047, 'a') + "|"), sym("z")}));
}

TEST_F(Scanner, IllegalCharacterInACostIsFatal) {
  tam_input_line = 2;
  for (const char *text : {"a<1x>", "a<1 >", "<\xc3>"}) {
    SCOPED_TRACE(text);
    tam_scan_begin(text);
    EXPECT_EXIT(tam_scan_token(), ExitedWithCode(1),
                "^Illegal character in cost: '.*' \\(input line 2\\)\nExiting.\n$");
  }
  tam_scan_begin("a<1x>");
  EXPECT_EXIT(tam_scan_token(), ExitedWithCode(1), "cost: 'x' ");
}

}  // namespace
