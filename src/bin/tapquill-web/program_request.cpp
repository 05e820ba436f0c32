#include "program_request.h"

#include <utility>

#include "body_lexer.h"
#include "fault_wording.h"
#include "value_skip.h"

namespace tapquill::web {
namespace {

constexpr std::string_view ELEMENT_PATH = "[0]";

// The two accepted shapes, {"text": "..."} and ["..."], and the first fault of any other.
class BodyParser {
  public:
    explicit BodyParser(std::string_view body) : lexer_(body), skipper_(lexer_) {}

    std::expected<ProgramRequest, RequestFault> read() {
        ProgramRequest request;
        if (read_top_level(request.text) && expect_only_whitespace()) {
            return request;
        }
        return std::unexpected(lexer_.fault());
    }

  private:
    bool read_top_level(std::string& text) {
        const int c = lexer_.peek_past_whitespace();
        if (c == BodyLexer::END_OF_BODY) {
            return lexer_.fail_at_peek(EOF_VALUE);
        }
        if (c == '{') {
            return read_object_form(text);
        }
        if (c == '[') {
            return read_array_form(text);
        }
        return read_wrong_value(EXPECTING_REQUEST);
    }

    bool expect_only_whitespace() {
        if (lexer_.peek_past_whitespace() != BodyLexer::END_OF_BODY) {
            return lexer_.fail_at_peek(TRAILING_CHARACTERS);
        }
        return true;
    }

    bool read_object_form(std::string& text) {
        lexer_.advance();
        bool first = true;
        bool has_text = false;
        std::string key;
        for (;;) {
            int c = lexer_.peek_past_whitespace();
            if (c == BodyLexer::END_OF_BODY) {
                return lexer_.fail_at_peek(EOF_OBJECT);
            }
            if (c == '}') {
                lexer_.advance();
                break;
            }
            if (!first) {
                if (c != ',') {
                    return lexer_.fail_at_peek(EXPECTED_COMMA_OR_BRACE);
                }
                lexer_.advance();
                c = lexer_.peek_past_whitespace();
                if (c == BodyLexer::END_OF_BODY) {
                    return lexer_.fail_at_peek(EOF_VALUE);
                }
                if (c == '}') {
                    return lexer_.fail_at_peek(TRAILING_COMMA);
                }
            }
            first = false;
            if (c != '"') {
                return lexer_.fail_at_peek(KEY_MUST_BE_STRING);
            }
            lexer_.advance();
            key.clear();
            if (!lexer_.read_string(key)) {
                return false;
            }
            const bool is_text = key == "text";
            if (is_text && has_text) {
                return lexer_.fail_consumed(DUPLICATE_TEXT, FaultClass::shape);
            }
            if (!lexer_.read_colon()) {
                return false;
            }
            lexer_.set_path(key);
            if (!(is_text ? read_string_value(text) : skipper_.skip())) {
                return false;
            }
            lexer_.set_path({});
            has_text = has_text || is_text;
        }
        if (!has_text) {
            return lexer_.fail_consumed(MISSING_TEXT, FaultClass::shape);
        }
        return true;
    }

    bool read_array_form(std::string& text) {
        lexer_.advance();
        int c = lexer_.peek_past_whitespace();
        if (c == BodyLexer::END_OF_BODY) {
            return lexer_.fail_at_peek(EOF_LIST);
        }
        if (c == ']') {
            lexer_.advance();
            return lexer_.fail_consumed(EMPTY_ARRAY, FaultClass::shape);
        }
        lexer_.set_path(ELEMENT_PATH);
        if (!read_string_value(text)) {
            return false;
        }
        lexer_.set_path({});
        c = lexer_.peek_past_whitespace();
        if (c == ']') {
            lexer_.advance();
            return true;
        }
        if (c == BodyLexer::END_OF_BODY) {
            return lexer_.fail_at_peek(EOF_LIST);
        }
        if (c == ',') {
            lexer_.advance();
            if (lexer_.peek_past_whitespace() == ']') {
                return lexer_.fail_at_peek(TRAILING_COMMA);
            }
        }
        return lexer_.fail_at_peek(TRAILING_CHARACTERS);
    }

    // The value of `text` or the array's element: a string, or an invalid-type fault.
    bool read_string_value(std::string& text) {
        const int c = lexer_.peek_past_whitespace();
        if (c == BodyLexer::END_OF_BODY) {
            return lexer_.fail_at_peek(EOF_VALUE);
        }
        if (c == '"') {
            lexer_.advance();
            return lexer_.read_string(text);
        }
        return read_wrong_value(EXPECTING_STRING);
    }

    // Reads a value of the wrong type whole and reports it as found. An array or object is
    // recognised by its first byte and left unread.
    bool read_wrong_value(std::string_view expected) {
        std::string found;
        if (!read_found_value(found)) {
            return false;
        }
        return lexer_.fail_consumed(invalid_type(found, expected), FaultClass::shape);
    }

    bool read_found_value(std::string& found) {
        const int c = lexer_.peek_past_whitespace();
        switch (c) {
            case 'n':
                found = "null";
                return lexer_.read_literal("null");
            case 't':
            case 'f': {
                const std::string_view literal = c == 't' ? "true" : "false";
                found = found_boolean(literal);
                return lexer_.read_literal(literal);
            }
            case '"': {
                lexer_.advance();
                std::string decoded;
                if (!lexer_.read_string(decoded)) {
                    return false;
                }
                found = found_string(decoded);
                return true;
            }
            case '[':
                found = "sequence";
                return true;
            case '{':
                found = "map";
                return true;
            default:
                return read_found_number(c, found);
        }
    }

    bool read_found_number(int c, std::string& found) {
        if (!BodyLexer::is_number_start(c)) {
            return lexer_.fail_at_peek(EXPECTED_VALUE);
        }
        NumberToken number;
        if (!lexer_.read_number(number)) {
            return false;
        }
        auto wording = found_number(number.text, number.is_integer);
        if (!wording) {
            return lexer_.fail_consumed(wording.error());
        }
        found = std::move(*wording);
        return true;
    }

    BodyLexer lexer_;
    ValueSkipper skipper_;
};

}  // namespace

std::expected<ProgramRequest, RequestFault> read_program_request(std::string_view body) {
    return BodyParser(body).read();
}

}  // namespace tapquill::web
