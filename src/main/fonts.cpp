#include "fonts.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <variant>

namespace tapquill::desktop {

// Generated at build time from the files of fonts-dejavu-core.
extern const ByteView DEJAVU_SANS;
extern const ByteView DEJAVU_SANS_MONO;
extern const ByteView DEJAVU_SANS_BOLD;

namespace {

void add_default_family(FontDefinitions& definitions, FontFamily family, std::string key,
                        ByteView bytes) {
    definitions.font_data.emplace(key, bytes);
    definitions.families[family] = {std::move(key)};
}

}  // namespace

ByteView font_bytes(const FontData& data) {
    return std::visit([](const auto& bytes) { return ByteView(bytes); }, data);
}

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
    add_default_family(definitions, FontFamily::proportional, "DejaVuSans", DEJAVU_SANS);
    add_default_family(definitions, FontFamily::monospace, "DejaVuSansMono", DEJAVU_SANS_MONO);
    add_default_family(definitions, FontFamily::strong, "DejaVuSans-Bold", DEJAVU_SANS_BOLD);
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
