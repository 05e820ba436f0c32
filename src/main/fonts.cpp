/*
 * Builds the font tables of the window. Each family starts with one DejaVu file, or with the
 * built-in key if that file can't be read, and add_fallback_font appends the Thai font behind it.
 * The defaults must be built first, because default_font_definitions starts from empty tables and
 * the order of the keys is their precedence.
 */
#include "fonts.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace tapquill::desktop {

namespace {

constexpr std::string_view DEJAVU_DIR = "/usr/share/fonts/truetype/dejavu/";

void add_default_family(FontDefinitions& definitions, FontFamily family, std::string_view file) {
    // The key is the file name up to its first dot: "DejaVuSans-Bold.ttf" is stored as
    // "DejaVuSans-Bold".
    const std::string key(file.substr(0, file.find('.')));
    if (auto bytes = read_whole_file(std::string(DEJAVU_DIR) + std::string(file))) {
        definitions.font_data.emplace(key, std::move(*bytes));
        definitions.families[family] = {key};
    } else {
        definitions.families[family] = {std::string(BUILTIN_FONT_KEY)};
    }
}

}  // namespace

std::optional<Bytes> read_whole_file(const std::string& path) {
    std::error_code error;
    // This overload returns false instead of throwing when the path can't be examined.
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<Bytes> read_first_font(std::span<const std::string_view> paths) {
    for (const auto path : paths) {
        if (auto bytes = read_whole_file(std::string(path))) {
            return bytes;
        }
    }
    return std::nullopt;
}

FontDefinitions default_font_definitions() {
    FontDefinitions definitions;
    add_default_family(definitions, FontFamily::proportional, "DejaVuSans.ttf");
    add_default_family(definitions, FontFamily::monospace, "DejaVuSansMono.ttf");
    add_default_family(definitions, FontFamily::strong, "DejaVuSans-Bold.ttf");
    return definitions;
}

void add_fallback_font(FontDefinitions& definitions, Bytes bytes) {
    const std::string key(FALLBACK_FONT_KEY);
    definitions.font_data.insert_or_assign(key, std::move(bytes));
    for (const auto family :
         {FontFamily::proportional, FontFamily::monospace, FontFamily::strong}) {
        // With DejaVu present, monospace ends up as {"DejaVuSansMono", "thai"}.
        definitions.families[family].push_back(key);
    }
}

}  // namespace tapquill::desktop
