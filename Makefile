# Two commands for a fresh Debian 12 machine: `make demo` and `make test`.
# `make` alone installs what is missing, as they do, and builds everything into build/out.

BUILD      ?= build
OUT        := $(abspath $(BUILD)/out)
JOBS       ?= $(shell nproc)
GENERATOR  := -G Ninja
SCENARIO   ?= scenarios/laptop.json
HOST_CC    := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

CONFIGS := host asan efi mingw64 mingw32 fuzz

.PHONY: all deps kernel demo test fuzz clean format $(addprefix build-,$(CONFIGS))

# The packages first, even under -j: the builds need their compilers and libraries.
all: deps
	@$(MAKE) --no-print-directory build-host build-efi build-mingw64 build-mingw32

deps:
	@./cmake/install-deps.sh

# The Debian kernel the real-loader scenarios boot: fetched once, cached in $(BUILD)/cache.
kernel: deps
	@./cmake/fetch-kernel.sh $(BUILD)

# Debug information of the host trees: line tables name every frame of a backtrace or a
# sanitizer report and keep the trees small (DEBUG_INFO=-g for a debugger's full view).
DEBUG_INFO ?= -gline-tables-only

# Release host build: the simulator, the tools (build/out/bin) and host builds of the drivers.
build-host:
	@cmake -S . -B $(BUILD)/host $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG" \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG" \
	  -DFW_TARGET=host -DFW_OUT_DIR=$(OUT) $(HOST_CC) -Wno-dev >/dev/null
	@cmake --build $(BUILD)/host -j $(JOBS)

# The same host code under AddressSanitizer and UndefinedBehaviorSanitizer: the test configuration.
build-asan:
	@cmake -S . -B $(BUILD)/asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_FLAGS_DEBUG=$(DEBUG_INFO) -DCMAKE_CXX_FLAGS_DEBUG=$(DEBUG_INFO) \
	  $(HOST_CC) -DFW_TARGET=host -DFW_SANITIZE=ON -DFW_OUT_DIR=$(OUT) -DFW_INSTALL_TOOLS=OFF -Wno-dev >/dev/null
	@cmake --build $(BUILD)/asan -j $(JOBS)

# The fuzz targets alone, sanitized as in build/asan but optimized, for long runs (make fuzz).
build-fuzz:
	@cmake -S . -B $(BUILD)/fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(HOST_CC) -DFW_TARGET=host -DFW_SANITIZE=ON -DFW_OUT_DIR=$(OUT) -DFW_INSTALL_TOOLS=OFF -Wno-dev >/dev/null
	@cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzz_targets

# The shipped UEFI drivers (clang + lld-link, PE32+ x64).
build-efi:
	@cmake -S . -B $(BUILD)/efi $(GENERATOR) -DCMAKE_BUILD_TYPE=MinSizeRel \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/efi-x64.cmake -DFW_TARGET=efi -DFW_OUT_DIR=$(OUT) -Wno-dev >/dev/null
	@cmake --build $(BUILD)/efi -j $(JOBS)

# The Windows libraries (mingw-w64), x86-64 and IA-32.
build-mingw64:
	@cmake -S . -B $(BUILD)/mingw64 $(GENERATOR) -DCMAKE_BUILD_TYPE=MinSizeRel \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x64.cmake -DFW_TARGET=windows -DFW_OUT_DIR=$(OUT) -Wno-dev >/dev/null
	@cmake --build $(BUILD)/mingw64 -j $(JOBS)

build-mingw32:
	@cmake -S . -B $(BUILD)/mingw32 $(GENERATOR) -DCMAKE_BUILD_TYPE=MinSizeRel \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-ia32.cmake -DFW_TARGET=windows -DFW_OUT_DIR=$(OUT) -Wno-dev >/dev/null
	@cmake --build $(BUILD)/mingw32 -j $(JOBS)

demo: deps all
	@$(OUT)/bin/bootsim --real-binaries $(SCENARIO)

test: deps kernel all build-asan
	@cd $(BUILD)/asan && ctest --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each (default 180), FUZZ_JOBS at a time on a core each
# (default: half the cores), from the optimized sanitized tree; prints executions per second and
# the coverage each one gained. What a target finds stays in build/fuzz/fuzz/NAME.work/, as the
# crash-* input libFuzzer wrote. (The EFI build makes the test applications some targets boot.)
FUZZ_SECONDS ?= 180
FUZZ_JOBS    ?= $(shell echo $$(( $$(nproc) / 2 > 0 ? $$(nproc) / 2 : 1 )))
fuzz: deps build-efi build-fuzz
	@python3 fuzz/run_fuzzers.py --build $(BUILD)/fuzz --seconds $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS)

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
