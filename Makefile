# Set-up on a fresh Debian machine:
#   make run    build everything (engine, tools, kpk.bin) and start the engine
#   make test   install the test dependencies (when root), build, run all tests
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES = cmake g++ make libgtest-dev libgmock-dev stockfish libgaviotatb-dev gaviotatb gnuchess-book

.PHONY: all run test deps clean

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: all
	cd $(BUILD) && ./karvesh

deps:
	@if [ "$$(id -u)" = 0 ]; then \
	  missing=""; \
	  for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	  if [ -n "$$missing" ]; then \
	    echo "installing:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing || \
	    { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; }; \
	  fi; \
	else \
	  echo "not root: skipping package installation ($(PACKAGES))"; \
	fi

test: deps all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

clean:
	rm -rf $(BUILD)
