/*
 * Checks that the window's default fonts hold the DejaVu files' bytes without needing those files
 * at run time, and how a fallback font is found and added. package_file reads an installed file,
 * and default_font_fault follows a family to its first font and compares the two. Faults travel as
 * strings, with "" for none, because on Linux the check runs in a forked child that can hand its
 * result back only through a pipe. The parent therefore reads the genuine files first, before the
 * child covers their directory with decoys. The fallback tests need neither root nor the package's
 * directory covered.
 */
#include "fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#endif

namespace tapquill::desktop {
namespace {

namespace fs = std::filesystem;

// Where fonts-dejavu-core put the files the program was built from.
const std::string DEJAVU_DIR = TAPQUILL_DEJAVU_DIR;

struct DefaultFont {
    FontFamily family;
    std::string_view file;
};

// The order is relied on: the decoy test fills a vector by walking this array and later pairs
// entry i of one with entry i of the other.
constexpr std::array DEFAULT_FONTS = {
    DefaultFont{FontFamily::proportional, "DejaVuSans.ttf"},
    DefaultFont{FontFamily::monospace, "DejaVuSansMono.ttf"},
    DefaultFont{FontFamily::strong, "DejaVuSans-Bold.ttf"},
};

// A missing file and an empty one both come back as empty Bytes, so a caller that must tell a
// missing package from wrong fonts checks for emptiness itself.
Bytes package_file(std::string_view file) {
    return read_whole_file(DEJAVU_DIR + "/" + std::string(file)).value_or(Bytes{});
}

bool same_bytes(const FontData& data, const Bytes& expected) {
    return std::ranges::equal(font_bytes(data), expected);
}

// A fault in the defaults of one family, or "" when its first font is the package's file.
std::string default_font_fault(const FontDefinitions& definitions, const DefaultFont& font,
                               const Bytes& expected) {
    // A family holds keys, not fonts, so the lookup takes two steps: family to its first key, then
    // key to data. Later keys are ignored here.
    const auto keys = definitions.families.find(font.family);
    if (keys == definitions.families.end() || keys->second.empty()) {
        return std::string(font.file) + ": the family has no fonts";
    }
    const auto data = definitions.font_data.find(keys->second.front());
    if (data == definitions.font_data.end()) {
        return std::string(font.file) + ": no data under " + keys->second.front();
    }
    if (!same_bytes(data->second, expected)) {
        return std::string(font.file) + ": the bytes differ from the package's file (" +
               std::to_string(font_bytes(data->second).size()) + " bytes, the file has " +
               std::to_string(expected.size()) + ")";
    }
    return "";
}

TEST(DefaultFonts, EachFamilyStartsWithItsDejaVuFileByteForByte) {
    const auto definitions = default_font_definitions();
    for (const auto& font : DEFAULT_FONTS) {
        const Bytes expected = package_file(font.file);
        ASSERT_FALSE(expected.empty()) << font.file << " missing: install fonts-dejavu-core";
        EXPECT_EQ(default_font_fault(definitions, font, expected), "");
    }
}

#if defined(__linux__)

// Characters of the window's texts that ImGui's built-in font lacks.
constexpr std::array<std::pair<ImWchar, std::string_view>, 3> TEXT_SYMBOLS = {{
    {0x2014, "em dash"},
    {0x2026, "ellipsis"},
    {0x2714, "check mark"},
}};

// Puts the separator only between two faults: "" and "a" give "a", then "b" gives "a; b", and an
// empty fault changes nothing.
void add_fault(std::string& faults, const std::string& fault) {
    if (!fault.empty()) {
        faults += (faults.empty() ? "" : "; ") + fault;
    }
}

// Runs CHECK in a child process whose own mount namespace covers DEJAVU_DIR with a tmpfs that
// holds decoys of the same names; gives CHECK's report, "" when it found no fault.
std::string with_dejavu_files_replaced(const std::function<std::string()>& check) {
    int report[2];
    if (::pipe(report) != 0) {
        return std::string("pipe: ") + std::strerror(errno);
    }
    // The fork comes before unshare so that the new namespace and the mounts belong to the child;
    // the test process goes on seeing the genuine files.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string fault;
        // The order matters. The child first gets its own namespace, then marks every mount in it
        // private, since a shared mount would pass the tmpfs on to the machine, and only then
        // covers the directory. The chain stops at the first failure, so errno still tells of that
        // call.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tapquill-decoys", DEJAVU_DIR.c_str(), "tmpfs", 0, nullptr) != 0) {
            fault = std::string("hiding the fonts: ") + std::strerror(errno);
        } else {
            for (const auto& font : DEFAULT_FONTS) {
                // The temporary stream closes at the end of the statement, so each decoy is
                // complete before the check runs.
                std::ofstream(DEJAVU_DIR + "/" + std::string(font.file)) << "not a font";
            }
            fault = check();
        }
        // An empty report writes 0 bytes and exits with 0; a short write exits with 1, which the
        // parent reports. Leaving by _exit skips the exit handlers and stream buffers copied from
        // the test process.
        const auto written = ::write(report[1], fault.data(), fault.size());
        ::_exit(written == static_cast<ssize_t>(fault.size()) ? 0 : 1);
    }
    ::close(report[1]);
    std::string fault;
    char buffer[256];
    // read returns 0 only once no write end is open, which is why the parent has closed its own
    // copy. Draining the pipe before waitpid also lets a child finish whose report is larger than
    // the pipe can hold.
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        fault.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    // A failed fork arrives here too, with an empty report, and skips waitpid. A child killed by a
    // signal, such as an abort on an assertion, fails WIFEXITED.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        fault += " (the child process did not end normally)";
    }
    return fault;
}

