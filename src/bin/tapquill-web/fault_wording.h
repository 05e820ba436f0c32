// The words of a refused request body: the fault messages, the wording of a value found where
// another type must come, and the " at line L column C" that ends every message.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tapquill::web {

// Syntax faults.
inline constexpr std::string_view EOF_LIST = "EOF while parsing a list";
inline constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
inline constexpr std::string_view EOF_STRING = "EOF while parsing a string";
inline constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
inline constexpr std::string_view EXPECTED_COLON = "expected `:`";
inline constexpr std::string_view EXPECTED_COMMA_OR_BRACKET = "expected `,` or `]`";
inline constexpr std::string_view EXPECTED_COMMA_OR_BRACE = "expected `,` or `}`";
inline constexpr std::string_view EXPECTED_IDENT = "expected ident";
inline constexpr std::string_view EXPECTED_VALUE = "expected value";
inline constexpr std::string_view INVALID_ESCAPE = "invalid escape";
inline constexpr std::string_view INVALID_NUMBER = "invalid number";
inline constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
inline constexpr std::string_view INVALID_CODE_POINT = "invalid unicode code point";
inline constexpr std::string_view CONTROL_CHARACTER =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view KEY_MUST_BE_STRING = "key must be a string";
inline constexpr std::string_view LONE_SURROGATE = "lone leading surrogate in hex escape";
inline constexpr std::string_view UNEXPECTED_END_OF_ESCAPE = "unexpected end of hex escape";
inline constexpr std::string_view TRAILING_COMMA = "trailing comma";
inline constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";

// Shape faults, and what an invalid-type fault says was expected.
inline constexpr std::string_view MISSING_TEXT = "missing field `text`";
inline constexpr std::string_view DUPLICATE_TEXT = "duplicate field `text`";
inline constexpr std::string_view EMPTY_ARRAY =
    "invalid length 0, expected struct ProgramRequest with 1 element";
inline constexpr std::string_view EXPECTING_STRING = "a string";
inline constexpr std::string_view EXPECTING_REQUEST = "struct ProgramRequest";

// "invalid type: FOUND, expected EXPECTED".
[[nodiscard]] std::string invalid_type(std::string_view found, std::string_view expected);

// "boolean `true`" or "boolean `false`".
[[nodiscard]] std::string found_boolean(std::string_view literal);

// "string " and the decoded string, quoted as a debug rendering.
[[nodiscard]] std::string found_string(std::string_view decoded);

// "integer `N`" for a number without fraction or exponent that fits 64 bits, else
// "floating point `F`" in the shortest form that reads back; a well-formed JSON number
// too large for a double is NUMBER_OUT_OF_RANGE.
[[nodiscard]] std::expected<std::string, std::string> found_number(std::string_view number,
                                                                   bool is_integer);

// Appends " at line L column C" for the fault whose last byte ends just before `end`: the
// line counts the line feeds before that byte, the column that line's bytes up to and
// including it. An `end` of 0 (an empty body) is line 1, column 0.
void append_position(std::string_view body, std::size_t end, std::string& message);

}  // namespace tapquill::web
