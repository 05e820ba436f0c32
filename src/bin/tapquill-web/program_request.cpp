/*
 * Reads a JSON request body in one pass, with `text` as its only result, and turns the first fault
 * into a message with line and column. BodyReader moves one read position over the body; the top
 * level picks the object form or the one-element array form, and values of other members are
 * checked and skipped without being built. A failing step records the fault and returns false,
 * which its callers pass straight up, so line and column are worked out once at the end. The
 * helpers before the class scan strings and check UTF-8 in blocks.
 */
#include "program_request.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tapquill::web {
namespace {

// Syntax messages.
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_comma_or_bracket = "expected `,` or `]`";
constexpr std::string_view expected_comma_or_brace = "expected `,` or `}`";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view key_must_be_string = "key must be a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view unexpected_end_of_escape = "unexpected end of hex escape";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";

// Shape messages and the parts of the invalid-type message.
constexpr std::string_view missing_text = "missing field `text`";
constexpr std::string_view duplicate_text = "duplicate field `text`";
constexpr std::string_view empty_array =
    "invalid length 0, expected struct ProgramRequest with 1 element";
constexpr std::string_view expecting_string = "a string";
constexpr std::string_view expecting_request = "struct ProgramRequest";
constexpr std::string_view element_path = "[0]";

// Lies outside 0 to 255, so an int returned by a peek can tell it from a byte of the body.
constexpr int end_of_body = -1;

bool is_whitespace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Encodes by the size of the code point: U+00E9 gives C3 A9, from 0xC0 | 3 and 0x80 | 0x29.
// Surrogates are not refused here; decode_unicode_escape has already joined or rejected them.
void append_utf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        const char bytes[] = {static_cast<char>(0xC0 | (cp >> 6)),
                              static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 2);
    } else if (cp < 0x10000) {
        const char bytes[] = {static_cast<char>(0xE0 | (cp >> 12)),
                              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 3);
    } else {
        const char bytes[] = {
            static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 4);
    }
}

// Eight bytes at a time: a set high bit in each byte of the result that may stop a string
// scan. Bytes above the lowest flagged one may be flagged wrongly (borrows), so only the
// lowest one is used.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Subtracting 1 from a zero byte borrows and sets its high bit, while `~x` drops bytes whose high
// bit was set to begin with. A zero byte thus becomes 0x80, and a result of 0 means that no byte
// is zero.
std::uint64_t zero_bytes(std::uint64_t x) {
    return (x - ones) & ~x & highs;
}

// Flags bytes below 0x20, and finds the quote and the backslash by XOR, which turns a matching
// byte into zero. For 0x41 the subtraction of 0x20 gives 0x21 and no flag; for 0x0A it gives 0xEA,
// whose high bit is the flag. Bytes of 0x80 and above are not flagged.
std::uint64_t string_stops(std::uint64_t x) {
    const std::uint64_t controls = (x - ones * 0x20) & ~x & highs;
    return controls | zero_bytes(x ^ (ones * '"')) | zero_bytes(x ^ (ones * '\\'));
}

// Loads from an address of any alignment, which memcpy allows; the caller must have checked that 8
// bytes are left.
std::uint64_t load_word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        // The first byte in memory must be the lowest of the word, since the lowest flag is taken
        // as the first stop.
        word = std::byteswap(word);
    }
    return word;
}

