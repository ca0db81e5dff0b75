# Front door of the build. `make test` and `make run` do all set-up themselves.
BUILD      ?= build
RUN_BUILD  ?= build-run
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)

PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: all deps test run bench fuzz clean install package package-test

# Configured once; afterwards the build itself configures again when a build
# file changed.
all: deps
	@test -f $(RUN_BUILD)/build.ninja || \
	  cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHD_TESTS=OFF
	cmake --build $(RUN_BUILD) -j $(JOBS)

deps:
	scripts/install-deps

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer; every label.
test: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHD_SANITIZE=ON -DHD_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The run hears the signals sent to this make (see scripts/run-system).
run: all
	HD_RUN_MAKE=$$PPID exec scripts/run-system $(RUN_BUILD)

# The programs, libraries, units, manual pages, MIB and default configuration
# under PREFIX (staged under DESTDIR when it is set); see dist/CMakeLists.txt.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(RUN_BUILD) --prefix $(PREFIX)

# The Debian package (CPack), from the same install rules with prefix /usr.
package: all
	cd $(RUN_BUILD) && cpack -G DEB
	@ls $(RUN_BUILD)/helmdeck_*.deb

# Installs the package into a clean Debian 12 root and checks its units and
# services there. The root is made once (as root, from the Debian archive)
# by scripts/debian-root; the test itself needs no network.
package-test: package
	scripts/debian-root
	scripts/package-test $(RUN_BUILD)/helmdeck_*.deb

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DHD_TESTS=OFF -DHD_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@failed=""; \
	for b in $(BENCH_BUILD)/bench/bench_*; do \
	  [ -x "$$b" ] || continue; \
	  "$$b" || failed="$$failed $${b##*/}"; \
	done; \
	if [ -n "$$failed" ]; then echo "benchmarks that did not measure or fell short:$$failed" >&2; exit 1; fi

# The libFuzzer targets built with clang, each run FUZZ_SECONDS from its seeds
# (FUZZ_JOBS at a time); not part of the tests.
fuzz:
	JOBS=$(JOBS) scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(RUN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
