/*
 * Checks request routing through one parameterized test: each row of the table gives a method and
 * a target, and the test compares what `route_request` returns with the decision in that row. The
 * rows cover served paths, ignored queries, known paths with the wrong method and targets that
 * must match nothing. A new routing rule is covered by adding a row, not a test body.
 */
#include "router.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tapquill::web {
namespace {

using boost::beast::http::verb;

// One table row. `target` is a view, so a row must refer to text that outlives the test run, as
// the string literals below do. `decision` holds any of the three outcomes: a `Route`, a
// `MethodNotAllowed` with its method list, or `NotFound`.
struct RouteCase {
    verb method;
    std::string_view target;
    RouteDecision decision;
};

class Routing : public testing::TestWithParam<RouteCase> {};

// Runs once per row. The target is streamed into the failure message to show which path went
// wrong; rows sharing a target differ by method.
TEST_P(Routing, DecidesOnMethodAndPath) {
    EXPECT_EQ(route_request(GetParam().method, GetParam().target), GetParam().decision)
        << GetParam().target;
}

// The path is judged before the method: PUT on /api/program expects `MethodNotAllowed`, while
// OPTIONS on "*" expects `NotFound`. HEAD is accepted just where GET is, so HEAD on /api/program
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    testing::Values(RouteCase{verb::get, "/", Route::page}, RouteCase{verb::head, "/", Route::page},
                    RouteCase{verb::get, "/api/status", Route::status},
                    RouteCase{verb::head, "/api/status", Route::status},
                    RouteCase{verb::post, "/api/program", Route::program},
                    RouteCase{verb::post, "/api/read", Route::read},
                    // The query plays no part.
                    RouteCase{verb::get, "/api/status?x=1", Route::status},
                    RouteCase{verb::get, "/?", Route::page},
                    RouteCase{verb::post, "/api/read?a=b?c", Route::read},
                    // A served path with another method.
                    RouteCase{verb::post, "/", MethodNotAllowed{"GET,HEAD"}},
                    RouteCase{verb::post, "/api/status", MethodNotAllowed{"GET,HEAD"}},
                    RouteCase{verb::delete_, "/api/status?x=1", MethodNotAllowed{"GET,HEAD"}},
                    RouteCase{verb::get, "/api/read", MethodNotAllowed{"POST"}},
                    RouteCase{verb::get, "/api/program", MethodNotAllowed{"POST"}},
                    RouteCase{verb::head, "/api/program", MethodNotAllowed{"POST"}},
                    RouteCase{verb::put, "/api/program", MethodNotAllowed{"POST"}},
                    RouteCase{verb::unknown, "/", MethodNotAllowed{"GET,HEAD"}},
                    // Paths are matched exactly.
                    RouteCase{verb::get, "/index.html", NotFound{}},
                    RouteCase{verb::get, "/api", NotFound{}},
                    RouteCase{verb::get, "/api/status/", NotFound{}},
                    RouteCase{verb::get, "/api/status/x", NotFound{}},
                    RouteCase{verb::post, "/api/program/", NotFound{}},
                    RouteCase{verb::get, "/API/STATUS", NotFound{}},
                    RouteCase{verb::get, "", NotFound{}}, RouteCase{verb::get, "//", NotFound{}},
                    RouteCase{verb::options, "*", NotFound{}},
                    RouteCase{verb::get, "http://127.0.0.1/api/status", NotFound{}},
                    RouteCase{verb::get, "/api/%73tatus", NotFound{}}));

}  // namespace
}  // namespace tapquill::web
