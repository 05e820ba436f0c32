// The tokens of a request body read in one pass: whitespace, punctuation, literals, numbers
// and strings, with the first fault met and the position it is reported at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fault_wording.h"
#include "ndef/hex.h"
#include "program_request.h"
#include "string_scan.h"

namespace tapquill::web {

// A number as written in the body; `is_integer` when it has neither fraction nor exponent.
struct NumberToken {
    std::string_view text;
    bool is_integer = false;
};

// Every member that can fail returns false once the first fault has been recorded; the
// caller stops reading then and asks for fault().
class BodyLexer {
  public:
    static constexpr int END_OF_BODY = -1;

    explicit BodyLexer(std::string_view body) : body_(body) {}

    // The next byte after whitespace, not consumed, or END_OF_BODY.
    int peek_past_whitespace() {
        while (pos_ < body_.size() && is_whitespace(byte(pos_))) {
            ++pos_;
        }
        return pos_ < body_.size() ? byte(pos_) : END_OF_BODY;
    }

    // Consumes the byte peek_past_whitespace() returned.
    void advance() { ++pos_; }

    static bool is_number_start(int c) { return c == '-' || is_digit(c); }

    // Faults inside a member's value carry its path ("text", "[0]"); empty for none. The
    // text must outlive the lexer's use of it.
    void set_path(std::string_view path) { path_ = path; }

    // A fault shown by the byte at the read position, or by the end of the body.
    bool fail_at_peek(std::string_view message, FaultClass fault_class = FaultClass::syntax);
    // A fault known once the bytes up to the read position were consumed.
    bool fail_consumed(std::string_view message, FaultClass fault_class = FaultClass::syntax);

    // The recorded fault, its message ending in the position.
    [[nodiscard]] RequestFault fault() const;

    // A ":" after whitespace.
    bool read_colon();
    // `literal` at the read position, byte by byte.
    bool read_literal(std::string_view literal);
    // A number of JSON's grammar at the read position, which is '-' or a digit.
    bool read_number(NumberToken& number);
    // The rest of a string whose opening quote was consumed, decoded into `out`. A UTF-8
    // fault is reported once the string has ended, at its closing quote.
    bool read_string(std::string& out);
    // The same, only scanned to its end: neither UTF-8 nor surrogate pairs are checked.
    bool skip_string();

  private:
    static bool is_whitespace(unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }
    static bool is_digit(int c) { return c >= '0' && c <= '9'; }

    unsigned char byte(std::size_t at) const { return static_cast<unsigned char>(body_[at]); }
    bool at_digit() const { return pos_ < body_.size() && is_digit(byte(pos_)); }
    void skip_digits();

    // The byte a one-letter escape after a backslash stands for, or NUL for none.
    static constexpr char short_escape_value(char c) {
        switch (c) {
            case '"':
            case '\\':
            case '/':
                return c;
            case 'b':
                return '\b';
            case 'f':
                return '\f';
            case 'n':
                return '\n';
            case 'r':
                return '\r';
            case 't':
                return '\t';
            default:
                return '\0';
        }
    }

    bool decode_escape(std::string& out);
    bool decode_unicode_escape(std::string& out);
    bool skip_escape();
    bool read_hex4(std::uint32_t& value);

    bool record_fault(FaultClass fault_class, std::string_view message, std::size_t end);

    std::string_view body_;
    std::size_t pos_ = 0;
    std::string_view path_;
    FaultClass fault_class_ = FaultClass::syntax;
    std::string fault_message_;
    std::size_t fault_end_ = 0;  // just past the byte the fault is reported at
};

// The readers a skipped value runs through for every token are inline, so that the skipping
// loop keeps the read position in a register.

inline bool BodyLexer::read_colon() {
    const int c = peek_past_whitespace();
    if (c == END_OF_BODY) {
        return fail_at_peek(EOF_OBJECT);
    }
    if (c != ':') {
        return fail_at_peek(EXPECTED_COLON);
    }
    ++pos_;
    return true;
}

inline bool BodyLexer::read_literal(std::string_view literal) {
    for (const char expected : literal) {
        if (pos_ == body_.size() || body_[pos_] != expected) {
            return fail_at_peek(EXPECTED_IDENT);
        }
        ++pos_;
    }
    return true;
}

inline void BodyLexer::skip_digits() {
    while (at_digit()) {
        ++pos_;
    }
}

inline bool BodyLexer::read_number(NumberToken& number) {
    const std::size_t start = pos_;
    if (body_[pos_] == '-') {
        ++pos_;
    }
    if (!at_digit()) {
        return fail_at_peek(INVALID_NUMBER);
    }
    if (body_[pos_++] == '0') {
        if (at_digit()) {
            return fail_at_peek(INVALID_NUMBER);
        }
    } else {
        skip_digits();
    }
    number.is_integer = true;
    if (pos_ < body_.size() && body_[pos_] == '.') {
        number.is_integer = false;
        ++pos_;
        if (!at_digit()) {
            return fail_at_peek(INVALID_NUMBER);
        }
        skip_digits();
    }
    if (pos_ < body_.size() && (body_[pos_] == 'e' || body_[pos_] == 'E')) {
        number.is_integer = false;
        ++pos_;
        if (pos_ < body_.size() && (body_[pos_] == '+' || body_[pos_] == '-')) {
            ++pos_;
        }
        if (!at_digit()) {
            return fail_at_peek(INVALID_NUMBER);
        }
        skip_digits();
    }
    number.text = std::string_view(body_.data() + start, pos_ - start);
    return true;
}

inline bool BodyLexer::read_hex4(std::uint32_t& value) {
    for (int i = 0; i < 4; ++i) {
        if (pos_ == body_.size()) {
            return fail_at_peek(EOF_STRING);
        }
        const int digit = ndef::hex_value(body_[pos_++]);
        if (digit < 0) {
            return fail_consumed(INVALID_ESCAPE);
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

inline bool BodyLexer::skip_string() {
    for (;;) {
        pos_ = find_string_stop(body_, pos_);
        if (pos_ == body_.size()) {
            return fail_at_peek(EOF_STRING);
        }
        const char c = body_[pos_];
        if (c != '"' && c != '\\') {
            return fail_at_peek(CONTROL_CHARACTER);
        }
        ++pos_;
        if (c == '"') {
            return true;
        }
        if (!skip_escape()) {
            return false;
        }
    }
}

inline bool BodyLexer::skip_escape() {
    if (pos_ == body_.size()) {
        return fail_at_peek(EOF_STRING);
    }
    const char c = body_[pos_++];
    if (c == 'u') {
        std::uint32_t ignored = 0;
        return read_hex4(ignored);
    }
    return short_escape_value(c) != '\0' || fail_consumed(INVALID_ESCAPE);
}

}  // namespace tapquill::web
