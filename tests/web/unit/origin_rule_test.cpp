/*
 * Checks the rule that keeps pages of other origins away from the API. One table compares single
 * Origin values with the service's own address; the other builds whole requests and checks the
 * decision made from their target and their Origin and Sec-Fetch-Site headers. A request with
 * neither header, as a script sends it, is let through.
 */
#include "origin_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/message.hpp>

namespace tapquill::web {
namespace {

namespace http = boost::beast::http;

struct OriginCase {
    std::string_view origin;
    std::uint16_t port;
    bool own;
};

class OwnOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(OwnOrigin, IsOnlyTheServiceAtTheTwoLocalNamesOnItsPort) {
    EXPECT_EQ(is_own_origin(GetParam().origin, GetParam().port), GetParam().own)
        << GetParam().origin << " on port " << GetParam().port;
}

// Apart from letter case in scheme and host, the text has to match exactly. The port is not read
// as a number, so 07252 is not 7252, and neither the shorter 725 nor the longer 72520 passes. A
// slash or a second origin after a correct one makes the value foreign too.
INSTANTIATE_TEST_SUITE_P(
    Origins, OwnOrigin,
    testing::Values(
        OriginCase{"http://127.0.0.1:7252", 7252, true},
        OriginCase{"http://localhost:7252", 7252, true},
        OriginCase{"http://LocalHost:7252", 7252, true},
        OriginCase{"HTTP://127.0.0.1:7252", 7252, true},
        OriginCase{"http://127.0.0.1:65535", 65535, true},
        // Browsers leave the default port out.
        OriginCase{"http://127.0.0.1", 80, true}, OriginCase{"http://localhost", 80, true},
        OriginCase{"http://127.0.0.1:80", 80, false}, OriginCase{"http://127.0.0.1", 7252, false},
        // Another port of this machine is another origin.
        OriginCase{"http://127.0.0.1:7253", 7252, false},
        OriginCase{"http://localhost:8080", 7252, false},
        OriginCase{"http://127.0.0.1:07252", 7252, false},
        OriginCase{"http://127.0.0.1:72520", 7252, false},
        OriginCase{"http://127.0.0.1:725", 7252, false},
        // Another scheme or host, or an opaque origin.
        OriginCase{"https://127.0.0.1:7252", 7252, false},
        OriginCase{"http://evil.example", 7252, false},
        OriginCase{"http://evil.example:7252", 7252, false},
        OriginCase{"http://localhost.evil.example:7252", 7252, false},
        OriginCase{"http://[::1]:7252", 7252, false},
        OriginCase{"http://127.0.0.2:7252", 7252, false}, OriginCase{"null", 7252, false},
        OriginCase{"", 7252, false}, OriginCase{"http://127.0.0.1:7252/", 7252, false},
        OriginCase{"http://127.0.0.1:7252 http://evil.example", 7252, false}));

// fields is a list of pairs because a header may occur twice and the order matters. name only
// labels a failed row.
struct RequestCase {
    std::string name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;
    bool refused;
};

// The rows write this number out in their own-origin addresses, so it cannot change without them.
constexpr std::uint16_t PORT = 7252;

TEST(ForeignPage, IsRefusedOnTheApiOnlyAndOnlyWhenTheBrowserSaysSo) {
    // Either header is enough to refuse: an own Origin does not outweigh cross-site. Of the
    // Sec-Fetch-Site values here, same-origin and none pass, while same-site is refused because
    // another port on the same host counts as the same site. This header matters most for GET,
    // where browsers often send no Origin. The path has to begin with /api/, slash included, so
    // /api and /apiread lie outside and the unserved /api/nowhere inside.
    const std::vector<RequestCase> cases = {
        // Scripts and the service's own page.
        {"curl", "/api/read", {}, false},
        {"own page, GET", "/api/status", {{"Sec-Fetch-Site", "same-origin"}}, false},
        {"own page, POST",
         "/api/program",
         {{"Origin", "http://127.0.0.1:7252"}, {"Sec-Fetch-Site", "same-origin"}},
         false},
        {"own page by name", "/api/read", {{"Origin", "http://localhost:7252"}}, false},
        {"typed into the address bar", "/api/status", {{"Sec-Fetch-Site", "none"}}, false},
        // Pages of other origins.
        {"another origin", "/api/read", {{"Origin", "http://evil.example"}}, true},
        {"another port", "/api/read", {{"Origin", "http://127.0.0.1:8000"}}, true},
        {"sandboxed or file page", "/api/program", {{"Origin", "null"}}, true},
        {"cross-site GET", "/api/status", {{"Sec-Fetch-Site", "cross-site"}}, true},
        {"same-site GET", "/api/status?x=1", {{"Sec-Fetch-Site", "same-site"}}, true},
        {"letter case", "/api/status", {{"Sec-Fetch-Site", "Cross-Site"}}, true},
        {"own origin, cross-site",
         "/api/read",
         {{"Origin", "http://127.0.0.1:7252"}, {"Sec-Fetch-Site", "cross-site"}},
         true},
        // A second header cannot hide a foreign one behind the own origin.
        {"second Origin",
         "/api/read",
         {{"Origin", "http://127.0.0.1:7252"}, {"Origin", "http://evil.example"}},
         true},
        {"second Sec-Fetch-Site",
         "/api/read",
         {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Site", "cross-site"}},
         true},
        {"unserved path below the API", "/api/nowhere", {{"Origin", "null"}}, true},
        // The page is reachable as a navigation from anywhere; it reads nothing.
        {"link to the page", "/", {{"Sec-Fetch-Site", "cross-site"}}, false},
        {"form to the page", "/?x=1", {{"Origin", "http://evil.example"}}, false},
        {"not the API", "/api", {{"Origin", "http://evil.example"}}, false},
        {"not the API either", "/apiread", {{"Origin", "http://evil.example"}}, false},
    };
    for (const RequestCase& c : cases) {
        http::request_header<> request;
        request.target(c.target);
        for (const auto& [name, value] : c.fields) {
            // insert keeps repeated headers. With set the foreign value would replace the own one,
            // and the rows with a second header would pass without testing that both are looked
            // at.
            request.insert(name, value);
        }
        EXPECT_EQ(is_api_call_from_foreign_page(request, PORT), c.refused) << c.name;
    }
}

}  // namespace
}  // namespace tapquill::web
