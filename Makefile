# make: build; make run: start the display; make test: everything CI runs; make bench: figures;
# make stress: the long stress runs.
BUILD ?= build/default
JOBS ?= $(shell nproc)

.PHONY: all deps build run test bench stress clean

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
bench: deps build
	@bench/run $(BUILD)

# Bigger floods, more start and stop cycles and longer fuzzing than `make test`; figures in build/stress.
stress: deps
	@scripts/run-stress
