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

# Runs the demo session script with the real host and extensions; the files
# it writes land in demo-out/. Per-user state stays in demo-out/home.
demo: build
	@rm -rf demo-out && mkdir -p demo-out
	@ZRV_HOME=$(CURDIR)/demo-out/home $(RELEASE_DIR)/bin/plotara run host/demo-session.txt
	@echo "The demo's files are in $(CURDIR)/demo-out"

bench: build
	@$(RELEASE_DIR)/bin/string_bench
	@$(RELEASE_DIR)/bin/container_bench 256
	@$(RELEASE_DIR)/bin/compressor_bench 64
	@$(RELEASE_DIR)/bin/annalix_bench
	@$(RELEASE_DIR)/bin/addevent_bench

clean:
	rm -rf build
