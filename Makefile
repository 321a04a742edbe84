# Set-up and build entry points. Each target installs missing Debian packages first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD_REL := build/release
BUILD_ASAN := build/asan

FUZZ_SECONDS ?= 60
BUILD_FUZZ := build/fuzz

.PHONY: deps demo test build build-asan bench bench-all fuzz clean

deps:
	@./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_REL) -DCMAKE_BUILD_TYPE=Release -DPLUVO_TESTS=OFF
	cmake --build $(BUILD_REL) -j $(JOBS)

demo: build
	./examples/run-demo.sh $(BUILD_REL)/pluvo

build-asan: deps
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DPLUVO_SANITIZE=ON -DPLUVO_TESTS=ON
	cmake --build $(BUILD_ASAN) -j $(JOBS)

test: build-asan
	cd $(BUILD_ASAN) && ctest --output-on-failure -j $(JOBS)

# bench: the headline figures (soil column and whole chain, about 10 minutes);
# bench-all: every benchmark, then the same figures.
bench bench-all: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DPLUVO_TESTS=OFF -DPLUVO_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	./bench/run-all.sh build/bench $(if $(filter bench-all,$@),all,figures)

# libFuzzer targets (clang): each runs FUZZ_SECONDS on its seed corpus copied into
# build/fuzz/corpus/<target>; a finding stops make and leaves crash-* files there.
fuzz:
	@./scripts/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=Debug -DPLUVO_TESTS=OFF -DPLUVO_FUZZ=ON
	cmake --build $(BUILD_FUZZ) -j $(JOBS)
	set -e; for t in $(BUILD_FUZZ)/*_fuzz; do \
	  n=$$(basename $$t); c=$(CURDIR)/$(BUILD_FUZZ)/corpus; mkdir -p $$c/$$n; \
	  cp -n tests/fuzz/corpus/$$n/* $$c/$$n/ 2>/dev/null || true; \
	  echo "== $$n for $(FUZZ_SECONDS) s"; \
	  ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 $$t -max_total_time=$(FUZZ_SECONDS) \
	    -rss_limit_mb=2048 -max_len=8192 -timeout=10 -artifact_prefix=$$c/ $$c/$$n; \
	done

clean:
	rm -rf build
