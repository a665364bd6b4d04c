# The quick start: `make run` and `make test` each install what they need first.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
FUZZ_BUILD  ?= build-fuzz
ARGS        ?=
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

.PHONY: all deps test-deps bench-deps fuzz-deps build run test asan-test bench fuzz format format-check clean soak

all: build

deps:
	@scripts/install-deps.sh build

test-deps:
	@scripts/install-deps.sh test

bench-deps:
	@scripts/install-deps.sh bench

fuzz-deps:
	@scripts/install-deps.sh fuzz

# Tests and benchmarks default to AUTO (built when their packages are
# installed), so this configures on a machine that has only the program's
# packages; `make test` and `make bench` ask for theirs explicitly.
$(BUILD)/build.ninja: CMakeLists.txt
	$(CONFIGURE)

# The program alone: no test, benchmark or end-to-end driver is compiled.
build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target tarnwick

run: build
	./$(BUILD)/src/tarnwick $(ARGS)

# Every test of the normal build, then the unit tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer. TARNWICK_TESTS=ON makes a
# missing test package fail the configure rather than leave tests out.
test: test-deps
	$(CONFIGURE) -DTARNWICK_WERROR=ON -DTARNWICK_TESTS=ON -DTARNWICK_BENCH=ON
	cmake --build $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure
	$(MAKE) asan-test
	$(MAKE) package-test

# Builds only the unit-test programs it runs, not the end-to-end tests, their
# drivers or the benchmarks.
asan-test: test-deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_WERROR=ON -DTARNWICK_SANITIZE=ON \
	  -DTARNWICK_TESTS=ON -DTARNWICK_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) --target unit_tests
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(ASAN_BUILD) --output-on-failure -L unit

# Many random sessions against the real binary in a pseudo-terminal (root: a
# private /etc in a mount namespace, an account with a real sudo), with kills
# and a second writer; `make test` runs a short one. Prints its figures and,
# for each fault, the seed and session that reproduce it.
SOAK_SESSIONS ?= 2000
SOAK_SEED     ?= $(shell date +%s)
soak: test-deps
	$(CONFIGURE) -DTARNWICK_WERROR=ON -DTARNWICK_TESTS=ON
	cmake --build $(BUILD) --target tarnwick e2e_tests
	SOAK_SESSIONS=$(SOAK_SESSIONS) SOAK_SEED=$(SOAK_SEED) TARNWICK_REQUIRE_E2E=1 \
	  ./$(BUILD)/tests/e2e/e2e_tests --gtest_filter='SoakE2E.*'

# The first frame is measured once more for the release build (the shared
# libraries and Debian's hardening flags with immediate binding, as `make deb`
# builds it) and for the portable one (`make portable`).
bench: bench-deps
	$(CONFIGURE) -DTARNWICK_BENCH=ON
	cmake --build $(BUILD) --target benchmarks
	$(MAKE) release portable
	@scripts/run-benchmarks.sh $(BUILD) "packaged (shared)=$(RELEASE_BUILD)/src/tarnwick" \
	  "portable (static)=$(PORTABLE_BUILD)/src/tarnwick"

fuzz: fuzz-deps
	CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON \
	  -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) --target fuzzers
	@scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# .clang-format uses InsertBraces, which needs clang-format 15 or later.
format:
	@scripts/install-deps.sh format
	git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format-19 -i

# What CI runs: fails, naming each place, when a tracked source differs from `make format`.
format-check:
	@scripts/install-deps.sh format
	git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format-19 --dry-run -Werror

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

# ---- Installation and the Debian package -------------------------------------
# `make install` builds a release in $(RELEASE_BUILD) with Debian's hardening
# flags from dpkg-buildflags and installs it, stripped, under
# $(DESTDIR)$(PREFIX); `make uninstall` (with the same DESTDIR) removes the
# files of that install's manifest. `make portable` builds the same release in
# $(PORTABLE_BUILD) with the C++ runtime, utf8proc and LibYAML linked into the
# program, which then needs only libc at run time (for copying to machines
# without the packages; the Debian package links the shared libraries). `make
# deb` builds the .deb and its -dbgsym package with dpkg-buildpackage in
# $(DEB_BUILD); `make package-test` checks both ways of installing.
PREFIX        ?= /usr/local
DESTDIR       ?=
RELEASE_BUILD ?= build-release
PORTABLE_BUILD ?= build-portable
DEB_BUILD     ?= build-deb

.PHONY: deb-deps release portable install uninstall deb package-test clean-package

deb-deps:
	@scripts/install-deps.sh deb

# CMake reads no CPPFLAGS, so they go in with the compiler flags, as debhelper does.
release: deps
	eval "$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)" && \
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=None \
	  -DCMAKE_CXX_FLAGS="$$CXXFLAGS $$CPPFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$$LDFLAGS" \
	  -DCMAKE_INSTALL_PREFIX="$(PREFIX)" -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF \
	  -DTARNWICK_REQUIRE_MANPAGE=ON $(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD)

portable:
	$(MAKE) release RELEASE_BUILD=$(PORTABLE_BUILD) CMAKE_FLAGS="-DTARNWICK_STATIC_RUNTIME=ON $(CMAKE_FLAGS)"

install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --prefix "$(PREFIX)" --strip

uninstall:
	@scripts/uninstall.sh "$(RELEASE_BUILD)/install_manifest.txt" "$(DESTDIR)"

deb: deb-deps
	@scripts/build-deb.sh $(DEB_BUILD)

package-test: deb-deps
	@scripts/test-package.sh $(DEB_BUILD)

clean: clean-package
clean-package:
	rm -rf $(RELEASE_BUILD) $(PORTABLE_BUILD) $(DEB_BUILD)
