// Fuzz target: the Content-Type test of the program request, checked against a plain reading of
// the rule for values without parameters, and for case blindness on all values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "media_type.h"

namespace {

using tapquill::fuzz::require;

bool is_tchar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    // An empty side is refused here, so "/json" and "application/" do not name JSON.
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!is_tchar(c)) {
            return false;
        }
    }
    return true;
}

// Only ASCII letters change, whatever the locale; bytes from 0x80 up and the length stay as they
// are.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string uppered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

// type "/" subtype with nothing around them, application and json or a +json suffix.
bool names_json(std::string_view media_type) {
    // The first slash splits the value. A second one ends up in the subtype, where is_token
    // refuses it, as it does spaces on either side.
    const std::size_t slash = media_type.find('/');
    if (slash == std::string_view::npos) {
        return false;
    }
    const std::string_view type = media_type.substr(0, slash);
    const std::string_view subtype = media_type.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype) || lowered(type) != "application") {
        return false;
    }
    const std::string sub = lowered(subtype);
    if (sub == "json") {
        return true;
    }
    // The last plus decides the suffix, and a plus must stand after the first character: "ld+json"
    // passes, "+json" has nothing before its suffix and fails, "a+json+xml" ends in xml and fails.
    const std::size_t plus = sub.rfind('+');
    return plus != std::string::npos && sub.find('+', 1) != std::string::npos &&
           sub.substr(plus + 1) == "json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    const bool accepted = tapquill::web::is_json_content_type(value);

    const std::size_t semicolon = value.find(';');
    // Without parameters both answers must agree; with them only acceptance is checked, since a
    // refusal may come from the parameters. A space before the semicolon counts as part of the
    // media type, so accepting "application/json ;a=b" is a finding.
    if (semicolon == std::string::npos) {
        require(accepted == names_json(value), "differs from the rule for a bare media type");
    } else if (accepted) {
        require(names_json(std::string_view(value).substr(0, semicolon)),
                "accepted parameters after a media type that is not JSON");
    }
    // This matters for the parameters, which names_json never sees.
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
            require(!accepted, "accepted a byte outside tab and 0x20-0x7E");
        }
    }
    // Compared with the answer for the unchanged value, so the case of letters in parameters must
    // not matter either.
    require(tapquill::web::is_json_content_type(lowered(value)) == accepted,
            "lowercasing changed the result");
    require(tapquill::web::is_json_content_type(uppered(value)) == accepted,
            "uppercasing changed the result");
    return 0;
}
