// The tapquill desktop program: one window that writes links and texts onto NFC tags.
#include <cstdio>

#include "window_runner.h"

int main() {
    using namespace tapquill::desktop;
    const WindowOptions options{
        .title = "Tapquill", .width = 560, .height = 390, .min_width = 420, .min_height = 320};
    const auto ran = run_native("tapquill", options,
                                [](const CreationContext& context) { return create_app(context); });
    if (!ran) {
        std::fprintf(stderr, "Error: %s\n", ran.error().c_str());
        return 1;
    }
    return 0;
}
