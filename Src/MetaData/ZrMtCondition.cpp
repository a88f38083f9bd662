/*
 * Decides whether a text may stand as a condition over the register, answering yes or no and
 * changing nothing. Tokenizer first cuts the whole text into tokens and closes the list with an
 * End token; Grammar then walks that list by recursive descent, building no tree. The order
 * matters: Grammar bounds itself by the End token alone, so it may only run on a list that
 * Tokenizer finished. Since neither step rewrites the text, what a caller appends to a statement
 * is exactly what was checked.
 */
#include "ZrMtCondition.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ZRK {
namespace mt {

namespace {

enum class TokenKind { Word, Number, Text, Operator, Open, Close, Comma, End };

// The text keeps the source's spelling, a quoted string with its quotes and doubled quotes
// included; End carries an empty text.
struct Token {
    TokenKind kind;
    std::string text;
};

// Hostile input could otherwise nest parentheses or Not deep enough to
// exhaust the stack; no legitimate condition comes near this.
constexpr int kMaxNesting = 32;

// A closed list: a word outside it is refused wherever an operand is due, which is what keeps
// function names, other columns and Select out.
constexpr const char* kRegisterColumns[] = {"KyMtDtType",    "KyMtTableName", "KyMtDtName",
                                            "KyRecordCount", "KyLeft",        "KyRight",
                                            "KyTop",         "KyBottom",      "KyMtState"};

// ASCII classes on purpose: the caller's locale must not widen what the
// store will later read as a name or as white space.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsWordStart(char c) { return IsLetter(c) || c == '_'; }
bool IsWordChar(char c) { return IsWordStart(c) || IsDigit(c); }
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Both must end together, so neither "KyTo" nor "KyTopX" is taken for "KyTop".
bool SameWord(const std::string& word, const char* name) {
    std::size_t i = 0;
    for (; i < word.size() && name[i] != '\0'; ++i)
        if (AsciiLower(word[i]) != AsciiLower(name[i])) return false;
    return i == word.size() && name[i] == '\0';
}

bool IsRegisterColumn(const std::string& word) {
    for (const char* column : kRegisterColumns)
        if (SameWord(word, column)) return true;
    return false;
}

// Splits text into tokens; false on any character that has no place in a
// register condition (";", quotes other than "'", comment openers, "@", ...).
class Tokenizer {
public:
    // Keeps a reference only, so the text must outlive the tokenizer.
    explicit Tokenizer(const std::string& text) : text_(text) {}

    // An empty or blank text succeeds with End as the only token; Grammar then refuses it for want
    // of an operand. After a failure the tokens read so far stay in the list and mean nothing.
    bool Run(std::vector<Token>& tokens) {
        while (SkipSpace()) {
            Token token;
            if (!Next(token)) return false;
            tokens.push_back(std::move(token));
        }
        tokens.push_back({TokenKind::End, {}});
        return true;
    }

private:
    bool SkipSpace() {
        while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
        return pos_ < text_.size();
    }

    // Needs pos_ inside the text, which SkipSpace has just made sure of. The first character
    // settles the kind: ".5" starts a number, while a lone "." falls through to Operator and is
    // refused there.
    bool Next(Token& token) {
        const char c = text_[pos_];
        if (IsWordStart(c)) return Word(token);
        if (IsDigit(c) || (c == '.' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1])))
            return Number(token);
        if (c == '\'') return Text(token);
        if (c == '(' || c == ')' || c == ',') {
            token.kind = c == '('   ? TokenKind::Open
                         : c == ')' ? TokenKind::Close
                                    : TokenKind::Comma;
            token.text.assign(1, c);
            ++pos_;
            return true;
        }
        return Operator(token);
    }

