BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# One test more than processors: tests that wait on a child program, a socket
# or a window leave their processor idle meanwhile.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 1 )))
# The fuzz targets build apart, with clang and sanitizers (scripts/fuzz).
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
SANITIZE_DIR ?= build-sanitize
# Extra cache settings for the configure step (CI: -DSOLVANE_DEBUG_INFO=OFF).
CMAKE_ARGS ?=

.PHONY: deps configure build test demo fuzz sanitize-tests clean

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

demo: build
	@bash scripts/demo $(BUILD_DIR)

fuzz: deps
	@bash scripts/fuzz $(FUZZ_DIR) $(FUZZ_SECONDS) $(JOBS)

# The application's tests once under ASan and UBSan, with the fuzz build's
# flags in a folder of their own (not part of CI).
sanitize-tests: deps
	@bash scripts/sanitize-tests $(SANITIZE_DIR) $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
