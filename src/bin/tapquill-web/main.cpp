// tapquill-web: the local web service. Configuration comes from NFC_PORT and NFC_READER only;
// the command line is ignored.
#include <exception>
#include <memory>
#include <string>

#include "runtime.h"
#include "service.h"

int main() {
    using namespace tapquill::web;
    std::unique_ptr<Runtime> runtime;
    try {
        runtime = std::make_unique<Runtime>();
    } catch (const std::exception& failure) {
        startup_failed(std::string{"Failed building the Runtime: "} + failure.what());
    }
    run_web_service(*runtime);
}
