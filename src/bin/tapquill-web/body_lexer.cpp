#include "body_lexer.h"

#include <algorithm>

#include "fault_wording.h"
#include "ndef/hex.h"
#include "ndef/utf.h"
#include "string_scan.h"

namespace tapquill::web {

bool BodyLexer::fail_at_peek(std::string_view message, FaultClass fault_class) {
    return record_fault(fault_class, message, std::min(pos_ + 1, body_.size()));
}

bool BodyLexer::fail_consumed(std::string_view message, FaultClass fault_class) {
    return record_fault(fault_class, message, pos_);
}

bool BodyLexer::record_fault(FaultClass fault_class, std::string_view message, std::size_t end) {
    fault_class_ = fault_class;
    fault_end_ = end;
    fault_message_.clear();
    if (!path_.empty()) {
        fault_message_.append(path_);
        fault_message_.append(": ");
    }
    fault_message_.append(message);
    return false;
}

RequestFault BodyLexer::fault() const {
    std::string message = fault_message_;
    append_position(body_, fault_end_, message);
    return RequestFault{fault_class_, std::move(message)};
}

bool BodyLexer::read_colon() {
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

bool BodyLexer::read_literal(std::string_view literal) {
    for (const char expected : literal) {
        if (pos_ == body_.size() || body_[pos_] != expected) {
            return fail_at_peek(EXPECTED_IDENT);
        }
        ++pos_;
    }
    return true;
}

void BodyLexer::skip_digits() {
    while (at_digit()) {
        ++pos_;
    }
}

bool BodyLexer::read_number(NumberToken& number) {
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
    number.text = body_.substr(start, pos_ - start);
    return true;
}

bool BodyLexer::read_string(std::string& out) {
    bool valid_utf8 = true;
    std::size_t run_start = pos_;
    for (;;) {
        const std::size_t stop = find_string_stop(body_, pos_);
        if (valid_utf8) {
            valid_utf8 = ndef::is_valid_utf8(body_.substr(pos_, stop - pos_));
        }
        pos_ = stop;
        if (pos_ == body_.size()) {
            return fail_at_peek(EOF_STRING);
        }
        const char c = body_[pos_];
        if (c != '"' && c != '\\') {
            return fail_at_peek(CONTROL_CHARACTER);
        }
        out.append(body_.substr(run_start, pos_ - run_start));
        ++pos_;
        if (c == '"') {
            return valid_utf8 || fail_consumed(INVALID_CODE_POINT);
        }
        if (!decode_escape(out)) {
            return false;
        }
        run_start = pos_;
    }
}

bool BodyLexer::decode_escape(std::string& out) {
    if (pos_ == body_.size()) {
        return fail_at_peek(EOF_STRING);
    }
    const char c = body_[pos_++];
    switch (c) {
        case '"':
        case '\\':
        case '/':
            out.push_back(c);
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
            return decode_unicode_escape(out);
        default:
            return fail_consumed(INVALID_ESCAPE);
    }
}

bool BodyLexer::decode_unicode_escape(std::string& out) {
    std::uint32_t first = 0;
    if (!read_hex4(first)) {
        return false;
    }
    if (first >= 0xDC00 && first <= 0xDFFF) {
        return fail_consumed(LONE_SURROGATE);
    }
    if (first < 0xD800 || first > 0xDBFF) {
        ndef::append_utf8(out, static_cast<char32_t>(first));
        return true;
    }
    for (const char expected : {'\\', 'u'}) {
        if (pos_ == body_.size()) {
            return fail_at_peek(EOF_STRING);
        }
        if (body_[pos_++] != expected) {
            return fail_consumed(UNEXPECTED_END_OF_ESCAPE);
        }
    }
    std::uint32_t second = 0;
    if (!read_hex4(second)) {
        return false;
    }
    if (second < 0xDC00 || second > 0xDFFF) {
        return fail_consumed(LONE_SURROGATE);
    }
    ndef::append_utf8(
        out, static_cast<char32_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)));
    return true;
}

bool BodyLexer::read_hex4(std::uint32_t& value) {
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

bool BodyLexer::skip_string() {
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

bool BodyLexer::skip_escape() {
    if (pos_ == body_.size()) {
        return fail_at_peek(EOF_STRING);
    }
    switch (body_[pos_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        case 'u': {
            std::uint32_t ignored = 0;
            return read_hex4(ignored);
        }
        default:
            return fail_consumed(INVALID_ESCAPE);
    }
}

}  // namespace tapquill::web
