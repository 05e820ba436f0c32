# The two commands a newcomer needs; both install what is missing first.
.PHONY: run run-desktop test deps windows windows-test

deps:
	scripts/install-deps
	[ tests/browser/node_modules/.package-lock.json -nt tests/browser/package-lock.json ] || (cd tests/browser && npm ci --no-audit --no-fund)

# Builds optimised and starts the web service on http://127.0.0.1:$${NFC_PORT:-7252}.
run: deps
	cmake --preset release >/dev/null
	cmake --build --preset release --target tapquill-web
	exec build/release/src/bin/tapquill-web/tapquill-web

# Opens the desktop window.
run-desktop: deps
	cmake --preset release >/dev/null
	cmake --build --preset release --target tapquill
	exec build/release/src/main/tapquill

# Configures, builds and runs every test of the project.
test: deps
	cmake --preset default
	cmake --build --preset default
	ctest --preset default

# Both programs for 64-bit Windows, cross-built with MinGW-w64, packed into
# build/windows/tapquill-<version>-windows-x64.zip.
windows:
	scripts/install-deps windows
	scripts/windows-deps -j6
	cmake --preset windows >/dev/null
	cmake --build --preset windows --target tapquill tapquill-web
	cmake --build --preset windows --target windows_zip

# The Windows unit tests, cross-built and run under Wine.
windows-test: windows
	cmake --build --preset windows
	ctest --preset windows

# The two Windows programs themselves under Wine: the service over loopback, the window on Xvfb.
.PHONY: windows-wine
windows-wine: windows
	cmake --build --preset windows --target open_link
	ctest --preset windows -L wine