    bool Word(Token& token) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && IsWordChar(text_[pos_])) ++pos_;
        token.kind = TokenKind::Word;
        token.text = text_.substr(start, pos_ - start);
        return true;
    }

    // Takes "10", "1.", ".5" and "1e-3"; refuses "1e" for its missing exponent and "1.2.3" for the
    // second point. A sign is no part of the number: "-5" becomes an operator and a number, which
    // Operand joins again.
    bool Number(Token& token) {
        const std::size_t start = pos_;
        SkipDigits();
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            SkipDigits();
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (pos_ >= text_.size() || !IsDigit(text_[pos_])) return false;
            SkipDigits();
        }
        // "10abc" or "0x1F" is no number of ours.
        if (pos_ < text_.size() && (IsWordChar(text_[pos_]) || text_[pos_] == '.')) return false;
        token.kind = TokenKind::Number;
        token.text = text_.substr(start, pos_ - start);
        return true;
    }

    void SkipDigits() {
        while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }

    // Reads up to the closing quote; a string left open to the end of the text is refused.
    bool Text(Token& token) {
        std::size_t at = pos_ + 1;
        for (;;) {
            if (at >= text_.size()) return false;
            const char c = text_[at];
            // Some stores read a backslash as an escape inside quotes, which
            // would let the quote that follows it end the literal unseen.
            if (c == '\\') return false;
            if (c == '\'') {
                // A doubled quote stands for one inside the string. In 'a''b' the quotes at
                // offsets 2 and 3 are stepped over together, the scan goes on at b, and the quote
                // at offset 5 ends the token.
                if (at + 1 < text_.size() && text_[at + 1] == '\'') {
                    at += 2;
                    continue;
                }
                break;
            }
            ++at;
        }
        token.kind = TokenKind::Text;
        token.text = text_.substr(pos_, at + 1 - pos_);
        pos_ = at + 1;
        return true;
    }

    bool Operator(Token& token) {
        // Longer operators come first, or "<=" would be read as "<" and "=" and Grammar would
        // refuse it. "--" does get through here as two minus signs; Grammar stops it, because a
        // sign must be followed by a number.
        static const char* const kOperators[] = {"<=", ">=", "<>", "!=", "=", "<", ">", "+", "-"};
        for (const char* op : kOperators) {
            const std::size_t length = std::char_traits<char>::length(op);
            if (text_.compare(pos_, length, op) == 0) {
                token.kind = TokenKind::Operator;
                token.text = op;
                pos_ += length;
                return true;
            }
        }
        return false;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

// Recursive descent over the tokens:
//   condition := term { Or term }
//   term      := factor { And factor }
//   factor    := Not factor | "(" condition ")" | operand tail
//   tail      := comparison operand | [Not] Between operand And operand
//              | [Not] In "(" operand { "," operand } ")" | [Not] Like operand
//              | Is [Not] Null
//   operand   := column | [sign] number | text
class Grammar {
public:
    explicit Grammar(const std::vector<Token>& tokens) : tokens_(tokens) {}

    // Without the test for End, a valid start would carry whatever follows it, as in "KyTop > 1
    // KyLeft".
    bool Accepts() { return Condition() && Peek().kind == TokenKind::End; }

private:
    const Token& Peek() const { return tokens_[pos_]; }
    // Staying on End keeps the index valid for every later Peek.
    void Skip() {
        if (tokens_[pos_].kind != TokenKind::End) ++pos_;
    }

    // Moves on only when the word matches, so callers can try one keyword after another. A quoted
    // 'and' is a Text token and is never taken for a keyword.
    bool TakeKeyword(const char* word) {
        if (Peek().kind != TokenKind::Word || !SameWord(Peek().text, word)) return false;
        Skip();
        return true;
    }

    bool Take(TokenKind kind) {
        if (Peek().kind != kind) return false;
        Skip();
        return true;
    }

    bool Condition() {
        if (!Term()) return false;
        while (TakeKeyword("Or"))
            if (!Term()) return false;
        return true;
    }

    bool Term() {
        if (!Factor()) return false;
        while (TakeKeyword("And"))
            if (!Factor()) return false;
        return true;
    }

    // Every Not and every parenthesis costs one level, and so does the comparison inside: 31
    // parentheses around "KyTop = 1" pass, 32 do not. The level is given back on the way out, so
    // factors side by side do not add up.
    bool Factor() {
        if (++depth_ > kMaxNesting) return false;
        bool ok;
        if (TakeKeyword("Not"))
            ok = Factor();
        else if (Take(TokenKind::Open))
            ok = Condition() && Take(TokenKind::Close);
        else
            ok = Operand() && Tail();
        --depth_;
        return ok;
    }

    bool Tail() {
        if (Peek().kind == TokenKind::Operator && IsComparison(Peek().text)) {
            Skip();
            return Operand();
        }
        if (TakeKeyword("Is")) {
            TakeKeyword("Not");
            return TakeKeyword("Null");
        }
        // The result is ignored because Not is optional here, but once it is taken only Between,
        // Like or In may follow.
        TakeKeyword("Not");
        // Between takes its own And before Term can see it: in "KyTop Between 1 And 5 And KyLeft >
        // 0" the first And parts the bounds and the second joins two factors.
        if (TakeKeyword("Between")) return Operand() && TakeKeyword("And") && Operand();
        if (TakeKeyword("Like")) return Operand();
        if (TakeKeyword("In")) return List();
        return false;
    }

    // At least one operand is needed, and one after each comma, so "()" and "(1,)" are refused.
    bool List() {
        if (!Take(TokenKind::Open) || !Operand()) return false;
        while (Take(TokenKind::Comma))
            if (!Operand()) return false;
        return Take(TokenKind::Close);
    }

    bool Operand() {
        const Token& token = Peek();
        // A sign goes before a number only; "-KyLeft" is refused.
        if (token.kind == TokenKind::Operator && (token.text == "+" || token.text == "-")) {
            Skip();
            return Take(TokenKind::Number);
        }
        if (token.kind == TokenKind::Number || token.kind == TokenKind::Text) {
            Skip();
            return true;
        }
        if (token.kind == TokenKind::Word && IsRegisterColumn(token.text)) {
            Skip();
            return true;
        }
        return false;
    }

    // Tokenizer makes no operators but the comparisons and the two signs, so ruling out the signs
    // is enough. An operator added to its list would count as a comparison here.
    static bool IsComparison(const std::string& op) { return op != "+" && op != "-"; }

    const std::vector<Token>& tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

bool IsRegisterCondition(const TAVO::TavoString& expression) {
    std::vector<Token> tokens;
    if (!Tokenizer(expression.Str()).Run(tokens)) return false;
    return Grammar(tokens).Accepts();
}

}  // namespace mt
}  // namespace ZRK
