// The window's font definitions: named font data and, per family, the keys in fallback order.
// The default families are built into the program; the Thai fallback font found on disk is
// appended behind them.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ndef/bytes.h"

namespace tapquill::desktop {

// Windows, macOS, then Linux locations; the first readable file wins.
inline constexpr std::array<std::string_view, 8> FALLBACK_FONT_PATHS = {
    "C:\\Windows\\Fonts\\LeelawUI.ttf",
    "C:\\Windows\\Fonts\\tahoma.ttf",
    "/System/Library/Fonts/Supplemental/Ayuthaya.ttf",
    "/System/Library/Fonts/Supplemental/Tahoma.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
    "/usr/share/fonts/noto/NotoSansThai-Regular.ttf",
    "/usr/share/fonts/google-noto/NotoSansThai-Regular.ttf",
    "/usr/share/fonts/truetype/tlwg/Loma.ttf",
};

inline constexpr std::string_view FALLBACK_FONT_KEY = "thai";

enum class FontFamily { proportional, monospace, strong };

// Bytes read from a file, or a view of a font built into the program, which lives as long as
// the process.
using FontData = std::variant<Bytes, ByteView>;

[[nodiscard]] ByteView font_bytes(const FontData& data);

struct FontDefinitions {
    std::map<std::string, FontData, std::less<>> font_data;
    // Earlier keys take precedence; later ones serve only for missing characters.
    std::map<FontFamily, std::vector<std::string>> families;
};

// The whole file; none for a missing, unreadable or non-regular file.
[[nodiscard]] std::optional<Bytes> read_whole_file(const std::string& path);

// The bytes of the first path that can be read whole.
[[nodiscard]] std::optional<Bytes> read_first_font(std::span<const std::string_view> paths);

// DejaVu Sans, Sans Mono and Sans Bold, built into the program from fonts-dejavu-core.
[[nodiscard]] FontDefinitions default_font_definitions();

// Registers the bytes under "thai" and appends that key to every family.
void add_fallback_font(FontDefinitions& definitions, Bytes bytes);

}  // namespace tapquill::desktop
