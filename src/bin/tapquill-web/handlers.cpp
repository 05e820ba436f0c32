/*
 * Turns each API call into one blocking job and the job's outcome into a JSON answer. A handler
 * builds the job, awaits run_locked_job, which runs it on the pool under the cache lock, and then
 * writes the result into a body. Read and program share library_answer for the choice of status
 * code, while status folds a failed job into its own result type.
 */
#include "handlers.h"

#include <string>
#include <utility>

#include "json_writer.h"

namespace tapquill::web {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// 200 with the library's result, 422 with its message, 500 with the job's failure text.
template <class Value, class Writer>
Response library_answer(JobOutcome<std::expected<Value, std::string>> outcome, Writer write) {
    // The outer expected tells whether the job returned at all, the inner one whether the library
    // call succeeded. The outer has to be tested first, since a failed job holds no inner one.
    if (!outcome) {
        return error_answer(http::status::internal_server_error, std::move(outcome.error().text));
    }
    if (!*outcome) {
        return error_answer(http::status::unprocessable_entity, std::move(outcome->error()));
    }
    std::string body;
    body.reserve(128);
    write(**outcome, body);
    return json_answer(http::status::ok, std::move(body));
}

}  // namespace

asio::awaitable<Response> handle_status(ServiceState state) {
    auto outcome = co_await run_locked_job(state.blocking, state.cache, status_job());
    const reader::ReaderStatus status =
        outcome ? std::move(*outcome) : reader::ReaderStatus{reader::Error{outcome.error().text}};
    std::string body;
    body.reserve(128);
    write_status_json(status, body);
    co_return json_answer(http::status::ok, std::move(body));
}

asio::awaitable<Response> handle_read(ServiceState state) {
    auto outcome = co_await run_locked_job(state.blocking, state.cache, read_job());
    co_return library_answer(std::move(outcome), [](const reader::TagInfo& tag, std::string& out) {
        write_tag_info_json(tag, out);
    });
}

asio::awaitable<Response> handle_program(ServiceState state, ProgramRequest request) {
    // The handler's own cache reference moves into the job, which drops it before this coroutine
    // resumes.
    auto outcome = co_await run_locked_job(state.blocking, std::move(state.cache),
                                           program_job(std::move(request.text)));
    co_return library_answer(std::move(outcome),
                             [](const reader::ProgramReport& report, std::string& out) {
                                 write_program_result_json(report, out);
                             });
}

}  // namespace tapquill::web
