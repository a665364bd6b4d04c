# The quick start: `make run` and `make test` each install what they need first.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
FUZZ_BUILD  ?= build-fuzz
ARGS        ?=
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

.PHONY: all deps test-deps fuzz-deps build run test asan-test bench fuzz format clean

all: build

deps:
	@scripts/install-deps.sh build

test-deps:
	@scripts/install-deps.sh test

fuzz-deps:
	@scripts/install-deps.sh fuzz

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD)

run: build
	./$(BUILD)/src/tarnwick $(ARGS)

# Every test of the normal build, then the unit tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure
	$(MAKE) asan-test
	$(MAKE) package-test

asan-test:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_WERROR=ON -DTARNWICK_SANITIZE=ON -DTARNWICK_BENCH=OFF
	cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(ASAN_BUILD) --output-on-failure -L unit

bench: build
	@scripts/run-benchmarks.sh $(BUILD)

fuzz: fuzz-deps
	CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF
	cmake --build $(FUZZ_BUILD)
	@scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# .clang-format uses InsertBraces, which needs clang-format 15 or later.
format:
	@scripts/install-deps.sh format
	git ls-files '*.cpp' '*.hpp' | xargs clang-format-19 -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

# ---- Installation and the Debian package -------------------------------------
# `make install` builds a release in $(RELEASE_BUILD) with Debian's hardening
# flags from dpkg-buildflags and installs it, stripped, under
# $(DESTDIR)$(PREFIX); `make uninstall` (with the same DESTDIR) removes the
# files of that install's manifest. `make deb` builds the .deb and its -dbgsym
# package with dpkg-buildpackage in $(DEB_BUILD); `make package-test` checks
# both ways of installing.
PREFIX        ?= /usr/local
DESTDIR       ?=
RELEASE_BUILD ?= build-release
DEB_BUILD     ?= build-deb

.PHONY: deb-deps release install uninstall deb package-test clean-package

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
	rm -rf $(RELEASE_BUILD) $(DEB_BUILD)