// Bit 7 flags byte 0 and bit 15 flags byte 1, so the index of the lowest set bit divided by 8 is
// the byte's index: 15 / 8 = 1. The mask must not be 0.
std::size_t lowest_flagged_byte(std::uint64_t mask) {
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

// The length of the valid UTF-8 sequence at `p` (lead byte 0x80 or above), or 0.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t available) {
    const unsigned char lead = p[0];
    std::size_t length = 0;
    // The range of the second byte. It is narrower after four lead bytes: E0 and F0 exclude
    // overlong forms, ED excludes surrogates and F4 excludes values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so p[1] is read only when the whole sequence fits.
    if (available < length || p[1] < low || p[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

bool is_string_stop(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// The index of the first quote, backslash or control byte from `pos`, or `size`.
std::size_t find_string_stop(const char* data, std::size_t pos, std::size_t size) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    for (; pos + 16 <= size; pos += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
        // The smaller of a byte and 0x1F equals the byte exactly when it is a control byte. The
        // unsigned minimum keeps bytes of 0x80 and above out.
        const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(x, last_control), x);
        const __m128i stops = _mm_or_si128(
            controls, _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
        if (const int mask = _mm_movemask_epi8(stops); mask != 0) {
            return pos + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        }
    }
#endif
    // After the SSE2 loop at most one word is left for this loop; without SSE2 it does the bulk of
    // the work. The last loop takes the fewer than 8 bytes that remain.
    for (; pos + 8 <= size; pos += 8) {
        if (const std::uint64_t stops = string_stops(load_word(data + pos)); stops != 0) {
            return pos + lowest_flagged_byte(stops);
        }
    }
    while (pos < size && !is_string_stop(static_cast<unsigned char>(data[pos]))) {
        ++pos;
    }
    return pos;
}

bool is_valid_utf8_bytewise(const unsigned char* p, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        // Skips 8 bytes at once when none has its high bit set; otherwise the loop goes on by one
        // ASCII byte or one whole sequence.
        if (i + 8 <= size && (load_word(reinterpret_cast<const char*>(p + i)) & highs) == 0) {
            i += 8;
        } else if (p[i] < 0x80) {
            ++i;
        } else if (const std::size_t length = utf8_sequence_length(p + i, size - i); length != 0) {
            i += length;
        } else {
            return false;
        }
    }
    return true;
}

#if defined(__SSE2__)
// 16 bytes at a time: every byte must be a continuation byte exactly where an earlier lead
// byte asks for one, lead bytes must be allowed ones, and the second byte after E0, ED, F0
// and F4 must lie in its narrower range. `previous` is the block before (zeros at first).
class Utf8BlockChecker {
  public:
    // Blocks must come in order and without gaps, since the previous block supplies the lead bytes
    // of sequences that cross the border. Errors pile up in errors_, and a bad block does not end
    // the check early.
    void check(__m128i block) {
        // A lead byte at the end of the previous block must still be followed up, so the shortcut
        // needs both blocks to be ASCII.
        if (_mm_movemask_epi8(_mm_or_si128(block, previous_)) == 0) {
            return;  // ASCII after ASCII
        }
        // Each place now holds the byte one before it, and place 0 takes the last byte of the
        // previous block. before2 and before3 reach two and three bytes back.
        const __m128i before1 =
            _mm_or_si128(_mm_slli_si128(block, 1), _mm_srli_si128(previous_, 15));
        const __m128i before2 =
            _mm_or_si128(_mm_slli_si128(block, 2), _mm_srli_si128(previous_, 14));
        const __m128i before3 =
            _mm_or_si128(_mm_slli_si128(block, 3), _mm_srli_si128(previous_, 13));
        // A continuation is due when the byte before is a lead, the one two before starts at least
        // three bytes, or the one three before starts four. In E2 82 AC, 82 is wanted through
        // before1 and AC through before2.
        const __m128i wanted =
            _mm_or_si128(at_least(before1, 0xC0),
                         _mm_or_si128(at_least(before2, 0xE0), at_least(before3, 0xF0)));
        const __m128i is_continuation = _mm_and_si128(at_least(block, 0x80), at_most(block, 0xBF));
        // Set both where a continuation byte is missing and where one stands unasked.
        __m128i bad = _mm_xor_si128(wanted, is_continuation);
        bad = _mm_or_si128(bad, _mm_and_si128(equal(before1, 0xE0), below(block, 0xA0)));
        bad = _mm_or_si128(bad, _mm_and_si128(equal(before1, 0xED), above(block, 0x9F)));
        bad = _mm_or_si128(bad, _mm_and_si128(equal(before1, 0xF0), below(block, 0x90)));
        bad = _mm_or_si128(bad, _mm_and_si128(equal(before1, 0xF4), above(block, 0x8F)));
        // C0 and C1 could only start overlong forms; F5 and above would go past U+10FFFF.
        bad = _mm_or_si128(bad, _mm_or_si128(equal(block, 0xC0), equal(block, 0xC1)));
        bad = _mm_or_si128(bad, at_least(block, 0xF5));
        errors_ = _mm_or_si128(errors_, bad);
        previous_ = block;
    }

    bool valid() const { return _mm_movemask_epi8(errors_) == 0; }

  private:
    static __m128i splat(int value) { return _mm_set1_epi8(static_cast<char>(value)); }
    static __m128i equal(__m128i x, int value) { return _mm_cmpeq_epi8(x, splat(value)); }
    static __m128i at_least(__m128i x, int value) {
        return _mm_cmpeq_epi8(_mm_max_epu8(x, splat(value)), x);
    }
    static __m128i at_most(__m128i x, int value) {
        return _mm_cmpeq_epi8(_mm_min_epu8(x, splat(value)), x);
    }
    static __m128i below(__m128i x, int value) {
        return _mm_andnot_si128(at_least(x, value), splat(0xFF));
    }
    static __m128i above(__m128i x, int value) {
        return _mm_andnot_si128(at_most(x, value), splat(0xFF));
    }

    __m128i previous_ = _mm_setzero_si128();
    __m128i errors_ = _mm_setzero_si128();
};
#endif

// Whether a run of string bytes, which ends before an ASCII byte, is valid UTF-8.
bool is_valid_utf8(const char* data, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
#if defined(__SSE2__)
    if (size >= 16) {
        Utf8BlockChecker checker;
        std::size_t i = 0;
        for (; i + 16 <= size; i += 16) {
            checker.check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        }
        // The rest, padded with zeros: they also end a sequence left open.
        alignas(16) unsigned char tail[16] = {};
        std::memcpy(tail, p + i, size - i);
        // Runs even when nothing is left over: the zero block then catches a sequence cut off at
        // the end of the last full block.
        checker.check(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
        return checker.valid();
    }
#endif
    return is_valid_utf8_bytewise(p, size);
}

// A string as the found-value wording shows it: quoted, with backslash escapes for the
// quote, the backslash and control characters.
void append_debug_string(std::string_view text, std::string& out) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out.append("\\\"");
                continue;
            case '\\':
                out.append("\\\\");
                continue;
            case '\0':
                out.append("\\0");
                continue;
            case '\t':
                out.append("\\t");
                continue;
            case '\n':
                out.append("\\n");
                continue;
            case '\r':
                out.append("\\r");
                continue;
            default:
                break;
        }
        // 0x100 means that the byte is copied as it is; the values set below are all smaller.
        std::uint32_t control = 0x100;
        if (c < 0x20 || c == 0x7F) {
            control = c;
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            control = static_cast<unsigned char>(text[++i]);  // U+0080 to U+009F
        }
        if (control == 0x100) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        char digits[8];
        const auto result = std::to_chars(digits, digits + sizeof digits, control, 16);
        out.append("\\u{");
        out.append(digits, result.ptr);
        out.push_back('}');
    }
    out.push_back('"');
}