// With the package's files replaced by decoys, the window still gets the DejaVu fonts and
// draws the punctuation and the check mark of its texts with them.
TEST(DefaultFonts, TheWindowDoesNotReadThemFromTheMachine) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "hiding the font files needs root (a private mount namespace)";
    }
    std::vector<Bytes> expected;
    for (const auto& font : DEFAULT_FONTS) {
        expected.push_back(package_file(font.file));
    }
    const auto fault = with_dejavu_files_replaced([&expected]() -> std::string {
        // Without this check the test could pass for the wrong reason: with the directory
        // uncovered, fonts read from the machine would match as well.
        if (package_file(DEFAULT_FONTS.front().file) == expected.front()) {
            return "the decoys do not cover the package's files";
        }
        ImGui::CreateContext();
        TagOperations operations = library_operations();
        operations.poll_status = [](reader::TagCache&) -> ReaderStatus {
            return reader::NoReader{"none"};
        };
        const auto window =
            create_app(CreationContext{.repaint = [] {}, .dark_mode = true}, std::move(operations));
        std::string faults;
        for (std::size_t i = 0; i < DEFAULT_FONTS.size(); ++i) {
            add_fault(faults,
                      default_font_fault(window->look.definitions, DEFAULT_FONTS[i], expected[i]));
        }
        if (!faults.empty()) {
            return faults;  // ImGui would stop at an assertion on the decoys
        }
        // Asking for the pixels makes ImGui build the font atlas, which the glyph lookups below
        // depend on; the pixels themselves go unused.
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        const UiFonts& fonts = window->look.fonts;
        for (const ImFont* font : {fonts.body, fonts.heading, fonts.monospace, fonts.strong}) {
            for (const auto& [glyph, name] : TEXT_SYMBOLS) {
                // The plain FindGlyph would return the fallback glyph for a missing character and
                // so hide the gap.
                if (font == nullptr || font->FindGlyphNoFallback(glyph) == nullptr) {
                    add_fault(faults, "a font has no " + std::string(name));
                }
            }
        }
        return faults;
    });
    EXPECT_EQ(fault, "");
}

#endif

// Gives each test a directory named after the process, holding a folder whose name ends in .ttf to
// stand for a path that exists but is no file.
class FontSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tapquill-fonts-" + std::to_string(::getpid()));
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
    // The paths are kept in named strings because the vector below holds views, which would dangle
    // if they pointed at temporaries.
    const std::string directory = (dir_ / "a-directory.ttf").string();
    const std::string missing = (dir_ / "missing.ttf").string();
    const std::string first = file("first.ttf", "FIRST");
    const std::string second = file("second.ttf", "SECOND");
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
    // The copy is taken first because add_fallback_font changes the definitions in place. The
    // three bytes need only be stored, so they need not form a font.
    auto before = definitions.families;
    add_fallback_font(definitions, Bytes{1, 2, 3});
    EXPECT_TRUE(same_bytes(definitions.font_data.at("thai"), Bytes{1, 2, 3}));
    for (const auto family : {FontFamily::proportional, FontFamily::monospace}) {
        auto expected = before[family];
        ASSERT_FALSE(expected.empty());
        expected.push_back("thai");
        EXPECT_EQ(definitions.families[family], expected);
    }
}

}  // namespace
}  // namespace tapquill::desktop
