# Set-up on a fresh Debian machine:
#   make run    build everything (engine, tools, kpk.bin, book.bin) and start
#               the engine
#   make test   install the test dependencies (when root), build (also for
#               32-bit x86), run all tests
#   The build is profile-guided: an instrumented copy in build/pgo-train runs
#   the bench and perft once, and build/ is compiled from that profile.
#   PGO=off builds build/ without it.
#   make install [PREFIX=/usr/local]   make uninstall [PREFIX=...]
#   make book   the opening book of make run and make install (below)
BUILD ?= build
BUILD_M32 ?= $(BUILD)-m32
PGO ?= on
PGO_TRAIN = $(BUILD)/pgo-train
PGO_PROFILE = $(abspath $(BUILD))/pgo-profile
KIWIPETE = r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
BUILD_PACKAGES = cmake g++ make
PACKAGES = $(BUILD_PACKAGES) libgtest-dev libgmock-dev stockfish libgaviotatb-dev gaviotatb gnuchess-book g++-multilib pgn-extract

# The opening book that make run and make install give the engine: Debian's
# gnuchess-book, a polyglot book, imported with the moves of weight
# BOOK_MIN_WEIGHT and more (its weights grow with the games that played a
# move: the threshold leaves out the sidelines a few games tried and keeps the
# book to 24131 positions, 509552 bytes, imported in about 1.3 s; see
# docs/book.md). POLYGLOT_BOOK names another polyglot book to import.
DEBIAN_BOOK = /usr/share/games/gnuchess/book.bin
POLYGLOT_BOOK ?= $(DEBIAN_BOOK)
BOOK_MIN_WEIGHT = 10

.PHONY: all pgo-profile m32 run test deps build-deps clean install uninstall book

ifeq ($(PGO),on)
all: pgo-profile
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKARVESH_M32_BUILD=$(abspath $(BUILD_M32)) \
	  -DKARVESH_PGO=use -DKARVESH_PGO_DIR=$(PGO_PROFILE)
	cmake --build $(BUILD) -j $(JOBS)
else
all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKARVESH_M32_BUILD=$(abspath $(BUILD_M32)) -DKARVESH_PGO=
	cmake --build $(BUILD) -j $(JOBS)
endif

# The instrumented build and its training run: the bench and perft on two
# positions. The run is repeated only when the instrumented programs changed;
# the counts of an earlier run are removed first, as they would add up.
pgo-profile:
	cmake -S . -B $(PGO_TRAIN) -DCMAKE_BUILD_TYPE=Release -DKARVESH_PGO=generate -DKARVESH_PGO_DIR=$(PGO_PROFILE)
	cmake --build $(PGO_TRAIN) -j $(JOBS) --target karvesh-bench karvesh-perft kpk_bin
	@if [ ! -f $(PGO_PROFILE)/trained ] || [ $(PGO_TRAIN)/karvesh-bench -nt $(PGO_PROFILE)/trained ] || \
	    [ $(PGO_TRAIN)/karvesh-perft -nt $(PGO_PROFILE)/trained ]; then \
	  echo "training run for the profile-guided build"; \
	  rm -rf $(PGO_PROFILE) && \
	  (cd $(PGO_TRAIN) && ./karvesh-bench > /dev/null && ./karvesh-perft 5 > /dev/null && \
	   ./karvesh-perft 4 "$(KIWIPETE)" > /dev/null) && \
	  touch $(PGO_PROFILE)/trained; \
	fi

# The same sources for 32-bit x86; the 64-bit suite compares its perft and bench.
m32:
	cmake -S . -B $(BUILD_M32) -DCMAKE_BUILD_TYPE=Release -DKARVESH_M32=ON
	cmake --build $(BUILD_M32) -j $(JOBS)

# PREFIX reaches the script through the environment, so that a blank or a quote in it
# stays part of the one folder name.
export PREFIX
install: all book
	sh tools/install.sh install "$(BUILD)" "$$PREFIX"

uninstall:
	sh tools/install.sh uninstall "$(BUILD)" "$$PREFIX"

run: build-deps all book
	cd $(BUILD) && ./karvesh

# book.bin is made again only when the polyglot book is newer than it, so that
# a book.bin copied into $(BUILD) stays; without the polyglot book (and not
# root, to install it) the build goes on without a book and says so in one line.
book: all
ifeq ($(POLYGLOT_BOOK),$(DEBIAN_BOOK))
	@if [ "$$(id -u)" = 0 ] && [ ! -f "$(DEBIAN_BOOK)" ]; then \
	  $(call install_missing,gnuchess-book) || true; \
	fi
endif
	@if [ -f "$(BUILD)/book.bin" ] && { [ ! -f "$(POLYGLOT_BOOK)" ] || [ "$(BUILD)/book.bin" -nt "$(POLYGLOT_BOOK)" ]; }; then \
	  :; \
	elif [ -f "$(POLYGLOT_BOOK)" ]; then \
	  echo "importing $(POLYGLOT_BOOK) into $(BUILD)/book.bin"; \
	  $(BUILD)/karvesh-book --quiet --min-games $(BOOK_MIN_WEIGHT) -o $(BUILD)/book.bin --polyglot "$(POLYGLOT_BOOK)"; \
	else \
	  echo "no book.bin: install gnuchess-book for an opening book"; \
	fi

# Shell commands that install the missing ones of $(1) from Debian's packages
# (run as root).
define install_missing
{ missing=""; \
	  for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	  if [ -n "$$missing" ]; then \
	    echo "installing:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing || \
	    { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; }; \
	  fi; }
endef

# Installs the missing ones of $(1) from Debian's packages, when run as root.
define install_packages
	@if [ "$$(id -u)" = 0 ]; then \
	  $(call install_missing,$(1)); \
	else \
	  echo "not root: skipping package installation ($(1))"; \
	fi
endef

build-deps:
	$(call install_packages,$(BUILD_PACKAGES))

deps:
	$(call install_packages,$(PACKAGES))

test: deps all
	@$(MAKE) --no-print-directory m32 || echo "32-bit build failed (is g++-multilib installed?): its checks will be skipped"
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

clean:
	rm -rf $(BUILD) $(BUILD_M32)
