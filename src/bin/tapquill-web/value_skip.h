// Reading past the value of a member nobody asked for, of any type and depth, without
// building it: the open arrays and objects are a stack of bits, so depth costs no recursion.
// Inline, so that the skipping loop and the lexer's readers compile as one.
#pragma once

#include <string_view>
#include <vector>

#include "body_lexer.h"
#include "fault_wording.h"

namespace tapquill::web {

class ValueSkipper {
  public:
    explicit ValueSkipper(BodyLexer& lexer) : lexer_(lexer) {}

    // Reads past one value after whitespace; false once the lexer has recorded a fault.
    bool skip();

  private:
    bool skip_key_and_colon(std::string_view eof_message);

    BodyLexer& lexer_;
    std::vector<bool> open_;  // one per open container, innermost last; true for an array
};

inline bool ValueSkipper::skip() {
    open_.clear();
    bool in_array = false;  // open_.back() while open_ is not empty, read only when it changes
    std::string_view eof_message = EOF_VALUE;  // what a missing value is called here
    for (;;) {
        // A value must come.
        int c = lexer_.peek_past_whitespace();
        switch (c) {
            case BodyLexer::END_OF_BODY:
                return lexer_.fail_at_peek(eof_message);
            case '[':
            case '{': {
                const bool is_array = c == '[';
                lexer_.advance();
                if (lexer_.peek_past_whitespace() == (is_array ? ']' : '}')) {
                    lexer_.advance();
                    break;
                }
                open_.push_back(is_array);
                in_array = is_array;
                if (!is_array && !skip_key_and_colon(EOF_OBJECT)) {
                    return false;
                }
                eof_message = is_array ? EOF_LIST : EOF_VALUE;
                continue;
            }
            case '"':
                lexer_.advance();
                if (!lexer_.skip_string()) {
                    return false;
                }
                break;
            case 't':
            case 'f':
            case 'n':
                if (!lexer_.read_literal(c == 't' ? "true" : c == 'f' ? "false" : "null")) {
                    return false;
                }
                break;
            default: {
                if (!BodyLexer::is_number_start(c)) {
                    return lexer_.fail_at_peek(EXPECTED_VALUE);
                }
                NumberToken ignored;
                if (!lexer_.read_number(ignored)) {
                    return false;
                }
                break;
            }
        }
        // A value has ended: close containers until one goes on with ",".
        for (;;) {
            if (open_.empty()) {
                return true;
            }
            c = lexer_.peek_past_whitespace();
            const char closer = in_array ? ']' : '}';
            if (c == closer) {
                lexer_.advance();
                open_.pop_back();
                in_array = !open_.empty() && open_.back();
                continue;
            }
            if (c == BodyLexer::END_OF_BODY) {
                return lexer_.fail_at_peek(in_array ? EOF_LIST : EOF_OBJECT);
            }
            if (c != ',') {
                return lexer_.fail_at_peek(in_array ? EXPECTED_COMMA_OR_BRACKET
                                                    : EXPECTED_COMMA_OR_BRACE);
            }
            lexer_.advance();
            if (lexer_.peek_past_whitespace() == closer) {
                return lexer_.fail_at_peek(TRAILING_COMMA);
            }
            if (!in_array && !skip_key_and_colon(EOF_VALUE)) {
                return false;
            }
            eof_message = in_array ? EOF_LIST : EOF_VALUE;
            break;
        }
    }
}

// A member's key inside a skipped object and the ":" after it; `eof_message` is what the
// body ending before the key is called.
inline bool ValueSkipper::skip_key_and_colon(std::string_view eof_message) {
    const int c = lexer_.peek_past_whitespace();
    if (c == BodyLexer::END_OF_BODY) {
        return lexer_.fail_at_peek(eof_message);
    }
    if (c != '"') {
        return lexer_.fail_at_peek(KEY_MUST_BE_STRING);
    }
    lexer_.advance();
    return lexer_.skip_string() && lexer_.read_colon();
}

}  // namespace tapquill::web
