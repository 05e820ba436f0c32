// tapquill-web: the local web service. Configuration comes from NFC_PORT and NFC_READER only;
// the command line is ignored.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "runtime.h"
#include "service.h"

int main() {
    using namespace tapquill::web;
#ifdef _WIN32
    // The C runtime's text mode would end the start-up line in "\r\n"; it ends in "\n" as on
    // every other platform, also on a pipe.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::unique_ptr<Runtime> runtime;
    try {
        runtime = std::make_unique<Runtime>();
    } catch (const std::exception& failure) {
        startup_failed(std::string{"Failed building the Runtime: "} + failure.what());
    }
    run_web_service(*runtime);
}
