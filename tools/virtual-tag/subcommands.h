// The subcommands beside the emulator: `ctl` for one control request from a
// shell, `scan` and `wait-readers` for what PC/SC shows.
#pragma once

namespace tapquill::virtual_tag {

// Each takes main's whole command line and gives the process's exit status.
[[nodiscard]] int run_ctl(int argc, char** argv);
[[nodiscard]] int run_scan();
[[nodiscard]] int run_wait_readers(int argc, char** argv);

}  // namespace tapquill::virtual_tag
