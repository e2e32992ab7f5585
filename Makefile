# make: build; make run: start the display; make test: everything CI runs.
BUILD ?= build/default
JOBS ?= $(shell nproc)
PY := /usr/bin/python3

.PHONY: all deps build run test unit e2e clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

run: deps build
	@scripts/run-display $(BUILD)/bin/vorna

test: deps
	@scripts/run-tests

clean:
	rm -rf build

# Benchmarks against references measured in the same run; figures only, never a failure on a time.
.PHONY: bench
bench: deps build
	@bench/run $(BUILD)
