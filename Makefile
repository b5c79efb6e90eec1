# The two commands for a fresh Debian 12 machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# Debian 12 packages the build and the tests need.
PACKAGES := cmake make g++ qt6-base-dev qt6-base-dev-tools libgl-dev \
	libgtest-dev libbenchmark-dev fonts-dejavu-core xauth xvfb

SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: all deps configure build run test clean

all: build

# Installs only what is missing, so repeated runs stay quick and offline.
deps:
	@missing=$$(for p in $(PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		$(SUDO) apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program reads dat.tsx from the folder it runs in and never creates it itself.
run: build
	@if [ ! -e dat.tsx ]; then : > dat.tsx; echo "Created an empty record file $(CURDIR)/dat.tsx"; fi
	./$(BUILD)/src/Project1

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
