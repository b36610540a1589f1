# make run | make test set everything up first (scripts/bootstrap).
BUILD ?= build
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DORVA_WERROR=ON
endif
JOBS ?= $(shell nproc)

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
	@echo "== web/src/pipeline/pipeline.bench.ts"; cd web && npx vitest bench --run src/pipeline/pipeline.bench.ts

clean:
	rm -rf $(BUILD) web/dist
