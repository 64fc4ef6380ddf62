# The two set-up commands: `make demo` and `make test`. Both install what is
# missing first, then build.
BUILD_DIR ?= build
export BUILD_DIR
JOBS ?= $(shell nproc)
WERROR := $(if $(CI),ON,OFF)

.PHONY: all deps configure build test lint test-sanitize fuzz demo demo-menu bench format clean package

all: build

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLYGLOW_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# In CI (CI=true) the suite also runs under the sanitizers, and every fuzz
# target runs for a minute.
test: build
	./scripts/lint $(BUILD_DIR)
	$(if $(CI),$(MAKE) fuzz FUZZ_SECONDS=60)
	$(if $(CI),$(MAKE) test-sanitize)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The naming convention of .clang-tidy, also part of `make test`.
lint: build
	./scripts/lint $(BUILD_DIR)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_DIR ?= build-sanitize
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DTALLYGLOW_WERROR=$(WERROR) \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

demo: build
	./scripts/demo

# The tray app on the same sample data (needs a desktop session).
demo-menu: build
	./scripts/demo-menu

# libFuzzer targets (clang), each run FUZZ_SECONDS from the seeds in testdata/fuzz.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 300
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLYGLOW_FUZZ=ON -DTALLYGLOW_TESTS=OFF -DTALLYGLOW_MENU=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_transcript_lines fuzz_opencode_records fuzz_flag_set fuzz_escapers
	./fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS)

# Not part of `make test`: builds a release binary and measures it on large data
# (BENCH_ARGS="--cores 2" measures as on a machine of two cores).
bench: deps
	./bench/run $(BENCH_ARGS)

# A Debian package of both programs (build-package/tallyglow_<version>_<arch>.deb).
PACKAGE_DIR ?= build-package
package: deps
	cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=Release -DTALLYGLOW_TESTS=OFF
	cmake --build $(PACKAGE_DIR) -j $(JOBS)
	cd $(PACKAGE_DIR) && cpack

format:
	find base tallyglow menu tests -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(PACKAGE_DIR) build-release
