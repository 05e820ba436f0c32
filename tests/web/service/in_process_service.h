// The service's own runtime, listener and connection code, started inside the test process on
// a port the system picks, so that tests can pair it with the in-process fake PC/SC.
#pragma once

#include <cstdint>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "handlers.h"
#include "runtime.h"
#include "service.h"

namespace tapquill::web::testing {

// Room for every connection a test opens, unless a test sets its own limits.
inline constexpr ServiceLimits TEST_LIMITS{1024};

class InProcessService {
  public:
    explicit InProcessService(ServiceLimits limits = TEST_LIMITS);
    ~InProcessService();
    InProcessService(const InProcessService&) = delete;
    InProcessService& operator=(const InProcessService&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }

  private:
    Runtime runtime_{2, 4};
    ServiceState state_;
    boost::asio::io_context accept_context_{1};
    std::uint16_t port_ = 0;
    std::jthread accept_thread_;
};

}  // namespace tapquill::web::testing
