BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The independent MCP client check runs the protocol maintainers' TypeScript SDK, pinned by
# tests/mcp-client/package-lock.json.
tests/mcp-client/node_modules/.package-lock.json: tests/mcp-client/package-lock.json
	npm ci --prefix tests/mcp-client --no-audit --no-fund

test: build tests/mcp-client/node_modules/.package-lock.json
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
