# A thin front for CMake: `make demo` and `make test` are all a newcomer needs.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build demo test sanitize portable-test bench bench-find bench-api dist dist-test fuzz fuzz-run windows windows-test format format-check clean diff-long

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Runs the bundled example script on a copy of the bundled ROM, in demo/.
demo: build
	sh examples/run_demo.sh $(BUILD)/romcodec demo

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DROMCODEC_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"

# The same tests with the searches' portable paths in place of their SSE2 ones, which the
# other builds of this machine never take.
portable-test:
	$(MAKE) test BUILD=build-portable CMAKE_FLAGS="-DROMCODEC_NO_SIMD=ON -DROMCODEC_WERROR=ON"

# The libFuzzer targets, built with clang, ASan and UBSan into build-fuzz.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 8
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DROMCODEC_FUZZ=ON -DROMCODEC_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Runs every fuzz target for FUZZ_SECONDS seconds (FUZZ_SECONDS=300 make fuzz-run for longer).
fuzz-run: fuzz
	sh fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The benchmark program: every encoder, fast and reference, on the inputs of bench/inputs.cpp,
# then the whole command against gzip -9.
BENCH_BUILD ?= build-bench
BENCH_FLAGS ?= --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DROMCODEC_BENCH=ON -DROMCODEC_TESTS=OFF \
	  $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(BENCH_BUILD)/bench/bench_codecs $(BENCH_FLAGS)
	python3 bench/whole_command.py $(BENCH_BUILD)/bench/bench_codecs $(BENCH_BUILD)/romcodec

# The finder on planted test beds: recall and precision per format, then its speed on a
# 4 MiB bed against xz -9 -T1, all cores and one thread.
bench-find:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DROMCODEC_BENCH=ON -DROMCODEC_TESTS=OFF \
	  $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target bench_find romcodec
	$(BENCH_BUILD)/bench/bench_find --romcodec=$(BENCH_BUILD)/romcodec

# What a call through the C API costs over calling the codec directly: wall-clock, then
# instruction counts under callgrind (valgrind).
CORPUS ?= ../shared/corpus
bench-api:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DROMCODEC_BENCH=ON -DROMCODEC_TESTS=OFF \
	  $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target api_overhead
	$(BENCH_BUILD)/bench/api_overhead $(BENCH_BUILD)/libromcodec.so.1 $(CORPUS)
	python3 bench/api_overhead.py $(BENCH_BUILD)/bench/api_overhead $(BENCH_BUILD)/libromcodec.so.1 \
	  $(CORPUS)

# romcodec.exe for 64-bit Windows, cross-built with MinGW-w64 into build-windows/.
WINDOWS_BUILD ?= build-windows
windows:
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@echo "built $(WINDOWS_BUILD)/romcodec.exe"

# The Windows build's tests under Wine in a temporary prefix, then the demo compared file for
# file with the Linux build's.
windows-test: windows build
	sh tests/windows/run_under_wine.sh $(WINDOWS_BUILD) $(BUILD)

# The release archives, from the Linux build and the Windows build, into build-dist/; then
# each unpacked in an empty folder, its demo run (the Windows one under Wine) and the C
# example built against it.
DIST_DIR ?= build-dist
dist: build windows
	python3 dist/make_dist.py $(BUILD) $(WINDOWS_BUILD) $(DIST_DIR)

dist-test: dist
	python3 dist/test_dist.py $(DIST_DIR) $(BUILD)/romcodec

# Every C++ source and header the project formats.
FORMATTED = codecs/*.h codecs/*.cpp driver/*.h driver/*.cpp tests/unit/*.cpp tests/unit/*.h \
	fuzz/*.cpp bench/*.cpp api/*.cpp include/*.h tests/capi/*.c examples/c/*.c

format:
	clang-format -i $(FORMATTED)

# Fails on any source that `make format` would change.
format-check:
	clang-format --dry-run -Werror $(FORMATTED)

clean:
	rm -rf build build-* demo

# The differential tests (fast search against the plain reference) on many more inputs.
diff-long: build
	ROMCODEC_DIFF_ROUNDS=400 $(BUILD)/tests/unit_tests --gtest_filter='*differential*'