// One pass over the body. Every member function that can fail returns false once the
// first fault has been recorded; nothing after it is read.
class BodyReader {
  public:
    // Keeps only views, so the body must outlive the reader.
    explicit BodyReader(std::string_view body)
        : data_(body.data()), size_(body.size()), body_(body) {}

    // Succeeds only when nothing but whitespace follows the value. Meant for one call, as the read
    // position is not set back.
    std::expected<ProgramRequest, RequestFault> read() {
        ProgramRequest request;
        if (read_top_level(request.text) && expect_only_whitespace()) {
            return request;
        }
        return std::unexpected(finish_fault());
    }

  private:
    // The next byte after whitespace, not consumed, or end_of_body.
    int peek_past_whitespace() {
        while (pos_ < size_ && is_whitespace(byte(pos_))) {
            ++pos_;
        }
        return pos_ < size_ ? byte(pos_) : end_of_body;
    }

    unsigned char byte(std::size_t at) const { return static_cast<unsigned char>(data_[at]); }

    // A fault shown by the byte at the read position, or by the end of the body.
    bool fail_at_peek(FaultClass fault_class, std::string_view message) {
        // The end counts the bytes up to and including the faulty one. Past the last byte there is
        // none to count, so min holds it there: in a body of 5 bytes, positions 4 and 5 both give
        // 5.
        return record_fault(fault_class, message, std::min(pos_ + 1, size_));
    }
    bool fail_at_peek(std::string_view message) {
        return fail_at_peek(FaultClass::syntax, message);
    }

    // A fault known once the bytes up to the read position were consumed.
    bool fail_consumed(FaultClass fault_class, std::string_view message) {
        // No 1 is added, as the byte that showed the fault is already behind the read position.
        return record_fault(fault_class, message, pos_);
    }
    bool fail_consumed(std::string_view message) {
        return fail_consumed(FaultClass::syntax, message);
    }

