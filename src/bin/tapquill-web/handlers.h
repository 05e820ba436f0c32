// The four route handlers. They never touch a socket: the connection hands them what they
// need (the program request after its intake) and writes the answer they return.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "answers.h"
#include "jobs.h"
#include "page_answer.h"
#include "program_request.h"
#include "shared_cache.h"

namespace tapquill::web {

// What every handler receives: the router's state and the pool for blocking jobs.
struct ServiceState {
    SharedTagCache cache;
    BlockingPool blocking;
};

// GET / is answered by serve_page (page_answer.h), straight from the embedded constant.

// GET /api/status: always 200 with the status object; a failed job becomes state "error".
[[nodiscard]] boost::asio::awaitable<Response> handle_status(ServiceState state);

// POST /api/read: the tag-info object, 422 with the library's message, 500 when the job failed.
[[nodiscard]] boost::asio::awaitable<Response> handle_read(ServiceState state);

// POST /api/program after its body intake: the program report, 422 or 500 as for read.
[[nodiscard]] boost::asio::awaitable<Response> handle_program(ServiceState state,
                                                              ProgramRequest request);

}  // namespace tapquill::web
