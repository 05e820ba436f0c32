// Blocking jobs: every tag-library call of the service runs on the blocking pool under the one
// lock of the shared tag cache, while the awaiting handler frees its I/O thread.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "job_failure.h"
#include "reader/program.h"
#include "reader/status.h"
#include "shared_cache.h"

namespace tapquill::web {

using BlockingPool = boost::asio::thread_pool::executor_type;

// How a job ended when it did not return its result: "internal error: task N ...".
struct JobFailure {
    std::string text;
    bool operator==(const JobFailure&) const = default;
};

template <class Result>
using JobOutcome = std::expected<Result, JobFailure>;

// A new identifier, unique within the process.
[[nodiscard]] JobId next_job_id();

// The three jobs of the API: each calls exactly one library operation with the guarded cache.
[[nodiscard]] inline auto status_job() {
    return [](reader::TagCache& cache) { return reader::poll_status(cache); };
}
[[nodiscard]] inline auto read_job() {
    return [](reader::TagCache& cache) { return reader::read_tag(cache); };
}
// The job owns the text until it ends; it is passed on exactly as received.
[[nodiscard]] inline auto program_job(std::string text) {
    return [text = std::move(text)](reader::TagCache& cache) {
        return reader::program_tag(cache, text);
    };
}

namespace detail {

// A job on its way through the pool. It completes its handler exactly once: with the job's
// outcome when it ran, or with the cancelled failure when the pool dropped it unrun.
template <class Job, class Handler>
class LockedJobTask {
  public:
    using Result = std::invoke_result_t<Job&, reader::TagCache&>;
    using Outcome = JobOutcome<Result>;

    LockedJobTask(JobId id, SharedTagCache cache, Job job, Handler handler)
        : id_(id),
          cache_(std::move(cache)),
          job_(std::move(job)),
          work_(boost::asio::make_work_guard(handler)),
          handler_(std::move(handler)) {}

    LockedJobTask(LockedJobTask&& other) noexcept
        : id_(other.id_),
          cache_(std::move(other.cache_)),
          job_(std::exchange(other.job_, std::nullopt)),
          work_(std::move(other.work_)),
          handler_(std::exchange(other.handler_, std::nullopt)) {}
    LockedJobTask& operator=(LockedJobTask&&) = delete;
    LockedJobTask(const LockedJobTask&) = delete;
    LockedJobTask& operator=(const LockedJobTask&) = delete;

    ~LockedJobTask() {
        if (handler_) {
            complete(Outcome{std::unexpect, JobFailure{cancelled_failure(id_)}});
        }
    }

    void operator()() {
        Outcome outcome = run_under_lock();
        // The captures go before the handler resumes: the text and the cache reference.
        job_.reset();
        cache_.reset();
        complete(std::move(outcome));
    }

  private:
    Outcome run_under_lock() {
        std::unique_lock lock(cache_->mutex);
        try {
            return Outcome{std::invoke(*job_, cache_->cache)};
        } catch (const std::exception& failure) {
            return Outcome{std::unexpect, JobFailure{panicked_failure(id_, failure.what())}};
        } catch (...) {
            return Outcome{std::unexpect, JobFailure{panicked_failure(id_, std::nullopt)}};
        }
    }

    // Resumes the handler on its own executor, never on the pool thread.
    void complete(Outcome outcome) {
        Handler handler = std::move(*handler_);
        handler_.reset();
        auto executor = boost::asio::get_associated_executor(handler);
        boost::asio::post(executor, boost::asio::append(std::move(handler), std::move(outcome)));
        work_.reset();
    }

    JobId id_;
    SharedTagCache cache_;
    std::optional<Job> job_;
    boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work_;
    std::optional<Handler> handler_;
};

}  // namespace detail

// Hands the job to the pool at once and completes with its outcome once it has ended and the
// lock is free again. Nothing cancels a job that was handed over: if the waiter is gone, the
// job still runs to its end and only its outcome is dropped.
template <class Job, class CompletionToken>
auto async_run_locked_job(BlockingPool pool, SharedTagCache cache, Job job,
                          CompletionToken&& token) {
    using Outcome = JobOutcome<std::invoke_result_t<Job&, reader::TagCache&>>;
    return boost::asio::async_initiate<CompletionToken, void(Outcome)>(
        [](auto handler, BlockingPool target, SharedTagCache shared, Job work) {
            detail::LockedJobTask<Job, decltype(handler)> task{next_job_id(), std::move(shared),
                                                               std::move(work), std::move(handler)};
            boost::asio::post(target, std::move(task));
        },
        token, pool, std::move(cache), std::move(job));
}

template <class Job>
boost::asio::awaitable<JobOutcome<std::invoke_result_t<Job&, reader::TagCache&>>> run_locked_job(
    BlockingPool pool, SharedTagCache cache, Job job) {
    auto outcome = co_await async_run_locked_job(pool, std::move(cache), std::move(job),
                                                 boost::asio::use_awaitable);
    co_return outcome;
}

}  // namespace tapquill::web