    // Puts the current path in front when one is set, as in "[0]: invalid type: ...". Returns
    // false so that callers can record and fail in one statement.
    bool record_fault(FaultClass fault_class, std::string_view message, std::size_t end) {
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

    // A scalar has been read whole by now, so the fault points at its last byte: in {"text":5}
    // that is column 9.
    bool fail_invalid_type(std::string_view found, std::string_view expected) {
        std::string message = "invalid type: ";
        message.append(found);
        message.append(", expected ");
        message.append(expected);
        return fail_consumed(FaultClass::shape, message);
    }

    // Appends " at line L column C": the line counts the line feeds before the fault's
    // byte, the column counts that line's bytes up to and including it.
    RequestFault finish_fault() const {
        std::size_t line = 1;
        std::size_t column = 0;
        if (fault_end_ > 0) {
            const std::size_t at = fault_end_ - 1;
            const std::string_view before = body_.substr(0, at);
            line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
            const std::size_t last_feed = before.rfind('\n');
            const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
            column = at - line_start + 1;
        }
        std::string message = fault_message_;
        char digits[24];
        message.append(" at line ");
        message.append(digits, std::to_chars(digits, digits + sizeof digits, line).ptr);
        message.append(" column ");
        message.append(digits, std::to_chars(digits, digits + sizeof digits, column).ptr);
        return RequestFault{fault_class_, std::move(message)};
    }

    // Picks the form by the first byte. Another kind of value cannot be a request, so it is read
    // only to name it in the fault or to report its own syntax fault.
    bool read_top_level(std::string& text) {
        const int c = peek_past_whitespace();
        if (c == end_of_body) {
            return fail_at_peek(eof_value);
        }
        if (c == '{') {
            return read_object_form(text);
        }
        if (c == '[') {
            return read_array_form(text);
        }
        return read_wrong_value(expecting_request);
    }

    bool expect_only_whitespace() {
        if (peek_past_whitespace() != end_of_body) {
            return fail_at_peek(trailing_characters);
        }
        return true;
    }

    // Goes through all members even after `text` was found, since a duplicate or a syntax fault
    // further on must still refuse the body. The caller's string is filled while decoding, so its
    // content counts only when the whole read succeeds.
    bool read_object_form(std::string& text) {
        ++pos_;
        bool first = true;
        bool has_text = false;
        std::string key;
        for (;;) {
            int c = peek_past_whitespace();
            if (c == end_of_body) {
                return fail_at_peek(eof_object);
            }
            if (c == '}') {
                ++pos_;
                break;
            }
            if (!first) {
                if (c != ',') {
                    return fail_at_peek(expected_comma_or_brace);
                }
                ++pos_;
                c = peek_past_whitespace();
                if (c == end_of_body) {
                    return fail_at_peek(eof_value);
                }
                // After a comma only another key may come; the test above has already let `}` end
                // an object that has no comma before it.
                if (c == '}') {
                    return fail_at_peek(trailing_comma);
                }
            }
            first = false;
            if (c != '"') {
                return fail_at_peek(key_must_be_string);
            }
            ++pos_;
            // read_decoded_string appends, so the previous key must go first.
            key.clear();
            if (!read_decoded_string(key)) {
                return false;
            }
            const bool is_text = key == "text";
            if (is_text && has_text) {
                // Refused before the colon and the value are read, so the fault points at the
                // closing quote of the second key.
                return fail_consumed(FaultClass::shape, duplicate_text);
            }
            if (!read_colon()) {
                return false;
            }
            // A view of `key`, which stays unchanged until the path is cleared below; a fault
            // inside the value copies it into the message at once. An empty key adds no prefix.
            path_ = key;
            if (!(is_text ? read_string_value(text) : skip_value())) {
                return false;
            }
            path_ = {};
            has_text = has_text || is_text;
        }
        // Looked at only after the closing brace, so a syntax fault among the members is reported
        // instead of a missing field.
        if (!has_text) {
            return fail_consumed(FaultClass::shape, missing_text);
        }
        return true;
    }

    // Takes an array of exactly one string: ["a"] gives the text a, [] is a shape fault, and a
    // second element is a syntax fault whatever its value.
    bool read_array_form(std::string& text) {
        ++pos_;
        int c = peek_past_whitespace();
        if (c == end_of_body) {
            return fail_at_peek(eof_list);
        }
        if (c == ']') {
            ++pos_;
            return fail_consumed(FaultClass::shape, empty_array);
        }
        path_ = element_path;
        if (!read_string_value(text)) {
            return false;
        }
        path_ = {};
        c = peek_past_whitespace();
        if (c == ']') {
            ++pos_;
            return true;
        }
        if (c == end_of_body) {
            return fail_at_peek(eof_list);
        }
        if (c == ',') {
            ++pos_;
            // The peek moves past whitespace, so the fault below points at the second element, or
            // at the end of the body.
            if (peek_past_whitespace() == ']') {
                return fail_at_peek(trailing_comma);
            }
        }
        return fail_at_peek(trailing_characters);
    }

    bool read_colon() {
        const int c = peek_past_whitespace();
        if (c == end_of_body) {
            return fail_at_peek(eof_object);
        }
        if (c != ':') {
            return fail_at_peek(expected_colon);
        }
        ++pos_;
        return true;
    }

    // The value of `text` or the array's element: a string, or an invalid-type fault.
    bool read_string_value(std::string& text) {
        const int c = peek_past_whitespace();
        if (c == end_of_body) {
            return fail_at_peek(eof_value);
        }
        if (c == '"') {
            ++pos_;
            return read_decoded_string(text);
        }
        return read_wrong_value(expecting_string);
    }

    // Reads a value of the wrong type whole and reports it as found. An array or object is
    // recognised by its first byte and left unread.
    bool read_wrong_value(std::string_view expected) {
        const int c = peek_past_whitespace();
        std::string found;
        switch (c) {
            case 'n':
                if (!read_literal("null")) {
                    return false;
                }
                found = "null";
                break;
            case 't':
            case 'f': {
                // The word is read in full before it is reported: a broken one such as `trux` is a
                // syntax fault, not an invalid type.
                const std::string_view literal = c == 't' ? "true" : "false";
                if (!read_literal(literal)) {
                    return false;
                }
                found = "boolean `";
                found.append(literal);
                found.push_back('`');
                break;
            }
            case '"': {
                ++pos_;
                std::string decoded;
                if (!read_decoded_string(decoded)) {
                    return false;
                }
                found = "string ";
                append_debug_string(decoded, found);
                break;
            }
            case '[':
                found = "sequence";
                break;
            case '{':
                found = "map";
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    if (!read_number_wording(found)) {
                        return false;
                    }
                    break;
                }
                // No JSON value starts with this byte, so it is a syntax fault rather than a wrong
                // type.
                return fail_at_peek(expected_value);
        }
        return fail_invalid_type(found, expected);
    }

