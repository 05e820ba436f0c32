# The two commands a newcomer needs; both install what is missing first.
.PHONY: run run-desktop test deps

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
