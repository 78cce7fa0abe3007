# Front door over CMake. `make run` builds and serves on a demo working
# directory; `make test` builds and runs every test.
BUILD ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup setup-test setup-format build run demo test test-sanitize test-tsan format \
  format-check clean

all: build

setup:
	./scripts/setup.sh

setup-test:
	./scripts/setup.sh --test

setup-format:
	./scripts/setup.sh --format

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DLABELSERVER_WERROR=ON $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./scripts/prepare_demo.sh demo-workdir $(BUILD)

# The demo page is served from another origin than the service, as any web
# page would be; the page server lives exactly as long as the service.
DEMO_PAGE_PORT ?= 8080

run: setup demo
	@python3 -m http.server --bind 127.0.0.1 $(DEMO_PAGE_PORT) --directory demo \
	  >demo-workdir/page-server.log 2>&1 & page=$$!; \
	trap 'kill $$page 2>/dev/null' EXIT INT TERM HUP; \
	echo "demo: page at http://127.0.0.1:$(DEMO_PAGE_PORT)/ (add ?service=https://HOST:PORT for another service address)"; \
	cd demo-workdir && PATH="$$PWD:$$PATH" ../$(BUILD)/src/labelserver

# A certificate for the demo from the local authority (made on first use).
.PHONY: cert
cert:
	./scripts/make_cert.sh demo-workdir

# Each run of the suite leaves CTest's results beside its build, and then fails on any test that
# skipped without being listed, with its reason, in tests/allowed_skips.txt: a skip passes CTest
# as quietly as a test that ran. Passed tests' output is kept whole, where unittest names its skips.
ctest_results = --output-junit $(abspath $(1))/test-results.xml --test-output-size-passed 4194304
check_skips = ./tests/check_skips.py $(abspath $(1))/test-results.xml

test: setup-test build
	ctest --test-dir $(BUILD) --output-on-failure -j 2 -LE package $(call ctest_results,$(BUILD))
	$(call check_skips,$(BUILD))

$(BUILD_ASAN)/build.ninja:
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLABELSERVER_WERROR=ON \
	  -DLABELSERVER_SANITIZE=ON $(CMAKE_FLAGS)

test-sanitize: setup-test $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD_ASAN) --output-on-failure -j 2 -LE package \
	  $(call ctest_results,$(BUILD_ASAN))
	$(call check_skips,$(BUILD_ASAN))

# The same tests under ThreadSanitizer: the loops' hand-offs to each other (the connection
# registry's rounds, the stop, the run slots) checked as they happen. Every instrumented process
# writes its reports to a file of its own, so that a report fails the run even from a server a
# test kills or whose log it does not read.
TSAN_REPORTS = $(abspath $(BUILD_TSAN))/tsan-reports

$(BUILD_TSAN)/build.ninja:
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DLABELSERVER_WERROR=ON -DLABELSERVER_TSAN=ON $(CMAKE_FLAGS)

test-tsan: setup-test $(BUILD_TSAN)/build.ninja
	cmake --build $(BUILD_TSAN) -j $(JOBS)
	rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS)
	@status=0; \
	TSAN_OPTIONS="log_path=$(TSAN_REPORTS)/report second_deadlock_stack=1" \
	  ctest --test-dir $(BUILD_TSAN) --output-on-failure -j 2 -LE package \
	  $(call ctest_results,$(BUILD_TSAN)) || status=$$?; \
	if ls $(TSAN_REPORTS)/report.* >/dev/null 2>&1; then \
	  cat $(TSAN_REPORTS)/report.*; \
	  echo "test-tsan: ThreadSanitizer reports above, one file a process in $(TSAN_REPORTS)"; \
	  exit 1; \
	fi; \
	exit $$status
	$(call check_skips,$(BUILD_TSAN))

# Our C and C++ sources: what npm installed for the browser tests is not ours.
FORMATTED_SOURCES = find src tests tools bench packaging -name node_modules -prune -o \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.c' \) -print

format:
	$(FORMATTED_SOURCES) | xargs clang-format -i

# What `make format` would change, as errors; nothing is written.
format-check: setup-format
	$(FORMATTED_SOURCES) | xargs clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)

# Windows: labelserver.exe cross-built with MinGW-w64 against static OpenSSL
# and nghttp2 kept in a cache outside the tree, then tested under Wine.
BUILD_WINDOWS ?= build-windows

.PHONY: windows windows-deps windows-msi test-windows

windows-deps:
	./scripts/setup.sh --windows
	./scripts/build_windows_deps.sh

$(BUILD_WINDOWS)/build.ninja:
	cmake -S . -B $(BUILD_WINDOWS) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DLABELSERVER_WERROR=ON $(CMAKE_FLAGS)

windows: windows-deps $(BUILD_WINDOWS)/build.ninja
	cmake --build $(BUILD_WINDOWS) -j $(JOBS)

# The workstation package: build-windows/labelserver-<version>-x64.msi, built with wixl.
windows-msi: windows-deps $(BUILD_WINDOWS)/build.ninja
	cmake --build $(BUILD_WINDOWS) -j $(JOBS) --target msi

test-windows: windows
	ctest --test-dir $(BUILD_WINDOWS) --output-on-failure $(call ctest_results,$(BUILD_WINDOWS))
	$(call check_skips,$(BUILD_WINDOWS))

# Fuzzing: libFuzzer harnesses of tests/fuzz in a clang build of their own.
# `make test-fuzz` gives each a short fixed budget and fails on any finding;
# `make fuzz` runs each longer (FUZZ_SECONDS, default 5 minutes).
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 300

.PHONY: setup-fuzz build-fuzz fuzz test-fuzz

setup-fuzz:
	./scripts/setup.sh --fuzz

$(BUILD_FUZZ)/build.ninja:
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(BUILD_FUZZ) -G Ninja -DLABELSERVER_WERROR=ON \
	  -DLABELSERVER_FUZZ=ON -DLABELSERVER_TESTS=OFF $(CMAKE_FLAGS)

build-fuzz: setup-fuzz $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzzers

fuzz: build-fuzz
	FUZZ_KEEP=1 ./tests/fuzz/run_fuzzers.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

test-fuzz: build-fuzz
	./tests/fuzz/run_fuzzers.sh $(BUILD_FUZZ) 30

# The Debian package: $(BUILD)/labelserver_<version>-1_<arch>.deb, built from debian/ in a
# copy of the checkout under $(BUILD)/deb/, then held to lintian and systemd-analyze.
# `make test-deb` checks it, then installs it in a booted Debian 12 container (a debootstrap
# root cached in /var/cache/labelserver-debootstrap, made on first use).
.PHONY: setup-deb deb test-deb

setup-deb:
	./scripts/setup.sh --deb

deb: setup-deb
	./packaging/linux/build_deb.sh $(BUILD) $(JOBS)

test-deb: setup-test deb $(BUILD)/build.ninja
	@./tests/package/prepare_container.sh || echo "test-deb: no container root; the container test will say why it skips"
	ctest --test-dir $(BUILD) --output-on-failure -L package $(call ctest_results,$(BUILD))
	$(call check_skips,$(BUILD))
