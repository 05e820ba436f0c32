#include "value_skip.h"

#include <string_view>

#include "fault_wording.h"

namespace tapquill::web {

bool ValueSkipper::skip() {
    open_.clear();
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
                if (!is_array && !skip_key_and_colon(EOF_OBJECT)) {
                    return false;
                }
                eof_message = is_array ? EOF_LIST : EOF_VALUE;
                continue;
            }
            default:
                if (!skip_scalar(c)) {
                    return false;
                }
                break;
        }
        // A value has ended: close containers until one goes on with ",".
        for (;;) {
            if (open_.empty()) {
                return true;
            }
            c = lexer_.peek_past_whitespace();
            const bool in_array = open_.back();
            const char closer = in_array ? ']' : '}';
            if (c == closer) {
                lexer_.advance();
                open_.pop_back();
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

// A string, literal or number at the peeked byte `c`.
bool ValueSkipper::skip_scalar(int c) {
    switch (c) {
        case '"':
            lexer_.advance();
            return lexer_.skip_string();
        case 't':
            return lexer_.read_literal("true");
        case 'f':
            return lexer_.read_literal("false");
        case 'n':
            return lexer_.read_literal("null");
        default: {
            if (!BodyLexer::is_number_start(c)) {
                return lexer_.fail_at_peek(EXPECTED_VALUE);
            }
            NumberToken ignored;
            return lexer_.read_number(ignored);
        }
    }
}

// A member's key inside a skipped object and the ":" after it; `eof_message` is what the
// body ending before the key is called.
bool ValueSkipper::skip_key_and_colon(std::string_view eof_message) {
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
