# Entry points for a fresh Debian 12 machine. `make test` installs what is missing, then builds and
# runs the whole suite twice, a normal build and one under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the PEI suite a third time as IA-32 code, the width BoardHooksPei runs at on the board.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
PEI32_BUILD_DIR ?= build-pei32
UEFI_BUILD_DIR ?= build-uefi
UEFI_IA32_BUILD_DIR ?= build-uefi-ia32
FUZZ_BUILD_DIR ?= build-fuzz
COVERAGE_BUILD_DIR ?= build-coverage
# Seconds each fuzz target runs in `make fuzz`; FUZZ_TARGETS narrows it to some (default: all).
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?=
# Executions per target in place of FUZZ_SECONDS, when set.
FUZZ_RUNS ?=
# How many targets run at once (one core each).
FUZZ_JOBS ?= 1

.PHONY: setup build build-tool build-asan build-pei32 build-uefi build-uefi-ia32 uefi-test test test-plain test-asan test-pei32 test-uefi run install bench fuzz fuzz-mailbox fuzz-platform-inputs coverage valgrind clean

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-asan: setup
	cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DBOARD_SANITIZE=ON
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)

# BoardHooksPei as the IA-32 code the board runs, with the simulator and the PEI suite built alike.
build-pei32: setup
	cmake -S . -B $(PEI32_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOARD_PEI32=ON \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/i386-toolchain.cmake
	cmake --build $(PEI32_BUILD_DIR) -j $(JOBS)

# BoardHooksDxe as a PE32+ driver image for x64 UEFI firmware (mingw-w64), from the same sources,
# the q35 platform adapter's DXE images and the run's boot option, and one firmware image: OVMF's
# SMM build with the PEI and DXE images in its own volumes. The tests boot it on QEMU's q35 with
# ipmi_sim (given the board's OEM items, a host module) and hold boardsim (host build) against it,
# and boot Debian's Linux on it with an initramfs holding dimm-locate linked statically (host build).
build-uefi: setup build-tool build-uefi-ia32
	cmake --build $(BUILD_DIR) -j $(JOBS) --target board_oem_items dimm-locate-static smi-replay-static smi-replay-simulated
	cmake -S . -B $(UEFI_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DBOARD_UEFI_TARGET=ON \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x64-toolchain.cmake -DBOARDSIM=$(abspath $(BUILD_DIR))/tools/boardsim/boardsim \
	  -DPEI_IMAGES_DIR=$(abspath $(UEFI_IA32_BUILD_DIR))/images \
	  -DBMC_OEM_MODULE=$(abspath $(BUILD_DIR))/target/bmc-oem/board_oem_items.so \
	  -DDIMM_LOCATE_STATIC=$(abspath $(BUILD_DIR))/os/dimm-locate-static \
	  -DSMI_REPLAY_STATIC=$(abspath $(BUILD_DIR))/os/smi-replay-static \
	  -DSMI_REPLAY_SIMULATED=$(abspath $(BUILD_DIR))/os/smi-replay-simulated
	cmake --build $(UEFI_BUILD_DIR) -j $(JOBS)

# BoardHooksPei as a PE32 PEIM for the firmware's IA-32 PEI phase (mingw-w64 i686), from the same
# sources, and the q35 PEI platform adapter; its tests check both images and the UEFI IA-32 layouts.
build-uefi-ia32: setup
	cmake -S . -B $(UEFI_IA32_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DBOARD_UEFI_IA32_TARGET=ON \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686-toolchain.cmake
	cmake --build $(UEFI_IA32_BUILD_DIR) -j $(JOBS)

test-plain: build
	bash scripts/ctest_suite.sh $(BUILD_DIR) $(JOBS)

test-asan: build-asan
	bash scripts/ctest_suite.sh $(ASAN_BUILD_DIR) $(JOBS)

test-pei32: build-pei32
	bash scripts/ctest_suite.sh $(PEI32_BUILD_DIR) $(JOBS)

test-uefi: build-uefi
	bash scripts/ctest_suite.sh $(UEFI_IA32_BUILD_DIR) $(JOBS)
	bash scripts/ctest_suite.sh $(UEFI_BUILD_DIR) $(JOBS)

uefi-test: test-uefi

# Every suite, then one line for all of them (a failing suite stops `make test` with its own output).
test: test-plain test-asan test-pei32 test-uefi
	@bash scripts/test_summary.sh plain=$(BUILD_DIR) ASan=$(ASAN_BUILD_DIR) IA-32=$(PEI32_BUILD_DIR) \
	  UEFI-IA-32=$(UEFI_IA32_BUILD_DIR) UEFI=$(UEFI_BUILD_DIR)

# The tool and what it needs, nothing else: the tests, fuzz replays and benchmarks come with `make test`.
build-tool: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS) --target boardsim dimm-locate

run: build-tool
	$(BUILD_DIR)/tools/boardsim/boardsim boot

# Installs boardsim and dimm-locate into $(PREFIX)/bin, stripped of their debugging symbols.
PREFIX ?= /usr/local
install: build-tool
	cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip

# The benchmarks of the optimised build; the JSON record goes to $(BUILD_DIR)/bench.json. Then
# whole boardsim processes, timed beside the start-up floor.
bench: build
	$(BUILD_DIR)/bench/board_bench --benchmark_min_time=0.2 --benchmark_out=$(BUILD_DIR)/bench.json --benchmark_out_format=json
	bash bench/process_time.sh $(BUILD_DIR)

# Every example board, and boards with a short Setup variable and an empty BMC read-back, booted
# under valgrind's memcheck; any report fails.
valgrind: build
	bash scripts/valgrind-boards.sh $(BUILD_DIR)

# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer (clang): each target for
# FUZZ_SECONDS on its corpus in fuzz/corpus/, keeping the inputs that reach new code.
fuzz: setup
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOARD_FUZZ=ON
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzzers
	FUZZ_RUNS=$(FUZZ_RUNS) FUZZ_JOBS=$(FUZZ_JOBS) bash fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The SMI handler against ten million mailbox inputs (about 10 minutes on one core under the sanitizers): each SMI must
# touch nothing but its block and read RequestAddress once.
fuzz-mailbox:
	$(MAKE) fuzz FUZZ_TARGETS=smi_mailbox FUZZ_RUNS=10000000

# What the modules take from the rest of the platform (the BMC's answers, the silicon code's
# record and the riser PPI, the Setup variable and the tokens, the IIO topology with the PCI Express
# hierarchy), each target for an hour, four at once.
fuzz-platform-inputs:
	$(MAKE) fuzz FUZZ_TARGETS="bmc_answers pei_iio_hook dxe_board_inputs iio_hierarchy" FUZZ_SECONDS=3600 FUZZ_JOBS=4

# Line coverage of the module code (with every line not run) and of the simulator, from the whole
# test suite.
coverage: setup
	cmake -S . -B $(COVERAGE_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DBOARD_COVERAGE=ON
	cmake --build $(COVERAGE_BUILD_DIR) -j $(JOBS)
	find $(COVERAGE_BUILD_DIR) -name '*.gcda' -delete
	ctest --test-dir $(COVERAGE_BUILD_DIR) -j $(JOBS) > $(COVERAGE_BUILD_DIR)/ctest.log || (tail -20 $(COVERAGE_BUILD_DIR)/ctest.log; false)
	@echo "Module code (pei/, dxe/, smm/): line coverage, with the lines no test runs"
	@gcovr -r . --object-directory $(COVERAGE_BUILD_DIR) --filter 'pei/' --filter 'dxe/' --filter 'smm/' --txt
	@echo "Simulator (sim/): line coverage"
	@gcovr -r . --object-directory $(COVERAGE_BUILD_DIR) --filter 'sim/' --txt | tail -3

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(PEI32_BUILD_DIR) $(UEFI_BUILD_DIR) $(FUZZ_BUILD_DIR) $(COVERAGE_BUILD_DIR)
