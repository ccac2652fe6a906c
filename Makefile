# A thin layer over CMake; the build lives in build/.
BUILD ?= build
PREFIX ?= /usr/local
DESTDIR ?=
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

SANITIZE_BUILD ?= build-sanitize

.PHONY: all deps configure demo check check-sanitize check-arch install package lint clean bench

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

demo: all
	scripts/demo $(BUILD)/bin

# BIN=/usr/bin tests installed programs instead of the built ones.
check: all
	ACCTKIT_BIN="$(BIN)" ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

check-arch:
	scripts/check-arch $(ARCH)

check-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

package: all
	cd $(BUILD) && cpack

lint: configure
	scripts/install-deps clang-tidy cppcheck
	clang-tidy -p $(BUILD) --quiet --warnings-as-errors='*' chardice/chardice.cpp idgap/idgap.cpp tests/*.cpp
	cppcheck --quiet --error-exitcode=1 --enable=warning,style,performance,portability \
		--inline-suppr --std=c++17 --library=googletest chardice/chardice.cpp idgap/idgap.cpp tests/*.cpp

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

bench: all
	scripts/install-deps hyperfine
	bench/run $(BUILD)/bin

clean:
	rm -rf $(BUILD) build-*
