# Entry points for a fresh Debian 12 machine. `make test` installs what is missing, then builds and
# runs the whole suite twice: a normal build and one under AddressSanitizer + UndefinedBehaviorSanitizer.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan

.PHONY: setup build build-asan test test-plain test-asan run bench clean

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-asan: setup
	cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DBOARD_SANITIZE=ON
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)

test-plain: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure -j $(JOBS)

test: test-plain test-asan

run: build
	$(BUILD_DIR)/tools/boardsim/boardsim boot

# The benchmarks of the optimised build; the JSON record goes to $(BUILD_DIR)/bench.json. Then
# whole boardsim processes, timed beside the start-up floor.
bench: build
	$(BUILD_DIR)/bench/board_bench --benchmark_min_time=0.2 --benchmark_out=$(BUILD_DIR)/bench.json --benchmark_out_format=json
	bash bench/process_time.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR)
