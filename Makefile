BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
# Optimised and without debug information: what `make install` ships and `make test` checks, and
# about a fifth quicker to compile than with -g. A build directory of your own takes any type.
BUILD_TYPE ?= Release
# The stricter warnings as errors (cmake/DevWarnings.cmake) in the build trees made here; OFF for a
# compiler that warns where g++ 12 and clang 14 do not. Read when a build tree is configured.
DEV_WARNINGS ?= ON

.PHONY: all deps build test lint install uninstall release release-test-dist clean sanitize sanitize-build fuzz fuzz-replay

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DZELMOR_DEV_WARNINGS=$(DEV_WARNINGS) -DZELMOR_LINT=ON

# The executable alone; the tests and benchmarks are built by `make test`.
build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target zelmor -j $(JOBS)

# The independent MCP client check runs the protocol maintainers' TypeScript SDK, pinned by
# tests/mcp-client/package-lock.json.
tests/mcp-client/node_modules/.package-lock.json: tests/mcp-client/package-lock.json
	npm ci --prefix tests/mcp-client --no-audit --no-fund

# Everything, the layer link checks among it, then every test: the lint checks (format, layers,
# clang-tidy; see cmake/Lint.cmake) run as tests beside the others.
test: build release-test-dist tests/mcp-client/node_modules/.package-lock.json
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The lint checks alone; they read the sources, so a configured build tree is enough. The list
# of sources is taken when the tree is configured: building build.ninja first re-runs CMake when
# a source was added or removed since (the globs are checked in well under a second otherwise),
# so a new file is checked before anything has built it.
lint: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target build.ninja
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L lint

# The sanitizer build: clang, every target instrumented, in a build directory of its own;
# -O1 and line tables only keep it quick to build while reports still name file and line.
# SANITIZE=thread checks the agent server's concurrent calls instead (fuzz targets then off).
comma := ,
SANITIZE ?= address,undefined
SAN_BUILD ?= build-san$(if $(filter thread,$(subst $(comma), ,$(SANITIZE))),-thread,)
SAN_FUZZ = $(if $(filter thread,$(subst $(comma), ,$(SANITIZE))),OFF,ON)
CCACHE := $(shell command -v ccache)
# Any report fails the run (UBSan's are fatal through -fno-sanitize-recover as well).
export ASAN_OPTIONS ?= detect_leaks=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS ?= halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp

$(SAN_BUILD)/build.ninja: CMakeLists.txt cmake/Sanitizers.cmake | deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
	  $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
	  -DZELMOR_SANITIZE=$(SANITIZE) -DZELMOR_FUZZ=$(SAN_FUZZ) -DZELMOR_DEV_WARNINGS=$(DEV_WARNINGS)

sanitize-build: deps $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) -j $(JOBS)

# The whole suite (and, with address/undefined, the replay of every fuzz corpus) under the
# sanitizers.
sanitize: sanitize-build release-test-dist tests/mcp-client/node_modules/.package-lock.json
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Only the corpus replay.
fuzz-replay: sanitize-build
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L fuzz

# Fuzzes each target for FUZZ_SECONDS (FUZZ_TARGETS picks some). New inputs go to
# $(SAN_BUILD)/fuzz/corpus/<target>; crash inputs to $(SAN_BUILD)/fuzz/artifacts/.
FUZZ_SECONDS ?= 30
FUZZ_TARGETS ?= $(patsubst tests/fuzz/corpus/%,%,$(wildcard tests/fuzz/corpus/*))
FUZZ_FLAGS ?=
# The longest input each target may make (libFuzzer's -max_len; left to itself it takes the
# largest seed's length, at least 4096): room to cross every limit its parser keeps. JSON nests 10,000 levels
# (20 KB of brackets) and the ignore file and the env example keep lines of up to 65,535
# bytes. A -max_len in FUZZ_FLAGS comes later and wins.
FUZZ_MAX_LEN_json = 65536
FUZZ_MAX_LEN_mcp = 65536
FUZZ_MAX_LEN_agent_config = 65536
FUZZ_MAX_LEN_project_files = 131072
FUZZ_MAX_LEN_scanners = 131072
FUZZ_MAX_LEN_flags = 8192
FUZZ_MAX_LEN_checksums = 8192
FUZZ_MAX_LEN_update_state = 4096
fuzz: sanitize-build
	@set -e; mkdir -p $(SAN_BUILD)/fuzz/artifacts; \
	$(foreach t,$(FUZZ_TARGETS), \
	  mkdir -p $(SAN_BUILD)/fuzz/corpus/$(t); \
	  echo "== fuzz_$(t) ($(FUZZ_SECONDS)s, inputs up to $(or $(FUZZ_MAX_LEN_$(t)),4096) bytes)"; \
	  $(SAN_BUILD)/fuzz/fuzz_$(t) -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -max_len=$(or $(FUZZ_MAX_LEN_$(t)),4096) -artifact_prefix=$(SAN_BUILD)/fuzz/artifacts/$(t)- $(FUZZ_FLAGS) \
	    $(SAN_BUILD)/fuzz/corpus/$(t) tests/fuzz/corpus/$(t);)

# $(DESTDIR)$(PREFIX)/bin/zelmor, without debugging symbols.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

uninstall:
	rm -f "$(DESTDIR)$(PREFIX)/bin/zelmor"

# dist/zelmor_<os>_<arch>, dist/checksums.txt and dist/version.txt (see scripts/release.sh);
# e.g. `make release VERSION=1.4.0`.
release: deps
	VERSION="$(VERSION)" JOBS="$(JOBS)" bash scripts/release.sh

# The release directory that the release round trip test (tests/release) serves to an older
# build: the executable alone, with a version above any development build's. Its build tree is
# the one `make release` uses; its output stays apart from dist/.
release-test-dist: deps
	RELEASE_BUILD=build-release DIST=build-release/dist VERSION=99.0.0 JOBS="$(JOBS)" bash scripts/release.sh

clean:
	rm -rf $(BUILD)
