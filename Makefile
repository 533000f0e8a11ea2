# The two commands: `make run` and `make test`. Both do all set-up first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build lint test run bench fuzz clean

all: build

setup:
	tools/setup

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Source checks that need no build: toolkit includes stay inside platform/ and the listed views,
# and the C and C++ files changed since .clang-format came in are formatted.
lint:
	tools/check-toolkit-includes
	tools/check-format

# Every test, all labels (unit, gui, gpu), each run once; no test found is an error.
test: lint build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each (default 300), FUZZ_JOBS at a time (README.md, Fuzzing).
FUZZ_SECONDS ?= 300
FUZZ_JOBS ?= 4
fuzz: build
	tools/run-fuzzers $(BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

run: build
	tools/run-demo $(BUILD)

bench: setup
	cmake -S . -B $(BUILD) -G Ninja -DTARVO_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD)
