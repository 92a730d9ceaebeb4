# Thin wrapper around CMake. `make demo` and `make test` set everything up.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test

.PHONY: all deps build test demo bench clean

all: build

deps:
	@./.ci/deps

build: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

# The test build runs with AddressSanitizer and UndefinedBehaviorSanitizer.
test: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZRV_SANITIZE=ON -DZRV_BENCH=OFF >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# The host and the extensions are not built yet: until they are, the demo
# says so and runs the framework's own checks.
demo: build
	@echo "The ZRV suite's main job (a signed save and reopen in the Plotara host) is not built yet."
	@echo "What exists today is the shared framework; 'make test' runs all of its tests."
	@$(RELEASE_DIR)/bin/framework_tests --gtest_brief=1

bench: build
	@$(RELEASE_DIR)/bin/string_bench
	@$(RELEASE_DIR)/bin/container_bench 256

clean:
	rm -rf build
