// Every file of JSONTestSuite's test_parsing as a POST /api/program body to the real binary
// with no reader: valid JSON is never refused as malformed, invalid JSON never passes the
// intake, and no file stops the service or goes unanswered.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "http_client.h"
#include "service_process.h"

namespace tapquill::web::testing {
namespace {

using namespace tapquill::test_support;

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(JsonTestSuite, EveryFileGetsAnAnswerOfItsClass) {
    const fs::path folder = JSON_TEST_SUITE_DIR;
    if (!fs::is_directory(folder)) {
        GTEST_SKIP() << "JSONTestSuite not found at " << folder;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".json") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    RunningService service = start_service();
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        HttpAnswer answer;
        ASSERT_NO_THROW(answer =
                            fetch(service.port, request_bytes("POST", "/api/program",
                                                              {"Content-Type: application/json"},
                                                              file_bytes(file))))
            << "no answer";
        const bool refused_by_intake = answer.header("Content-Type") == "text/plain; charset=utf-8";
        if (name.starts_with("y_")) {
            EXPECT_NE(answer.status, 400U) << answer.body;
        } else if (name.starts_with("n_")) {
            EXPECT_TRUE(refused_by_intake) << answer.status << " " << answer.body;
            EXPECT_TRUE(answer.status == 400U || answer.status == 422U) << answer.body;
        }
        if (!refused_by_intake) {
            // Past the intake the library answers: there is no reader (or the text is blank).
            EXPECT_EQ(answer.status, 422U);
            EXPECT_EQ(answer.header("Content-Type"), "application/json");
            EXPECT_TRUE(answer.body ==
                            R"({"error":"No NFC reader found. Is the reader plugged in?"})" ||
                        answer.body == R"({"error":"Enter a URL or some text first."})")
                << answer.body;
        }
        ASSERT_TRUE(service.process->running()) << "the service ended";
    }
    EXPECT_EQ(fetch(service.port, request_bytes("GET", "/api/status")).status, 200U);
}

}  // namespace
}  // namespace tapquill::web::testing
