# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
SAN_BUILD_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
CTEST_JOBS ?= $(JOBS)

.PHONY: deps build run test test-sanitize clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" -DRUZAVIZ_WERROR=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/ruzaviz

# The suite runs once in the regular build and once under AddressSanitizer and
# UndefinedBehaviourSanitizer.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(CTEST_JOBS)
	$(MAKE) test-sanitize

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD_DIR) -G "$(GENERATOR)" -DRUZAVIZ_WERROR=ON -DRUZAVIZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SAN_BUILD_DIR) -j $(JOBS)
	cd $(SAN_BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(CTEST_JOBS)

clean:
	rm -rf $(BUILD_DIR) $(SAN_BUILD_DIR)
