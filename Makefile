# make test   set up the machine, build and run every test
# make run    set up, build and start Peltrane
# make bench  build and run the benchmarks
# make fuzz   build the fuzz targets with clang and run each for FUZZ_SECONDS
# SANITIZE=address,undefined or SANITIZE=thread builds in a folder of its own.

SANITIZE ?=
JOBS ?= $(shell nproc)
# Tests wait on windows, keys and sounds for a third of their time: one more
# at once than there are processors keeps them busy (a 2-core run: 850 s at
# 2, 719 s at 3).
TEST_JOBS ?= $(shell echo $$(( $$(nproc) + 1 )))
FUZZ_SECONDS ?= 60
comma := ,
BUILD := build$(if $(SANITIZE),-$(subst $(comma),-,$(SANITIZE)))
CMAKE_FLAGS := -G Ninja -DPN_SANITIZE=$(SANITIZE)
# Leaks and races inside third-party libraries (never our own frames), one
# file per sanitizer, each entry with its reason.
SANITIZER_ENV := LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0 \
  TSAN_OPTIONS=suppressions=$(CURDIR)/tools/tsan.supp \
  UBSAN_OPTIONS=suppressions=$(CURDIR)/tools/ubsan.supp:print_stacktrace=1

.PHONY: deps configure build test bench fuzz run run-display clean

deps:
	bash tools/install-deps

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# A test that fails runs once more, and both runs stay in the output: a
# failure that comes back fails the run, one that does not is there to be
# looked at without holding up everything else.
# The software GL driver keeps the shaders it compiled in one folder for the
# whole run: each test's program starts with empty per-user folders, and
# compiling the same shaders again took a third of every start.
# The summary CTest prints counts a retried test and a suite with skipped
# cases as passed: tools/test-report lists both after every run.
test: build
	cd $(BUILD) && status=0; $(if $(SANITIZE),env $(SANITIZER_ENV)) MESA_SHADER_CACHE_DIR=$(CURDIR)/$(BUILD)/gl-shader-cache xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
	  ctest --output-on-failure -j $(TEST_JOBS) --timeout 600 --repeat until-pass:2 || status=$$?; \
	  python3 $(CURDIR)/tools/test-report Testing/Temporary/LastTest.log; exit $$status

bench: BUILD := build-bench
bench: CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=Release -DPN_BENCH=ON
bench: build
	bash tools/run-benchmarks $(BUILD)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPN_FUZZ=ON -DPN_LIBRARY_TYPE=STATIC >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target fuzz-all
	bash tools/run-fuzzers build-fuzz $(FUZZ_SECONDS)

# The editor needs an X display (GTK's Wayland back end is not used); asked
# before the build, so that a machine without one learns it at once.
run-display:
	@if [ -z "$$DISPLAY" ]; then \
	  echo "No display: start Peltrane under a virtual one with  xvfb-run -a -s \"-screen 0 1280x1024x24\" make run"; exit 1; fi

run: run-display build
	GDK_BACKEND=x11 $(BUILD)/Peltrane

clean:
	rm -rf build build-*
