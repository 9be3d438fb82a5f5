// The expression parser.
//
// The stack holds what an LR parser of the grammar would hold, one item per
// grammar symbol: open parentheses, pending "!" marks, the sequence built so
// far in each group, and pending binary operators with their left operands.
// `depth` counts the entries an LR stack would need (its bottom state
// included), which is what the stack limit applies to.
#include "toolkit/regex_parse.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "toolkit/globals.h"
#include "toolkit/regex_ops.h"
#include "toolkit/regex_scan.h"

Aut *tam_parse_result = nullptr;

namespace {

// Parse errors reported so far (never reset).
int parse_errors = 0;

enum ItemKind { kOpen, kBang, kSeq, kPending };

struct Item {
  ItemKind kind;
  Aut *value;  // the sequence, or the left operand of a pending operator
  int op;      // the pending operator's token
};

// Binding level of the binary operators, loosest first.
int level(int token) {
  switch (token) {
    case TAMTokenUnion: return 2;
    case TAMTokenIntersect: return 3;
    case TAMTokenDifference: return 4;
    case TAMTokenCross: return 5;
    case TAMTokenCompose: return 6;
    default: return 0;
  }
}

Aut *apply_binary(int op, Aut *left, Aut *right) {
  switch (op) {
    case TAMTokenUnion: return TAMUnite(left, right, AUTConsume);
    case TAMTokenIntersect: return TAMConjoin(left, right, AUTConsume);
    case TAMTokenDifference: return TAMSubtract(left, right, AUTConsume);
    case TAMTokenCross: return TAMCrossProduct(left, right, AUTConsume);
    default: return TAMPipe(left, right, AUTConsume);
  }
}

class Parser {
 public:
  void run() {
    int token = tam_next_token();
    for (;;) {
      token = shift_operand(token);
      token = after_operand();
      for (;;) {
        if (token == TAMTokenEnd) {
          if (open_groups_ > 0) tam_parse_error("parse error");
          close_group();
          tam_parse_result = TAMCondense(stack_.back().value, AUTConsume);
          stack_.pop_back();
          return;
        }
        if (token == TAMTokenClose) {
          if (open_groups_ == 0) tam_parse_error("parse error");
          close_group();
          grow(1);  // ")"
          operand_ = stack_.back().value;
          stack_.pop_back();  // the sequence
          stack_.pop_back();  // "("
          --open_groups_;
          depth_ -= 2;
          token = after_operand();
          continue;
        }
        if (int l = level(token)) {
          reduce_pending(l);
          stack_.push_back(Item{kPending, operand_, token});
          operand_ = nullptr;
          grow(1);  // the operator
          token = tam_next_token();
          break;
        }
        if (token == TAMTokenSymbol || token == TAMTokenOpen || token == TAMTokenComplement) {
          // The next element of the sequence begins.
          reduce_pending(0);
          append_to_sequence();
          break;
        }
        tam_parse_error("parse error");
      }
    }
  }

 private:
  std::vector<Item> stack_;
  Aut *operand_ = nullptr;  // the exp on top of the stack
  int depth_ = 1;           // the LR stack's bottom state
  int open_groups_ = 0;

  void grow(int n) {
    depth_ += n;
    if (depth_ > kTamParseStackLimit) tam_parse_error("parser stack overflow");
  }

  // Shifts tokens until an exp stands on top: "(" and "!" stack up, a
  // symbol's machine becomes the operand. Returns nothing new: the next
  // token is read by after_operand.
  int shift_operand(int token) {
    for (;;) {
      switch (token) {
        case TAMTokenSymbol:
          grow(1);
          operand_ = tam_scanner.symbol;
          tam_scanner.symbol = nullptr;
          return token;
        case TAMTokenOpen:
          grow(1);
          stack_.push_back(Item{kOpen, nullptr, 0});
          ++open_groups_;
          break;
        case TAMTokenComplement:
          grow(1);
          stack_.push_back(Item{kBang, nullptr, 0});
          break;
        default:
          tam_parse_error("parse error");
      }
      token = tam_next_token();
    }
  }

  // With an exp on top: applies the pending "!" marks (they need no
  // lookahead), then the postfix operators that follow; returns the first
  // token that is none of them.
  int after_operand() {
    while (!stack_.empty() && stack_.back().kind == kBang) {
      stack_.pop_back();
      --depth_;
      operand_ = TAMComplement(operand_, tam_regex_labels, AUTConsume);
    }
    for (;;) {
      int token = tam_next_token();
      switch (token) {
        case TAMTokenStar:
        case TAMTokenPlus:
          grow(1);
          operand_ = TAMKleene(operand_, token == TAMTokenPlus, AUTConsume);
          --depth_;
          break;
        case TAMTokenOptional:
          grow(1);
          operand_ = TAMOptional(operand_, AUTConsume);
          --depth_;
          break;
        case TAMTokenPower:
          grow(1);
          operand_ = TAMRepeat(operand_, tam_scanner.power, AUTConsume);
          --depth_;
          break;
        default:
          return token;
      }
    }
  }

  // Applies the pending operators on top of the stack that bind at least as
  // tightly as the level (all of them for level 0).
  void reduce_pending(int min_level) {
    while (!stack_.empty() && stack_.back().kind == kPending &&
           level(stack_.back().op) >= min_level) {
      Item item = stack_.back();
      stack_.pop_back();
      operand_ = apply_binary(item.op, item.value, operand_);
      depth_ -= 2;
    }
  }

  // seq := exp, or seq := seq exp.
  void append_to_sequence() {
    if (!stack_.empty() && stack_.back().kind == kSeq) {
      stack_.back().value = TAMCatenate(stack_.back().value, operand_, AUTConsume);
      --depth_;
    } else {
      stack_.push_back(Item{kSeq, operand_, 0});
    }
    operand_ = nullptr;
  }

  // Before ")" or the end: the group's last exp joins its sequence.
  void close_group() {
    reduce_pending(0);
    append_to_sequence();
  }
};

}  // namespace

void tam_parse() {
  Parser parser;
  parser.run();
}

Aut *TAMCompileRegex(const char *text, TamLabelSet *set) {
  const char *p = text;
  if (p != nullptr)
    while (isspace((unsigned char)*p)) ++p;
  if (p == nullptr || *p == '\0') return TAMEpsilonMachine();
  tam_regex_labels = set;
  tam_parse_result = nullptr;
  tam_scan_begin(text);
  tam_parse();
  Aut *result = tam_parse_result;
  tam_parse_result = nullptr;
  return result;
}

void tam_parse_error(const char *message) {
  const char *start = tam_scanner.start;
  const char *cursor = tam_scanner.cursor;
  fprintf(stderr, "%s line %d, approximately %d characters from the beginning of string:\n",
          message, tam_input_line, (int)(cursor - start));
  fputs(start, stderr);
  fputc('\n', stderr);
  for (const char *p = start; p < cursor; ++p) fputc(*p == '\n' ? '\n' : '-', stderr);
  fputs("^\n", stderr);
  // No error is ever recovered from: the first one ends the run.
  ++parse_errors;
  fputs("Too many errors: compiled machines are probably not what you want.\n", stderr);
  fputs("Exiting.\n", stderr);
  exit(1);
}
