// The expression parser: the tokens into a tree (toolkit/regex_tree.h), then
// the tree planned (toolkit/regex_plan.h) and built (toolkit/regex_build.h).
//
// The stack holds what an LR parser of the grammar would hold, one item per
// grammar symbol: open parentheses, pending "!" marks, the sequence built so
// far in each group, and pending binary operators with their left operands
// (a run of unions keeps all its operands). `depth` counts the entries an LR
// stack would need (its bottom state included), which is what the stack
// limit applies to. Nothing is built while parsing: the symbol strings'
// machines, made by the scanner as it reads them, become the leaves.
#include "toolkit/regex_parse.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/globals.h"
#include "toolkit/regex_build.h"
#include "toolkit/regex_ops.h"
#include "toolkit/regex_plan.h"
#include "toolkit/regex_scan.h"

Aut *tam_parse_result = nullptr;

namespace {

// Parse errors reported so far (never reset).
int parse_errors = 0;

enum ItemKind { kOpen, kBang, kSeq, kPending };

struct Item {
  ItemKind kind;
  // The elements of a sequence, the operands so far of a run of unions, or
  // the left operand of another pending operator (its first and only one).
  std::vector<int> operands;
  int op;  // the pending operator's token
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

// The node of a binary operator other than "|" (whose runs are one node).
RegexOp binary_op(int token) {
  switch (token) {
    case TAMTokenIntersect: return RegexOp::kIntersect;
    case TAMTokenDifference: return RegexOp::kDifference;
    case TAMTokenCross: return RegexOp::kCross;
    default: return RegexOp::kCompose;
  }
}

// Reads a token exactly where an LALR(1) parser of the grammar must, so that
// the symbol strings are compiled, and their warnings printed, in the order
// of the grammar's reductions.
class Parser {
 public:
  explicit Parser(RegexTree &tree) : tree_(tree) {}

