# make run | make test set everything up first (scripts/bootstrap).
BUILD ?= build
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DORVA_WERROR=ON
endif
JOBS ?= $(shell nproc)
# A Node that scripts/bootstrap installed or selected for this checkout comes
# first, for every target and the tests they start.
export PATH := $(CURDIR)/.toolchain/bin:$(PATH)

.PHONY: all build bootstrap configure host web run test test-host test-web test-fuzz test-layers e2e bench fuzz fuzz-build fuzz-replay clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

web: bootstrap
	@if [ -f web/package.json ]; then cd web && npm run --silent build; fi

host: configure web
	@cmake --build $(BUILD) -j $(JOBS)

build: host

run: build
	@$(BUILD)/orva

# The benchmarks are compiled here too, so a change that breaks one fails
# the tests instead of waiting for the next `make bench`.
test-host: build
	@cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-web: bootstrap
	@cd web && npx vitest run

e2e: build
	@if [ -x e2e/run ]; then ORVA_BUILD_DIR=$(abspath $(BUILD)) e2e/run; fi

# The host's includes and the page's imports point down their layers only
# (docs/architecture.md, "Layers" and "Page modules"). The checks are Python
# scripts, which the bootstrap installs first; the page checker's own tests
# run on small trees and hold its reading of the page against TypeScript's.
test-layers: bootstrap
	@scripts/check-include-direction
	@scripts/check-import-direction
	@python3 -m unittest discover -q -s scripts/tests -p '*_test.py'

# The corpus replays of the fuzz targets (make test-fuzz) are ctest tests of
# the normal build, so test-host runs them. Each phase runs as its own make
# and the times are printed at the end, so a run's distance from CI's limit
# shows at a glance.
TEST_PHASES := build:build,test-layers host-tests:test-host page-tests:test-web window-tests:e2e
test:
	@total=0; times=""; \
	for phase in $(TEST_PHASES); do \
	  name=$${phase%%:*}; targets=$$(echo $${phase#*:} | tr , ' '); \
	  start=$$(date +%s); \
	  $(MAKE) --no-print-directory $$targets || exit 1; \
	  secs=$$(( $$(date +%s) - start )); total=$$(( total + secs )); \
	  times="$$times $$name $${secs}s,"; \
	done; \
	echo "make test: times:$${times%,}; total $${total}s ($$(( total / 60 )) min)"

# Fuzz targets (fuzz/<name>.cpp). The normal build links each with a small
# replay program into fuzz_replay_<name>; `make test-fuzz` (and ctest) feeds
# it every seed of fuzz/corpus/<name>/ once, with no clang build. `make fuzz`
# builds them with clang, libFuzzer, AddressSanitizer and UBSan in a build
# folder of its own and runs each for FUZZ_SECONDS, new inputs going to
# $(BUILD)/fuzz/<name>/corpus and crashes to $(BUILD)/fuzz/<name>/;
# `make fuzz-replay` replays the seed corpora under the sanitizers.
FUZZ_BUILD ?= $(BUILD)/fuzz-build
FUZZ_SECONDS ?= 60
FUZZ_CMAKE_FLAGS ?=
FUZZ_TARGETS := $(sort $(basename $(notdir $(filter-out fuzz/fuzz_support.cpp fuzz/replay_main.cpp,$(wildcard fuzz/*.cpp)))))

test-fuzz: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -R '^fuzz_replay\.'

fuzz-build: bootstrap
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DORVA_FUZZ=ON -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ $(FUZZ_CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)

fuzz-replay: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -runs=0 -artifact_prefix=$(FUZZ_BUILD)/replay- fuzz/corpus/$$t >$(FUZZ_BUILD)/replay-$$t.log 2>&1 || \
	    { cat $(FUZZ_BUILD)/replay-$$t.log; echo "fuzz-replay: $$t fails on its corpus"; exit 1; }; \
	  echo "fuzz-replay: $$t replayed $$(ls fuzz/corpus/$$t | wc -l) inputs"; \
	done

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  out=$(BUILD)/fuzz/$$t; mkdir -p $$out/corpus; \
	  dict=; [ -f fuzz/dict/$$t.dict ] && dict=-dict=fuzz/dict/$$t.dict; \
	  echo "== fuzz $$t for $(FUZZ_SECONDS)s"; \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$$out/ $$dict \
	    -print_final_stats=1 $$out/corpus fuzz/corpus/$$t >$$out/log 2>&1 || \
	    { tail -n 60 $$out/log; echo "fuzz: $$t failed; input in $$out/"; exit 1; }; \
	  grep -E '^#[0-9]+[[:space:]]+DONE' $$out/log | tail -n 1; \
	  grep -E '^stat::number_of_executed_units' $$out/log; \
	done

# Benchmarks: the host's own (bench/), the ones in the window (e2e/bench) and
# the page's (*.bench.ts beside the code).
BENCH_E2E := $(sort $(wildcard e2e/bench/*.js))
BENCH_WEB := $(patsubst web/%,%,$(sort $(shell find web/src -name '*.bench.ts')))

bench: build
	@cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	@for b in $(BUILD)/*_bench; do echo "== $$b"; $$b || exit 1; done
	@for f in $(BENCH_E2E); do echo "== $$f"; ORVA_BUILD_DIR=$(abspath $(BUILD)) node $$f || exit 1; done
	@cd web && npx vitest bench --run $(BENCH_WEB)

# The program keeps its portable data beside the executable: $(BUILD)/UserData
# survives a clean, everything else goes.
clean:
	@if [ -d $(BUILD)/UserData ]; then \
	  find $(BUILD) -mindepth 1 -maxdepth 1 ! -name UserData -exec rm -rf {} +; \
	  echo "clean: kept $(BUILD)/UserData (the program's user data; remove it by hand to start afresh)"; \
	else \
	  rm -rf $(BUILD); \
	fi
	@rm -rf web/dist
