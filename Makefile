# The two commands of the README: `make demo` and `make test`.
BUILD_DIR ?= build
SAN_BUILD_DIR ?= build-sanitize
FUZZ_BUILD_DIR ?= build-fuzz
TSAN_BUILD_DIR ?= build-tsan
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# Several tests run the real program against the clock (the snapshot mode waits 4.5 s
# or a minute on purpose), so the suite does not crowd every core at once.
CTEST_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)

WIN_BUILD_DIR ?= build-windows

.PHONY: format test-fresh deps build dist run demo install readme-picture test test-sanitize fuzz test-tsan bench-install bench-resume bench-idle bench-stall bench-check windows test-windows clean

deps:
	@scripts/install-deps

build: deps
	scripts/configure $(BUILD_DIR) -DRUZAVIZ_WERROR=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/ruzaviz

# What a release puts on the web site, under build/dist/: the Linux setup program
# and its manifest (scripts/dist; DIST_SITE is the site its "url" points into), the
# .deb made by CPack for a system-wide install, and the Windows setup program with
# its manifest when the Windows build is there (built again for the release in
# WIN_DIST_BUILD_DIR). Each manifest is signed with the key
# that RUZAVIZ_SIGNING_KEY names, and the program is built in DIST_BUILD_DIR to trust
# that key's public half (or the keys of the file RUZAVIZ_UPDATE_KEYS names, while a new
# key is rolled out); without it scripts/dist refuses the development key unless
# RUZAVIZ_ALLOW_DEV_KEY=1.
DIST_SITE ?= https://oskel.audio
DIST_BUILD_DIR ?= build-release
WIN_DIST_BUILD_DIR ?= build-release-windows
dist: deps
	mkdir -p $(DIST_BUILD_DIR)
	scripts/dist --public-key-of-key $(DIST_BUILD_DIR)/update-keys.pem
	if [ -n "$(RUZAVIZ_UPDATE_KEYS)" ]; then cp -f "$(RUZAVIZ_UPDATE_KEYS)" $(DIST_BUILD_DIR)/update-keys.pem; fi
	scripts/configure $(DIST_BUILD_DIR) -DRUZAVIZ_WERROR=ON -DRUZAVIZ_TESTS=OFF \
		-DRUZAVIZ_UPDATE_KEYS="$(CURDIR)/$(DIST_BUILD_DIR)/update-keys.pem"
	cmake --build $(DIST_BUILD_DIR) -j $(JOBS) --target ruzaviz ruzaviz-vst3-probe
	scripts/dist --program $(DIST_BUILD_DIR)/ruzaviz --out $(BUILD_DIR)/dist --site "$(DIST_SITE)"
	cpack --config $(DIST_BUILD_DIR)/CPackConfig.cmake -B $(DIST_BUILD_DIR)/cpack
	cp -f "$(DIST_BUILD_DIR)/cpack/ruzaviz_$$(cat VERSION)_amd64.deb" $(BUILD_DIR)/dist/
	if [ -f $(WIN_BUILD_DIR)/ruzaviz.exe ]; then \
		WINDOWS_BUILD_DIR=$(WIN_DIST_BUILD_DIR) RUZAVIZ_UPDATE_KEYS="$(CURDIR)/$(DIST_BUILD_DIR)/update-keys.pem" \
			JOBS=$(JOBS) scripts/build-windows && \
		scripts/dist --no-linux --windows-program "$(CURDIR)/$(WIN_DIST_BUILD_DIR)/ruzaviz.exe" --out $(BUILD_DIR)/dist --site "$(DIST_SITE)"; \
	else echo "dist: no Windows setup program ($(WIN_BUILD_DIR)/ruzaviz.exe is not built: make windows)"; fi

# The window against the stand-in service on loopback, in a sandbox under the
# build folder; without a display it writes pictures instead.
demo: build
	BUILD_DIR=$(BUILD_DIR) scripts/demo

PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip

# The README's picture of the window (docs/window.png), drawn in snapshot mode.
readme-picture: build
	BUILD_DIR=$(BUILD_DIR) scripts/readme-picture

# The suite runs once in the regular build and once under AddressSanitizer and
# UndefinedBehaviourSanitizer, then the Windows build's tests run under Wine
# (skipped with a message where the cross tools are not installed; CI installs them).
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(CTEST_JOBS)
	$(MAKE) test-sanitize
	$(MAKE) test-windows

test-sanitize: deps
	scripts/configure $(SAN_BUILD_DIR) -DRUZAVIZ_WERROR=ON -DRUZAVIZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SAN_BUILD_DIR) -j $(JOBS)
	cd $(SAN_BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(CTEST_JOBS)

# ThreadSanitizer over the tests whose code runs on worker threads: the installer
# and its queue, the account worker, the updater, the catalogue fetch, the service
# requests and the fault injection. TSAN_TESTS narrows or widens the choice.
TSAN_TESTS ?= Install|Account|Login|Updater|UpdateCard|Catalogue|ServiceRequest|FaultInjection|DevService
test-tsan: deps
	scripts/configure $(TSAN_BUILD_DIR) -DRUZAVIZ_WERROR=ON -DRUZAVIZ_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS)
	cd $(TSAN_BUILD_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --output-on-failure -j $(CTEST_JOBS) -R "$(TSAN_TESTS)"

# libFuzzer with AddressSanitizer and UndefinedBehaviourSanitizer, every target
# FUZZ_SECONDS (see tests/fuzz/README.md). Needs clang, so not part of `make test`.
fuzz: deps
	@scripts/install-fuzz-deps
	scripts/configure $(FUZZ_BUILD_DIR) -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
		-DRUZAVIZ_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target ruzaviz_fuzzers
	scripts/run-fuzzers $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

# Benchmarks run only on demand, never as part of the tests.
bench-install: build
	$(BUILD_DIR)/bench/ruzaviz_bench_install

bench-resume: build
	$(BUILD_DIR)/bench/ruzaviz_bench_resume

# About 70 s: the idle main window against a bare window under Xvfb.
bench-idle: build
	$(BUILD_DIR)/bench/ruzaviz_bench_idle

bench-stall: build
	$(BUILD_DIR)/bench/ruzaviz_bench_stall

bench-check: build
	$(BUILD_DIR)/bench/ruzaviz_bench_check

# ruzaviz.exe for 64-bit Windows, cross-built with MinGW-w64 (installs the cross tools).
windows:
	WINDOWS_BUILD_DIR=$(WIN_BUILD_DIR) JOBS=$(JOBS) scripts/build-windows

test-windows:
	WINDOWS_BUILD_DIR=$(WIN_BUILD_DIR) JOBS=$(JOBS) scripts/build-windows --auto

# Rewrites the C++ files into the layout of .clang-format, which `make test` checks.
format: deps
	scripts/check-format --fix

# The README's commands proven in a clean Debian 12 root (debootstrap), as root:
# CI's run of a fresh clone, and `make demo` then `make test` twice, side by side.
test-fresh:
	scripts/test-fresh both

clean:
	rm -rf $(BUILD_DIR) $(SAN_BUILD_DIR) $(FUZZ_BUILD_DIR) $(TSAN_BUILD_DIR) $(WIN_BUILD_DIR) $(DIST_BUILD_DIR) $(WIN_DIST_BUILD_DIR)
