// The expression scanner.
#include "toolkit/regex_scan.h"

#include <cctype>
#include <climits>
#include <string>

#include "toolkit/globals.h"
#include "toolkit/messages.h"
#include "toolkit/symstring.h"

// The scanner's shared state: tam_scan_begin sets it, and each tam_scan_token call moves the
// cursor in place and leaves the token's value in power or symbol.
TamScanner tam_scanner = {"", "", 0, nullptr};

namespace {

// The cast keeps bytes with the high bit set from reaching isspace as negative values.
bool blank(char c) { return isspace((unsigned char)c) != 0; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool high_bit(char c) { return ((unsigned char)c & 0x80) != 0; }

// The operator characters that are tokens of their own.
int operator_code(char c) {
  switch (c) {
    case '*': return TAMTokenStar;
    case '+': return TAMTokenPlus;
    case '?': return TAMTokenOptional;
    case '|': return TAMTokenUnion;
    case '&': return TAMTokenIntersect;
    case '@': return TAMTokenCompose;
    case '!': return TAMTokenComplement;
    case '-': return TAMTokenDifference;
    case ':': return TAMTokenCross;
    case '(': return TAMTokenOpen;
    case ')': return TAMTokenClose;
    default: return 0;
  }
}

// "^" and its digits, the cursor on the "^".
int scan_power(const char *&p) {
  // Steps past the "^". Without a digit after it, the cursor stays just past the "^" and the
  // result is the bare caret token.
  ++p;
  if (!digit(*p)) return TAMTokenCaret;
  long long value = 0;
  bool overflow = false;
  for (; digit(*p); ++p) {
    if (!overflow) {
      value = value * 10 + (*p - '0');
      // Once the value passes INT_MAX the digits are still consumed, so the whole run is one
      // token: "^99999999999" gives TAMTokenCaret with the cursor after the last digit.
      if (value > INT_MAX) overflow = true;
    }
  }
  if (overflow) return TAMTokenCaret;
  tam_scanner.power = (int)value;
  return TAMTokenPower;
}

// Collects a symbol string from p in the encoded form.
void scan_symbol_string(const char *&p, std::string *out) {
  const char open = tam_delimiters[0], close = tam_delimiters[1];
  const char cost_open = tam_delimiters[2], cost_close = tam_delimiters[3];
  bool in_token = false, in_cost = false;
  // A string of kTamSymbolStringCut bytes stops here even in the middle of a bracket, and the rest
  // is scanned as further tokens.
  while (out->size() < kTamSymbolStringCut) {
    const char c = *p;
    if (c == '\0') break;
    if (in_cost) {
      if (c == cost_close) {
        out->push_back(kTamCostClose);
        in_cost = false;
      } else if (digit(c) || c == '+' || c == '-' || c == '.') {
        out->push_back(c);
      } else {
        // The offending byte is reported at level 1 and still skipped.
        tam_reportf(tam_input_line, 1, "Illegal character in cost: '%c'", c);
      }
      ++p;
    } else if (tam_two_byte && high_bit(c)) {
      out->push_back(c);
      ++p;
      if (*p != '\0') out->push_back(*p++);  // a lead byte at the end stands alone
    } else if (c == '\\') {
      ++p;
      // A backslash as the last byte of the text is dropped.
      if (*p == '\0') break;  // dropped at the very end
      out->push_back(*p++);
    } else if (in_token) {
      if (c == close) {
        out->push_back(kTamTokenClose);
        in_token = false;
      } else {
        out->push_back(c);
      }
      ++p;
    } else if (c == open) {
      out->push_back(kTamTokenOpen);
      in_token = true;
      ++p;
    } else if (c == cost_open) {
      out->push_back(kTamCostOpen);
      in_cost = true;
      ++p;
    } else if (operator_code(c) || c == '^') {
      break;
    } else {
      // Blanks between one-character symbols vanish: "a b" encodes as "ab".
      if (!blank(c)) out->push_back(c);
      ++p;
    }
  }
  // An unclosed bracket is closed in the encoding, so the hook still receives a complete token.
  if (in_token) {
    out->push_back(kTamTokenClose);
    TAMReport("Warning: line ends with unclosed multicharacter token ", tam_input_line,
              kTamWarning);
  }
}

}  // namespace

void tam_scan_begin(const char *text) {
  tam_scanner.start = text;
  tam_scanner.cursor = text;
  tam_scanner.power = 0;
  tam_scanner.symbol = nullptr;
}

int tam_scan_token() {
  const char *&p = tam_scanner.cursor;
  while (blank(*p)) ++p;
  if (*p == '\0') return TAMTokenEnd;
  if (int code = operator_code(*p)) {
    ++p;
    return code;
  }
  if (*p == '^') return scan_power(p);
  std::string encoded;
  scan_symbol_string(p, &encoded);
  // The hook turns the encoded string into a machine at once, and that machine becomes the token's
  // value.
  tam_scanner.symbol = tam_symbol_hook(encoded.c_str());
  return TAMTokenSymbol;
}

int tam_next_token() { return tam_scan_token(); }
