# The two commands of this project. Both install what is missing first.
#   make demo   build and run the game's launcher with the demo script
#   make test   build everything and run every test, the sanitizer build's too

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX_FILE := build/sdl3-prefix
SDL3_ENV = TONEWELL_SDL3_PREFIX="$$(cat $(PREFIX_FILE))"

.PHONY: all setup build build-asan test test-dev test-asan demo bench clean

all: build

setup:
	@mkdir -p build
	@scripts/setup.sh --mingw > $(PREFIX_FILE).tmp && mv $(PREFIX_FILE).tmp $(PREFIX_FILE)

build: setup
	@$(SDL3_ENV) cmake --preset dev > build/configure-dev.log 2>&1 || (cat build/configure-dev.log; false)
	@cmake --build --preset dev -j $(JOBS)

build-asan: setup
	@$(SDL3_ENV) cmake --preset asan > build/configure-asan.log 2>&1 || (cat build/configure-asan.log; false)
	@cmake --build --preset asan -j $(JOBS)

test-dev: build
	@ctest --preset dev -j $(JOBS)

test-asan: build-asan
	@ctest --preset asan -j $(JOBS)

test: test-dev test-asan

demo: build
	@scripts/demo.sh

bench: build
	@scripts/bench.sh

clean:
	rm -rf build
