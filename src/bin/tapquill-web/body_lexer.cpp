/*
 * Decodes JSON strings and records faults for the lexer. Plain runs are located by a scan and
 * copied whole, with the escapes between them decoded one by one. A fault stores its message and
 * end offset, and the resulting false is passed straight up; the position becomes text only when
 * the fault is asked for.
 */
#include "body_lexer.h"

#include <algorithm>
#include <utility>

#include "ndef/utf.h"

namespace tapquill::web {

bool BodyLexer::fail_at_peek(std::string_view message, FaultClass fault_class) {
    // Counts the peeked byte as included, capped at the end of the body: in a body of 5 bytes,
    // read positions 4 and 5 both give 5.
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

bool BodyLexer::read_string(std::string& out) {
    bool valid_utf8 = true;
    std::size_t run_start = pos_;
    for (;;) {
        const std::size_t stop = find_string_stop(body_, pos_);
        // A bad run only clears the flag and scanning goes on, so a control character, bad escape
        // or missing quote further on is reported instead.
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
    if (c == 'u') {
        return decode_unicode_escape(out);
    }
    const char unescaped = short_escape_value(c);
    if (unescaped == '\0') {
        return fail_consumed(INVALID_ESCAPE);
    }
    out.push_back(unescaped);
    return true;
}

bool BodyLexer::decode_unicode_escape(std::string& out) {
    // Must start at zero, since read_hex4 shifts its digits into the value it is given.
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
    // Each half carries ten bits: D83D and DE00 give 10000 + F400 + 200 = 1F600 in hex.
    ndef::append_utf8(
        out, static_cast<char32_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)));
    return true;
}

}  // namespace tapquill::web