    // Does not look at what follows the word. In a skipped member, `nullx` fails at the x when
    // skip_value next looks for a comma or a closing bracket.
    bool read_literal(std::string_view literal) {
        for (const char expected : literal) {
            if (pos_ == size_ || data_[pos_] != expected) {
                return fail_at_peek(expected_ident);
            }
            ++pos_;
        }
        return true;
    }

    // Moves past one number of JSON's grammar; `is_integer` tells whether it had neither
    // fraction nor exponent.
    bool scan_number(bool& is_integer) {
        // Needs a minus or a digit at the read position, which the callers have tested; the size
        // is not checked here.
        if (data_[pos_] == '-') {
            ++pos_;
        }
        if (pos_ == size_ || !is_digit(byte(pos_))) {
            return fail_at_peek(invalid_number);
        }
        // A leading zero must stand alone in front of the point or exponent: 0 and 0.5 pass, 01
        // fails at the 1.
        if (data_[pos_++] == '0') {
            if (pos_ < size_ && is_digit(byte(pos_))) {
                return fail_at_peek(invalid_number);
            }
        } else {
            skip_digits();
        }
        is_integer = true;
        if (pos_ < size_ && data_[pos_] == '.') {
            is_integer = false;
            ++pos_;
            // A point needs a digit after it, and so does an exponent below: `1.` and `1e+` both
            // fail.
            if (pos_ == size_ || !is_digit(byte(pos_))) {
                return fail_at_peek(invalid_number);
            }
            skip_digits();
        }
        if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
            is_integer = false;
            ++pos_;
            if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) {
                ++pos_;
            }
            if (pos_ == size_ || !is_digit(byte(pos_))) {
                return fail_at_peek(invalid_number);
            }
            skip_digits();
        }
        return true;
    }

    void skip_digits() {
        while (pos_ < size_ && is_digit(byte(pos_))) {
            ++pos_;
        }
    }

    // "integer `N`" or "floating point `F`" for the number at the read position.
    bool read_number_wording(std::string& found) {
        const std::size_t start = pos_;
        bool is_integer = false;
        if (!scan_number(is_integer)) {
            return false;
        }
        const char* first = data_ + start;
        const char* last = data_ + pos_;
        char digits[32];
        if (is_integer) {
            // Negative numbers go to the signed type and others to the unsigned one, so both
            // -9223372036854775808 and 18446744073709551615 are shown as integers.
            std::uint64_t unsigned_value = 0;
            std::int64_t signed_value = 0;
            const bool negative = *first == '-';
            const std::from_chars_result parsed =
                negative ? std::from_chars(first, last, signed_value)
                         : std::from_chars(first, last, unsigned_value);
            // An integer that does not fit in 64 bits falls through and is shown as a floating
            // point value.
            if (parsed.ec == std::errc{} && parsed.ptr == last) {
                found = "integer `";
                const std::to_chars_result written =
                    negative ? std::to_chars(digits, digits + sizeof digits, signed_value)
                             : std::to_chars(digits, digits + sizeof digits, unsigned_value);
                found.append(digits, written.ptr);
                found.push_back('`');
                return true;
            }
        }
        double value = 0.0;
        const std::from_chars_result parsed = std::from_chars(first, last, value);
        // from_chars gives this code for magnitudes too large and too small alike and leaves
        // `value` as it was, hence the separate test.
        if (parsed.ec == std::errc::result_out_of_range) {
            if (is_at_least_one(first, last)) {
                return fail_consumed(number_out_of_range);
            }
            value = *first == '-' ? -0.0 : 0.0;  // too small: it reads as zero
        }
        found = "floating point `";
        found.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
        found.push_back('`');
        return true;
    }

    // Whether a well-formed number's magnitude is 1 or more, from its digits and exponent;
    // it tells an overflow from an underflow.
    static bool is_at_least_one(const char* first, const char* last) {
        // Adds the exponent to the power of ten of the first non-zero digit. 0.05e400 has order -2
        // and gives 398, an overflow; 12e-400 has order 1 and gives -399, an underflow.
        if (*first == '-') {
            ++first;
        }
        // The power of ten of the first non-zero digit, before the exponent.
        std::int64_t order = 0;
        bool seen_nonzero = false;
        bool in_fraction = false;
        std::int64_t integer_digits = 0;
        const char* p = first;
        for (; p != last && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') {
                in_fraction = true;
                continue;
            }
            if (!in_fraction) {
                if (seen_nonzero || *p != '0') {
                    seen_nonzero = true;
                    ++integer_digits;
                }
            } else if (!seen_nonzero) {
                --order;
                if (*p != '0') {
                    seen_nonzero = true;
                }
            }
        }
        // A number made of zeros only is zero whatever its exponent.
        if (!seen_nonzero) {
            return false;
        }
        if (integer_digits > 0) {
            order = integer_digits - 1;
        }
        std::int64_t exponent = 0;
        if (p != last) {
            ++p;
            const bool negative = *p == '-';
            if (*p == '+' || *p == '-') {
                ++p;
            }
            constexpr std::int64_t cap = std::int64_t{1} << 40;  // far beyond any double
            // Stopping at the cap keeps a very long exponent from overflowing the 64-bit value.
            for (; p != last && exponent < cap; ++p) {
                exponent = exponent * 10 + (*p - '0');
            }
            if (negative) {
                exponent = -exponent;
            }
        }
        return order + exponent >= 0;
    }

    // A key, the value of `text` or a string reported as found: decoded into `out`. A
    // UTF-8 fault is reported once the string has ended, at its closing quote.
    bool read_decoded_string(std::string& out) {
        // Starts just after the opening quote and ends just after the closing one. Plain bytes are
        // copied in runs between escapes: for a\tb the run a is appended, then a tab, and the run
        // b at the closing quote.
        bool valid_utf8 = true;
        std::size_t run_start = pos_;
        for (;;) {
            const std::size_t stop = find_string_stop(data_, pos_, size_);
            if (valid_utf8) {
                // Each piece can be checked alone, because it ends at an ASCII byte or at the end
                // of the body, and no valid sequence reaches across either. Once false, the flag
                // stays false and later pieces are only scanned.
                valid_utf8 = is_valid_utf8(data_ + pos_, stop - pos_);
            }
            pos_ = stop;
            if (pos_ == size_) {
                return fail_at_peek(eof_string);
            }
            const char c = data_[pos_];
            if (c == '"') {
                out.append(data_ + run_start, pos_ - run_start);
                ++pos_;
                if (!valid_utf8) {
                    return fail_consumed(invalid_code_point);
                }
                return true;
            }
            if (c != '\\') {
                return fail_at_peek(control_character);
            }
            out.append(data_ + run_start, pos_ - run_start);
            ++pos_;
            if (!decode_escape(out)) {
                return false;
            }
            run_start = pos_;
        }
    }

    bool decode_escape(std::string& out) {
        if (pos_ == size_) {
            return fail_at_peek(eof_string);
        }
        const char c = data_[pos_++];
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
                return fail_consumed(invalid_escape);
        }
    }

    bool decode_unicode_escape(std::string& out) {
        std::uint32_t first = 0;
        if (!read_hex4(first)) {
            return false;
        }
        if (first >= 0xDC00 && first <= 0xDFFF) {
            return fail_consumed(lone_surrogate);
        }
        if (first < 0xD800 || first > 0xDBFF) {
            append_utf8(first, out);
            return true;
        }
        // The trailing half must follow at once. Its backslash and `u` are consumed one by one, so
        // the fault points at the first byte that differs.
        for (const char expected : {'\\', 'u'}) {
            if (pos_ == size_) {
                return fail_at_peek(eof_string);
            }
            if (data_[pos_++] != expected) {
                return fail_consumed(unexpected_end_of_escape);
            }
        }
        std::uint32_t second = 0;
        if (!read_hex4(second)) {
            return false;
        }
        if (second < 0xDC00 || second > 0xDFFF) {
            return fail_consumed(lone_surrogate);
        }
        append_utf8(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00), out);
        return true;
    }

    // `value` must come in as 0, since the digits are shifted into it: 00e9 goes through 0, 0, 14
    // and 233. A bad digit is consumed before the fault is recorded, so the fault points at it.
    bool read_hex4(std::uint32_t& value) {
        for (int i = 0; i < 4; ++i) {
            if (pos_ == size_) {
                return fail_at_peek(eof_string);
            }
            const int digit = hex_value(byte(pos_++));
            if (digit < 0) {
                return fail_consumed(invalid_escape);
            }
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // A string of another member: only scanned to its end.
    bool skip_string() {
        // Refuses control bytes and unknown escapes as read_decoded_string does, but copies
        // nothing and does not check UTF-8.
        for (;;) {
            while (pos_ + 8 <= size_) {
                const std::uint64_t stops = string_stops(load_word(data_ + pos_));
                if (stops != 0) {
                    pos_ += lowest_flagged_byte(stops);
                    break;
                }
                pos_ += 8;
            }
            while (pos_ < size_ && byte(pos_) >= 0x20 && byte(pos_) != '"' && byte(pos_) != '\\') {
                ++pos_;
            }
            if (pos_ == size_) {
                return fail_at_peek(eof_string);
            }
            const char c = data_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c != '\\') {
                return fail_at_peek(control_character);
            }
            ++pos_;
            if (!skip_escape()) {
                return false;
            }
        }
    }

    bool skip_escape() {
        if (pos_ == size_) {
            return fail_at_peek(eof_string);
        }
        switch (data_[pos_++]) {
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
                // Four hex digits are enough here; surrogates are not paired, as nothing is
                // decoded.
                return read_hex4(ignored);
            }
            default:
                return fail_consumed(invalid_escape);
        }
    }

    // Open arrays and objects of a skipped value, one bit each (1 = array), so that any
    // depth costs memory, not stack.
    void push_container(bool is_array) {
        // Depth 70 is kept in bit 6 of word 1. A word is added only when the depth first reaches
        // it, and the vector does not shrink when containers close.
        const std::size_t word = depth_ / 64;
        if (word == open_.size()) {
            open_.push_back(0);
        }
        const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
        // Written for both kinds, since the bit may be left over from a container closed earlier.
        open_[word] = is_array ? (open_[word] | bit) : (open_[word] & ~bit);
        ++depth_;
    }

    bool innermost_is_array() const {
        // Needs a depth of at least 1; skip_value returns at depth 0 before it calls this.
        const std::size_t top = depth_ - 1;
        return ((open_[top / 64] >> (top % 64)) & 1) != 0;
    }

    // Reads past one value of any type and depth without building it.
    bool skip_value() {
        // Alternates between two steps: read a value or open a container, then close what has
        // ended until a comma asks for more. In [1,{}] the 1 ends, the comma leads on, {} ends as
        // an empty object, and ] brings the depth back to 0.
        depth_ = 0;
        std::string_view eof_message = eof_value;  // what a missing value is called here
        for (;;) {
            // A value must come.
            int c = peek_past_whitespace();
            switch (c) {
                case end_of_body:
                    return fail_at_peek(eof_message);
                case '[':
                    ++pos_;
                    c = peek_past_whitespace();
                    // An empty container is a finished value and is not pushed; `break` goes on to
                    // the closing loop.
                    if (c == ']') {
                        ++pos_;
                        break;
                    }
                    push_container(true);
                    eof_message = eof_list;
                    continue;
                case '{':
                    ++pos_;
                    c = peek_past_whitespace();
                    if (c == '}') {
                        ++pos_;
                        break;
                    }
                    push_container(false);
                    // The end of the body is tested first, because skip_key_and_colon reads the
                    // byte at the read position without checking the size.
                    if (c == end_of_body) {
                        return fail_at_peek(eof_object);
                    }
                    // The key is read here, so that the outer loop always starts again at a value.
                    if (!skip_key_and_colon()) {
                        return false;
                    }
                    eof_message = eof_value;
                    continue;
                case '"':
                    ++pos_;
                    if (!skip_string()) {
                        return false;
                    }
                    break;
                case 't':
                    if (!read_literal("true")) {
                        return false;
                    }
                    break;
                case 'f':
                    if (!read_literal("false")) {
                        return false;
                    }
                    break;
                case 'n':
                    if (!read_literal("null")) {
                        return false;
                    }
                    break;
                default: {
                    bool is_integer = false;
                    if (c != '-' && !is_digit(c)) {
                        return fail_at_peek(expected_value);
                    }
                    if (!scan_number(is_integer)) {
                        return false;
                    }
                    break;
                }
            }
            // A value has ended: close containers until one goes on with ",".
            for (;;) {
                // The outermost value has ended; what follows it is left to the caller.
                if (depth_ == 0) {
                    return true;
                }
                c = peek_past_whitespace();
                const bool in_array = innermost_is_array();
                if (c == (in_array ? ']' : '}')) {
                    ++pos_;
                    --depth_;
                    // A closed container is itself a value that has ended, so its parent is looked
                    // at next.
                    continue;
                }
                if (c == end_of_body) {
                    return fail_at_peek(in_array ? eof_list : eof_object);
                }
                if (c != ',') {
                    return fail_at_peek(in_array ? expected_comma_or_bracket
                                                 : expected_comma_or_brace);
                }
                ++pos_;
                c = peek_past_whitespace();
                if (c == (in_array ? ']' : '}')) {
                    return fail_at_peek(trailing_comma);
                }
                if (in_array) {
                    // Arrays go straight on to the next value, while objects must first pass a key
                    // and a colon.
                    eof_message = eof_list;
                } else {
                    if (c == end_of_body) {
                        return fail_at_peek(eof_value);
                    }
                    if (!skip_key_and_colon()) {
                        return false;
                    }
                    eof_message = eof_value;
                }
                break;
            }
        }
    }

    // At the first byte of a key inside a skipped object.
    bool skip_key_and_colon() {
        if (data_[pos_] != '"') {
            return fail_at_peek(key_must_be_string);
        }
        ++pos_;
        return skip_string() && read_colon();
    }

    const char* data_;
    std::size_t size_;
    std::string_view body_;
    // Index of the next unread byte, from 0 to size_; it moves only forward.
    std::size_t pos_ = 0;
    std::string_view path_;
    std::vector<std::uint64_t> open_;
    std::size_t depth_ = 0;
    FaultClass fault_class_ = FaultClass::syntax;
    std::string fault_message_;
    // Number of bytes up to and including the faulty one; 0 for an empty body.
    std::size_t fault_end_ = 0;
};

}  // namespace

std::expected<ProgramRequest, RequestFault> read_program_request(std::string_view body) {
    return BodyReader(body).read();
}

}  // namespace tapquill::web
