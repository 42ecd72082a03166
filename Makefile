# The two commands of this project. Both install what is missing first.
#   make demo   build and run the game's launcher with the demo script
#   make test   build everything and run every test, the sanitizer builds' and
#               the Windows builds' too (cross-compiled, run under wine64),
#               one line per stage, each stage's output in build/test-STAGE.log

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX_FILE := build/sdl3-prefix
SDL3_ENV = TONEWELL_SDL3_PREFIX="$$(cat $(PREFIX_FILE))"
# SDL3 cross-built for Windows by the setup step, in the per-user cache.
MINGW_SDL3_ENV = TONEWELL_SDL3_MINGW_PREFIX="$$(ls -d "$${XDG_CACHE_HOME:-$$HOME/.cache}"/tonewell-deps/sdl3-*-mingw64 2>/dev/null | tail -n1)"
# $(call configure,PRESET[,ARGS]): configures quietly into build/configure-PRESET.log
# and shows the log only when configuring fails.
configure = cmake --preset $(1) $(2) > build/configure-$(1).log 2>&1 || (cat build/configure-$(1).log; false)
# $(call logged,LOG,COMMAND): runs COMMAND with its output in LOG, shown (with
# where it is kept) only when the command fails.
logged = ( $(2) ) > $(1) 2>&1 || (cat $(1); echo "make: failed; the log above is kept in $(1)"; false)

.PHONY: all setup setup-native build build-asan build-tsan build-windows test test-dev test-asan test-tsan test-windows test-package check format demo bench bench-churn dist clean

all: build

# $(call setup,ARGS,LOG): runs the setup step with what apt and the SDL3
# builds print in LOG, shown when the setup fails; the setup's own progress
# lines are the summary.
setup = mkdir -p build && \
  (scripts/setup.sh $(1) > $(PREFIX_FILE).tmp 2> $(2) || \
    (cat $(2); echo "make: the setup failed; the log above is kept in $(2)"; false)) && \
  (grep '^setup: ' $(2) || echo "setup: nothing to install or build") && \
  mv $(PREFIX_FILE).tmp $(PREFIX_FILE)

# Everything the builds and the tests need, SDL3 for Linux and for Windows.
setup:
	@$(call setup,--mingw,build/setup.log)

# What the demo needs and nothing more: the native packages and SDL3.
setup-native:
	@$(call setup,--native,build/setup-native.log)

build: setup
	@$(SDL3_ENV) $(call configure,dev)
	@cmake --build --preset dev -j $(JOBS)

# FUZZ_SECONDS=N sets how long each fuzz target runs in test-asan.
build-asan: setup
	@$(SDL3_ENV) $(call configure,asan,$(if $(FUZZ_SECONDS),-DFUZZ_SECONDS=$(FUZZ_SECONDS)))
	@cmake --build --preset asan -j $(JOBS)

# ThreadSanitizer: the device, the clock and the end-to-end tests only.
build-tsan: setup
	@$(SDL3_ENV) $(call configure,tsan)
	@cmake --build --preset tsan -j $(JOBS)

# The 64-bit game and the 32-bit archive tool.
build-windows: setup
	@$(MINGW_SDL3_ENV) $(call configure,mingw64)
	@cmake --build --preset mingw64 -j $(JOBS)
	@$(call configure,mingw32)
	@cmake --build --preset mingw32 -j $(JOBS)

test-dev: build
	@ctest --preset dev -j $(JOBS)

test-asan: build-asan
	@ctest --preset asan -j $(JOBS)

test-tsan: build-tsan
	@ctest --preset tsan -j $(JOBS)

test-windows: build-windows
	@ctest --preset mingw64 -j $(JOBS)
	@ctest --preset mingw32 -j $(JOBS)

# The game folders as archives: build/dist/Drevhold-<version>-linux-x86_64.tar.gz
# and build/dist/Drevhold-<version>-windows-x64.zip.
dist: build build-windows
	@cmake -DLINUX_BUILD=build/dev -DWIN64_BUILD=build/mingw64 -DWIN32_BUILD=build/mingw32 \
	       -DOUT_DIR=build/dist -P cmake/dist.cmake

# Both archives unpacked and run as on a player's machine, and the installed
# package used by an engine host.
test-package: dist
	@tests/package/run.sh build/dist build/dev

# The backend's include layering, the settings' descriptions and the
# sources' format.
check: setup
	@scripts/check_layering.py
	@scripts/check_settings.py
	@scripts/format.sh --check

format:
	@scripts/format.sh

# Every stage, each in its own log (build/test-STAGE.log) and one line on
# the terminal; a red stage does not stop the others, and the run fails at
# the end with the list of the red ones.
TEST_STAGES := check test-dev test-asan test-tsan test-windows test-package
test: setup
	@MAKE='$(MAKE)' scripts/test.sh $(TEST_STAGES)

# Only the programs the demo runs and its game directory, with the archive
# tool, so that `cmake --install` of the tree has every file of the folder.
# A short summary; each step's full output is kept in build/ and shown when
# the step fails.
demo: setup-native
	@echo "demo: building the game, the backend and the demo's game directory (log: build/demo-build.log)"
	@$(SDL3_ENV) $(call configure,dev)
	@$(call logged,build/demo-build.log,cmake --build --preset dev -j $(JOBS) --target Drevhold tonewell demo_game render_picture hdrpeek)
	@TONEWELL_DEMO_LOG=build/demo/demo.log scripts/demo.sh

bench: build
	@scripts/bench.sh

# Sound servers restarted and sinks changed under the playing game, RUNS
# runs (default 10) of each server and SDL driver; see bench/README.md.
bench-churn: build
	@scripts/churn_bench.sh $(RUNS)

clean:
	rm -rf build
