# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# Extra configure options, e.g. CMAKE_ARGS=-DPOSHOST_WERROR=ON (what CI uses).
CMAKE_ARGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
# The app folder of `make run` (pos.ini, Report/, registry.db, drives/): outside the build folder, so
# that no build command deletes the till's data. POSHOST_HOME set in the environment wins.
POSHOST_HOME ?= $(HOME)/.local/share/poshost

.PHONY: deps configure build build-app run test clean

deps:
	bash scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) -G "$(GENERATOR)" $(CMAKE_ARGS); fi

# Everything: the programs, tests, benchmarks.
build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what `make run` starts: the host and the market program beside it.
build-app: configure
	cmake --build $(BUILD) -j $(JOBS) --target poshost poshost_market

run: build-app
	mkdir -p "$(POSHOST_HOME)"
	POSHOST_HOME="$(POSHOST_HOME)" bash scripts/run.sh $(BUILD)/src/app/poshost

test: build
	bash scripts/test.sh $(BUILD)

clean:
	rm -rf $(BUILD)
