# Set-up and build entry points. Each target installs missing Debian packages first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD_REL := build/release
BUILD_ASAN := build/asan

.PHONY: deps demo test build build-asan bench clean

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

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DPLUVO_TESTS=OFF -DPLUVO_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	./bench/run-all.sh build/bench

clean:
	rm -rf build
