/*
 * Checks how the desktop program finds a fallback font on disk and adds it to the font
 * definitions. The search tests work on real files in a temporary directory; the others look only
 * at the path list and at definitions in memory.
 */
#include "fonts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tapquill::desktop {
namespace {

namespace fs = std::filesystem;

class FontSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of one another's
        // directory.
        dir_ = fs::temp_directory_path() / ("tapquill-fonts-" + std::to_string(::getpid()));
        // A directory with a font's name exists but cannot be read as a file, so a check for
        // existence alone would stop the search here.
        fs::create_directories(dir_ / "a-directory.ttf");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string file(const std::string& name, const std::string& contents) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }

    fs::path dir_;
};

TEST_F(FontSearchTest, TheFirstReadableFileWinsAndDirectoriesCountAsMissing) {
    const std::string directory = (dir_ / "a-directory.ttf").string();
    const std::string missing = (dir_ / "missing.ttf").string();
    const std::string first = file("first.ttf", "FIRST");
    const std::string second = file("second.ttf", "SECOND");
    // The views point into the strings above, which must outlive this list.
    const std::vector<std::string_view> paths = {directory, missing, first, second};
    EXPECT_EQ(read_first_font(paths), (Bytes{'F', 'I', 'R', 'S', 'T'}));
}

TEST_F(FontSearchTest, NothingReadableGivesNone) {
    const std::string missing = (dir_ / "missing.ttf").string();
    const std::vector<std::string_view> paths = {missing};
    EXPECT_EQ(read_first_font(paths), std::nullopt);
}

TEST(FallbackFont, TheListTriesWindowsThenMacThenLinuxLocations) {
    EXPECT_EQ(FALLBACK_FONT_PATHS.front(), "C:\\Windows\\Fonts\\LeelawUI.ttf");
    EXPECT_EQ(FALLBACK_FONT_PATHS.back(), "/usr/share/fonts/truetype/tlwg/Loma.ttf");
}

TEST(FallbackFont, EveryFamilyEndsWithThaiBehindItsDefaults) {
    auto definitions = default_font_definitions();
    // A copy taken before the call, so the test can tell that the defaults keep their order and
    // that the new name is added once, at the end.
    auto before = definitions.families;
    add_fallback_font(definitions, Bytes{1, 2, 3});
    EXPECT_EQ(definitions.font_data.at("thai"), (Bytes{1, 2, 3}));
    for (const auto family : {FontFamily::proportional, FontFamily::monospace}) {
        auto expected = before[family];
        ASSERT_FALSE(expected.empty());
        expected.push_back("thai");
        EXPECT_EQ(definitions.families[family], expected);
    }
}

}  // namespace
}  // namespace tapquill::desktop
