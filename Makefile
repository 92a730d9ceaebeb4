# Thin wrapper around CMake. `make demo` and `make test` set everything up.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test

FUZZ_DIR := build/fuzz
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 180
FUZZ_TARGETS := container stream auditlog keyvalue hextext description certblob authreply authd vettra template

TSAN_DIR := build/tsan
# The test programs with threaded tests.
TSAN_TESTS := framework_tests ui_tests sys_tests clipboard_tests compound_tests sigilant_tests authserver_tests zrv_client_tests vettra_tests host_tests
TSAN_FLAGS := -fsanitize=thread -fno-omit-frame-pointer -O1

.PHONY: all deps build test tsan demo bench fuzz clean

all: build

deps:
	@./.ci/deps

build: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

# The test build runs with AddressSanitizer and UndefinedBehaviorSanitizer.
# A failing program prints only its failures, so that they are what a log shows.
# The leak check does not follow __tls_get_addr: this toolchain's runtime now
# and then records a thread-local block of a loaded library with a made-up
# address ("DTLS 15 at 0x000000000111-...") and its tracer dies reading it
# ("Tracer caught signal 11") at the exit of a program that did everything
# right. Those blocks and the table that points to them are heap blocks, so
# what they hold is still found.
test: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZRV_SANITIZE=ON -DZRV_BENCH=OFF >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 GTEST_BRIEF=1 \
		ctest --output-on-failure -j $(JOBS)

# The threaded tests under ThreadSanitizer (GCC's, from libtsan2), with the
# asserts of a debug build at -O1 (instrumented -O0 code is slow); any report
# fails the run, and nothing is suppressed. The flags go in through CMake's
# own variables, so the project needs no option for it.
tsan: deps
	@./.ci/deps libtsan2
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZRV_BENCH=OFF \
		-DCMAKE_C_FLAGS="$(TSAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	@cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" GTEST_BRIEF=1 \
		ctest --output-on-failure -j $(JOBS) -R '^($(subst $() ,|,$(TSAN_TESTS)))$$'

# The suite's main job end to end (host/demo.sh): a local authorization
# server, a signing certificate, and the demo session with the real host and
# extensions, which saves a signed document; the files land in demo-out/, the
# per-user state in demo-out/home.
DEMO_TARGETS := plotara zrv_client annalix sigilant hxf zrv-keys zrv-authd enrolla zrv-regsvr vettra
demo: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target $(DEMO_TARGETS)
	@host/demo.sh $(RELEASE_DIR)/bin demo-out
	@echo "The demo's files are in $(CURDIR)/demo-out"

bench: build
	@$(RELEASE_DIR)/bin/string_bench
	@$(RELEASE_DIR)/bin/container_bench 256
	@$(RELEASE_DIR)/bin/compressor_bench 64
	@$(RELEASE_DIR)/bin/annalix_bench
	@$(RELEASE_DIR)/bin/addevent_bench
	@$(RELEASE_DIR)/bin/hash_bench 1024
	@$(RELEASE_DIR)/bin/authd_bench
	@bench/signed_file_bench.sh $(RELEASE_DIR)/bin 1024

# Every fuzz target with libFuzzer under AddressSanitizer, from its corpus
# (tests/fuzz/corpus/NAME, which holds the crafted files that once cost
# gigabytes), for FUZZ_SECONDS each; using more than 2 GB counts as a crash.
# New inputs collect in build/fuzz/corpus, crashes in build/fuzz/NAME-*.
fuzz:
	@./.ci/deps clang libclang-rt-14-dev
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZRV_FUZZ=ON \
		-DZRV_BENCH=OFF >/dev/null
	@# The host framework library too: the audit log's documents look for it at run time.
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS)) hxf
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_DIR)/corpus/$$t; \
		echo "== $$t: $(FUZZ_SECONDS) s"; \
		ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/fuzz/lsan.supp \
		$(FUZZ_DIR)/bin/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -timeout=60 \
			-artifact_prefix=$(CURDIR)/$(FUZZ_DIR)/$$t- $(FUZZ_DIR)/corpus/$$t tests/fuzz/corpus/$$t || exit 1; \
	done

clean:
	rm -rf build
