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

.PHONY: all build bootstrap configure host web run test test-host test-web test-fuzz test-layers e2e bench fuzz fuzz-build clean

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

test-host: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-web: bootstrap
	@cd web && npx vitest run

e2e: build
	@if [ -x e2e/run ]; then ORVA_BUILD_DIR=$(abspath $(BUILD)) e2e/run; fi

# The host's includes point down its layers only (base <- platform <- ipc <-
# subsystems <- capability <- webview <- app).
test-layers:
	@scripts/check-include-direction

test: test-layers test-host test-web e2e test-fuzz

# Fuzz targets (fuzz/<name>.cpp): clang with sanitizers, in a build folder of
# their own so that the normal build is untouched. `make fuzz` runs each for
# FUZZ_SECONDS, new inputs going to $(BUILD)/fuzz/<name>/corpus and crashes
# to $(BUILD)/fuzz/<name>/; `make test-fuzz` replays the seed corpora once.
FUZZ_BUILD ?= $(BUILD)/fuzz-build
FUZZ_SECONDS ?= 60
FUZZ_CMAKE_FLAGS ?=
FUZZ_TARGETS := $(sort $(basename $(notdir $(filter-out fuzz/fuzz_support.cpp,$(wildcard fuzz/*.cpp)))))

fuzz-build: bootstrap
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DORVA_FUZZ=ON -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ $(FUZZ_CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)

test-fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -runs=0 -artifact_prefix=$(FUZZ_BUILD)/replay- fuzz/corpus/$$t >$(FUZZ_BUILD)/replay-$$t.log 2>&1 || \
	    { cat $(FUZZ_BUILD)/replay-$$t.log; echo "test-fuzz: $$t fails on its corpus"; exit 1; }; \
	  echo "test-fuzz: $$t replayed $$(ls fuzz/corpus/$$t | wc -l) inputs"; \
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

bench: build
	@cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	@for b in $(BUILD)/*_bench; do echo "== $$b"; $$b || exit 1; done
	@echo "== e2e/bench/bridge_bench.js"; ORVA_BUILD_DIR=$(abspath $(BUILD)) node e2e/bench/bridge_bench.js
	@echo "== e2e/bench/gated_fetch_bench.js"; ORVA_BUILD_DIR=$(abspath $(BUILD)) node e2e/bench/gated_fetch_bench.js
	@echo "== e2e/bench/works_store_bench.js"; ORVA_BUILD_DIR=$(abspath $(BUILD)) node e2e/bench/works_store_bench.js
	@echo "== web/src/sites/compileSite.bench.ts"; cd web && npx vitest bench --run src/sites/compileSite.bench.ts
	@echo "== e2e/bench/shell_bench.js"; ORVA_BUILD_DIR=$(abspath $(BUILD)) node e2e/bench/shell_bench.js
	@echo "== e2e/bench/select_bench.js"; ORVA_BUILD_DIR=$(abspath $(BUILD)) node e2e/bench/select_bench.js
	@echo "== web/src/pipeline/pipeline.bench.ts"; cd web && npx vitest bench --run src/pipeline/pipeline.bench.ts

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
