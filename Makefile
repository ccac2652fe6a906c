# SPDX-License-Identifier: ISC
# A thin layer over CMake; the build lives in build/.
BUILD ?= build
PREFIX ?= /usr/local
DESTDIR ?=
BIN ?=
ARCH ?=
KERNEL ?=
TESTS ?= *
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PROGRAMS = patlint chardice idgap

SANITIZE_BUILD ?= build-sanitize
# patlint's own code is its sandbox header and a few lines of the rule
# file; the scanner that flex generates is not ours to lint.
LINTED = chardice/chardice.cpp idgap/idgap.cpp tests/*.cpp tests/libs/*.cpp

.PHONY: all deps configure demo check check-sanitize check-arch install uninstall \
	package check-package check-debian lint clean bench

all: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only deps, demo and check install what is missing; the other targets name it.
deps:
	scripts/install-deps

configure:
	scripts/install-deps --check
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

demo: deps
	$(MAKE) all
	scripts/demo $(BUILD)/bin

# BIN=/usr/bin tests installed programs instead of the built ones.
check: deps
	$(MAKE) all
	ACCTKIT_BIN="$(BIN)" ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

check-sanitize:
	scripts/install-deps --check
	cmake -S . -B $(SANITIZE_BUILD) -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# KERNEL=1 boots the architecture's own Debian kernel under qemu-system and
# runs the suite there (s390x, arm64); TESTS picks tests by gtest filter.
check-arch:
ifeq ($(KERNEL),)
	scripts/check-arch $(ARCH)
else
	scripts/check-kernel $(ARCH) '$(TESTS)'
endif

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# What the last make install put there, as CMake listed it.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "uninstall: nothing installed from $(BUILD)" >&2; exit 1; }
	xargs -d '\n' rm -f < $(BUILD)/install_manifest.txt

# ARCH=s390x builds the package for that architecture with its cross toolchain.
package:
	scripts/package dist $(ARCH)

# Two packages of the committed tree, built in two folders under two umasks,
# must be byte for byte the same; lintian must have nothing to say.
check-package:
	scripts/check-package

# What Debian's own infrastructure checks, in a clean bookworm chroot.
check-debian:
	scripts/check-debian

lint: configure
	scripts/install-deps --check clang-tidy cppcheck
	@out=$$(printf '%s\n' $(LINTED) | xargs -P $(JOBS) -n 1 clang-tidy -p $(BUILD) --quiet \
		--warnings-as-errors='*' 2>&1); status=$$?; \
		printf '%s\n' "$$out" | grep -v 'warnings generated\|^$$'; exit $$status
	cppcheck --quiet --error-exitcode=1 --enable=warning,style,performance,portability \
		--inline-suppr --std=c++17 --library=googletest -I include $(LINTED)

bench: all
	scripts/install-deps --check hyperfine
	bench/run $(BUILD)/bin

clean:
	rm -rf $(BUILD) build-* dist