  void run() {
    int token = tam_next_token();
    for (;;) {
      token = shift_operand(token);
      token = after_operand();
      for (;;) {
        if (token == TAMTokenEnd) {
          if (open_groups_ > 0) tam_parse_error("parse error");
          close_group();
          return;
        }
        if (token == TAMTokenClose) {
          if (open_groups_ == 0) tam_parse_error("parse error");
          operand_ = close_group();
          grow(1);  // ")"
          stack_.pop_back();  // "("
          --open_groups_;
          depth_ -= 2;
          token = after_operand();
          continue;
        }
        if (int l = level(token)) {
          const bool run = token == TAMTokenUnion;
          reduce_pending(l, run);
          if (run && !stack_.empty() && stack_.back().kind == kPending &&
              stack_.back().op == TAMTokenUnion) {
            // One more operand of the run: as if reduced and the "|" shifted.
            stack_.back().operands.push_back(operand_);
            --depth_;
          } else {
            stack_.push_back(Item{kPending, {operand_}, token});
            grow(1);  // the operator
          }
          operand_ = -1;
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
  RegexTree &tree_;
  std::vector<Item> stack_;
  int operand_ = -1;  // the exp on top of the stack
  int depth_ = 1;     // the LR stack's bottom state
  int open_groups_ = 0;

  void grow(int n) {
    depth_ += n;
    if (depth_ > kTamParseStackLimit) tam_parse_error("parser stack overflow");
  }

  int unary(RegexOp op, int power = 0) {
    const int i = tree_.add(op, &operand_, 1, power);
    regex_check_operands(tree_, i);
    return i;
  }

  // Shifts tokens until an exp stands on top: "(" and "!" stack up, a
  // symbol's machine becomes a leaf. Returns nothing new: the next token is
  // read by after_operand.
  int shift_operand(int token) {
    for (;;) {
      switch (token) {
        case TAMTokenSymbol:
          grow(1);
          operand_ = tree_.add_leaf(tam_scanner.symbol);
          tam_scanner.symbol = nullptr;
          return token;
        case TAMTokenOpen:
          grow(1);
          stack_.push_back(Item{kOpen, {}, 0});
          ++open_groups_;
          break;
        case TAMTokenComplement:
          grow(1);
          stack_.push_back(Item{kBang, {}, 0});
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
      operand_ = unary(RegexOp::kComplement);
    }
    for (;;) {
      int token = tam_next_token();
      switch (token) {
        case TAMTokenStar:
        case TAMTokenPlus:
          grow(1);
          operand_ = unary(token == TAMTokenPlus ? RegexOp::kPlus : RegexOp::kStar);
          --depth_;
          break;
        case TAMTokenOptional:
          grow(1);
          operand_ = unary(RegexOp::kOptional);
          --depth_;
          break;
        case TAMTokenPower:
          grow(1);
          operand_ = unary(RegexOp::kPower, tam_scanner.power);
          --depth_;
          break;
        default:
          return token;
      }
    }
  }

  // Applies the pending operators on top of the stack that bind at least as
  // tightly as the level (all of them for level 0); with keep_run, a run of
  // unions stays open for the next operand.
  void reduce_pending(int min_level, bool keep_run = false) {
    while (!stack_.empty() && stack_.back().kind == kPending &&
           level(stack_.back().op) >= min_level) {
      Item &item = stack_.back();
      if (item.op == TAMTokenUnion) {
        if (keep_run) return;
        item.operands.push_back(operand_);
        operand_ = tree_.add(RegexOp::kUnion, item.operands.data(), (int)item.operands.size());
      } else {
        const int operands[2] = {item.operands[0], operand_};
        operand_ = tree_.add(binary_op(item.op), operands, 2);
        regex_check_operands(tree_, operand_);
      }
      stack_.pop_back();
      depth_ -= 2;
    }
  }

  // seq := exp, or seq := seq exp.
  void append_to_sequence() {
    if (!stack_.empty() && stack_.back().kind == kSeq)
      --depth_;
    else
      stack_.push_back(Item{kSeq, {}, 0});
    stack_.back().operands.push_back(operand_);
    operand_ = -1;
  }

  // Before ")" or the end: the group's last exp joins its sequence; returns
  // the node of the group (its one element, or the sequence of them).
  int close_group() {
    reduce_pending(0);
    append_to_sequence();
    std::vector<int> elements = std::move(stack_.back().operands);
    stack_.pop_back();
    if (elements.size() == 1) return elements[0];
    return tree_.add(RegexOp::kSequence, elements.data(), (int)elements.size());
  }
};

// Parses the expression that the scanner points at into a new tree, plans
// and builds it: the result in tam_parse_result.
void parse_with(const TamRegexOptions &options) {
  RegexTree tree(tam_regex_labels, options);
  Parser parser(tree);
  parser.run();
  regex_plan(tree);
  tam_parse_result = regex_build(tree);
}

}  // namespace

void tam_parse() { parse_with(TamRegexOptions{}); }

Aut *TAMCompileRegex(const char *text, TamLabelSet *set) {
  return TAMCompileRegexWith(text, set, TamRegexOptions{});
}

Aut *TAMCompileRegexWith(const char *text, TamLabelSet *set, const TamRegexOptions &options) {
  const char *p = text;
  if (p != nullptr)
    while (isspace((unsigned char)*p)) ++p;
  if (p == nullptr || *p == '\0') return TAMEpsilonMachine();
  tam_regex_labels = set;
  tam_parse_result = nullptr;
  tam_scan_begin(text);
  parse_with(options);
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
  // The caret line is made whole and written at once: standard error is
  // unbuffered, and a long expression must not cost one write per character.
  std::string caret(start, (size_t)(cursor - start));
  for (char &c : caret)
    if (c != '\n') c = '-';
  caret += "^\n";
  fwrite(caret.data(), 1, caret.size(), stderr);
  // No error is ever recovered from: the first one ends the run.
  ++parse_errors;
  fputs("Too many errors: compiled machines are probably not what you want.\n", stderr);
  fputs("Exiting.\n", stderr);
  exit(1);
}
