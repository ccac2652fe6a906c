# A thin layer over CMake; the build lives in build/.
BUILD ?= build
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure demo check install clean bench

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

demo: all
	scripts/demo $(BUILD)/bin

check: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

bench: all
	scripts/install-deps hyperfine
	bench/run $(BUILD)/bin

clean:
	rm -rf $(BUILD) build-*
