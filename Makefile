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

.PHONY: all build bootstrap configure host web run test test-host test-web e2e bench clean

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

test: test-host test-web e2e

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
