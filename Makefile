# The two commands for a fresh Debian 12 machine: `make run` and `make test`.
SHELL := /bin/bash
# The builds' own sub-makes say which folder they work in on every line otherwise.
MAKEFLAGS += --no-print-directory
# Each configuration (flags, folder) is a preset of CMakePresets.json; these targets call them.
BUILD := build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# Debian 12 packages the program needs to build and run, and those its tests need besides.
RUN_PACKAGES := cmake make g++ qt6-base-dev qt6-base-dev-tools libgl-dev libacl1-dev \
	fonts-dejavu-core fonts-liberation2 qt6-translations-l10n qt6-wayland libxkbcommon-dev locales libc-l10n
TEST_PACKAGES := clang-format libgtest-dev libbenchmark-dev xvfb xauth x11-utils xfsprogs \
	e2fsprogs openbox wmctrl xdotool python3-pyatspi gir1.2-atspi-2.0 at-spi2-core dbus orca \
	bindfs sshfs openssh-server samba python3-impacket iproute2 ntfs-3g exfat-fuse exfatprogs \
	fusefat dosfstools gocryptfs weston
PACKAGES ?= $(RUN_PACKAGES) $(TEST_PACKAGES)

SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)
# Another program installing (a desktop's updater) holds the package manager: wait for it.
APT_WAIT := -o DPkg::Lock::Timeout=300

FUZZ_SECONDS ?= 60
FUZZ_TARGETS := str_to_int record_line load_lookup
FUZZ_PACKAGES := clang libclang-rt-14-dev

BENCH_REPETITIONS ?= 7

.PHONY: all deps configure build run test format-check test-windows windows-zip windows-installer windows-screenshots sanitize fuzz bench package package-check clean

all: build

# Installs only what is missing, so repeated runs stay quick and offline.
deps:
	@missing=$$(for p in $(PACKAGES) $(EXTRA_PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		for try in $$(seq 24); do \
			$(SUDO) apt-get $(APT_WAIT) update -qq && break; \
			echo "The package manager is busy (or offline): trying again in 5 s"; sleep 5; \
		done && \
		$(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get $(APT_WAIT) install -y -q \
			--no-install-recommends $$missing; \
	fi
	@# The system's own Russian texts (file errors) need the Russian locale generated.
	@locale -a 2>/dev/null | grep -qix 'ru_RU.utf8' || { echo "Generating the ru_RU.UTF-8 locale"; \
		$(SUDO) sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen && $(SUDO) locale-gen > /dev/null; }

# Warnings in the project's own code fail the build: it is warning-free on Debian 12.
configure: deps
	cmake --preset default $(CMAKE_FLAGS)

build: configure
	cmake --build --preset default -j $(JOBS)

# Installs only what the program needs, builds it alone (the tests wait for `make test`) and
# starts it in this folder: it reads dat.tsx from the folder it runs in and never creates it
# itself. A session without a runtime folder (root in a bare terminal) gets a private one, so
# the toolkit has no warning.
run:
	@$(MAKE) --no-print-directory deps PACKAGES="$(RUN_PACKAGES)"
	cmake --preset run $(CMAKE_FLAGS) > /dev/null
	cmake --build --preset run -j $(JOBS)
	@if [ ! -e dat.tsx ]; then : > dat.tsx; echo "Created an empty record file $(CURDIR)/dat.tsx"; fi
	@if [ -z "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ]; then \
		echo "Built: ./$(BUILD)/src/qt/Project1. It needs a graphical desktop (X11 or Wayland):"; \
		echo "run 'make run' in a terminal of a desktop session, or with DISPLAY set."; exit 1; fi
	@runtime=$${XDG_RUNTIME_DIR:-}; \
	if [ -z "$$runtime" ]; then runtime=$(CURDIR)/$(BUILD)/runtime; mkdir -p -m 700 "$$runtime"; fi; \
	XDG_RUNTIME_DIR="$$runtime" ./$(BUILD)/src/qt/Project1

# In CI (CI set) a test that skips fails the run: a missing package or a missing right would
# otherwise leave a part untested while the run stays green.
test: build
	@log=$$(mktemp); ctest --preset default -j $(JOBS) | tee "$$log"; status=$${PIPESTATUS[0]}; \
	if [ -n "$${CI:-}" ] && grep -q '(Skipped)' "$$log"; then \
		echo "FAIL: in CI no test may skip:"; grep '(Skipped)' "$$log"; status=1; \
	fi; rm -f "$$log"; exit $$status

# Fails on any source file of ours that clang-format would change (.clang-format).
format-check: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

# The records library and its tests cross-compiled for 32- and 64-bit Windows and run under
# Wine, in a Wine prefix of the run's own, started first with its output away from any pipe.
# wine32 is a package of the i386 architecture, which a fresh Debian 12 does not list.
ADD_I386 = dpkg --print-foreign-architectures | grep -qx i386 || { \
	echo "Adding the i386 architecture to this system's packages (for 32-bit Wine)"; \
	$(SUDO) dpkg --add-architecture i386 && $(SUDO) apt-get $(APT_WAIT) update -qq; }
WINDOWS_PACKAGES := g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32 wine64 fonts-wine zip acl
WINDOWS_ARCHS := i686 x86_64
test-windows:
	@$(ADD_I386)
	$(MAKE) deps EXTRA_PACKAGES="$(WINDOWS_PACKAGES)"
	@for arch in $(WINDOWS_ARCHS); do \
		cmake --preset mingw-$$arch > /dev/null && \
		cmake --build --preset mingw-$$arch -j $(JOBS) || exit 1; \
	done
	@# Windows headless (no display), under a non-Russian locale first (C.UTF-8).
	@LANG=C.UTF-8 sh tests/support/wine_prefix.sh $(CURDIR)/build-windows/wine headless
	@export WINEPREFIX=$(CURDIR)/build-windows/wine WINEDEBUG=-all LANG=C.UTF-8 \
		WINEDLLOVERRIDES=winedbg.exe=d; \
	status=0; \
	for arch in $(WINDOWS_ARCHS); do \
		if [ $$arch = i686 ] && ! /usr/lib/wine/wine --version > /dev/null 2>&1; then \
			echo "== $$arch: built, not run: this machine's kernel runs no 32-bit programs"; \
			continue; \
		fi; \
		echo "== $$arch under Wine"; \
		(cd build-windows/$$arch && ctest --output-on-failure < /dev/null) || status=1; \
	done; \
	echo "== a Windows copy under Wine and a Linux copy registering on one folder"; \
	if [ -x $(BUILD)/tests/records_test ]; then \
		sh tests/records/wine_and_linux_test.sh $(BUILD)/tests/records_test \
			build-windows/x86_64/tests/records_test.exe 20 || status=1; \
	else echo "skipped: the Linux tests are not built (make test builds them)"; fi; \
	echo "== a Windows and a Linux copy on NTFS, exFAT, FAT and gocryptfs mounted on Linux"; \
	if [ -x $(BUILD)/tests/records_test ]; then \
		sh tests/records/local_fuse_test.sh $(BUILD)/tests/records_test \
			build-windows/x86_64/tests/records_test.exe 10; fuse_status=$$?; \
		if [ $$fuse_status -eq 77 ] && [ -z "$${CI:-}" ]; then :; \
		elif [ $$fuse_status -ne 0 ]; then status=1; fi; \
	fi; \
	echo "== what a save makes of owner, group, mode and ACL: the Linux one, the Windows one under Wine"; \
	linux=-; [ -x $(BUILD)/tests/records_test ] && linux=$(BUILD)/tests/records_test; \
	sh tests/records/wine_modes_test.sh $$linux build-windows/*/tests/records_test.exe || status=1; \
	echo "== the windows under a Russian Windows"; \
	LANG=ru_RU.UTF-8 /usr/lib/wine/wine64 build-windows/x86_64/tests/win32_windows_test.exe \
		--gtest_brief=1 > build-windows/russian.log 2>&1 < /dev/null || { cat build-windows/russian.log; status=1; }; \
	grep -E "figures|PASSED" build-windows/russian.log; \
	echo "== the windows at 192 pixels per inch, under a non-Russian and a Russian Windows"; \
	/usr/lib/wine/wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f \
		> /dev/null 2>&1 < /dev/null; wineserver -w; \
	for lang in C.UTF-8 ru_RU.UTF-8; do \
		LANG=$$lang VERDICT_EXPECT_DPI=192 /usr/lib/wine/wine64 build-windows/x86_64/tests/win32_windows_test.exe \
			--gtest_brief=1 > build-windows/dpi192.log 2>&1 < /dev/null || { cat build-windows/dpi192.log; status=1; }; \
		grep -E "figures|PASSED" build-windows/dpi192.log; \
	done; \
	wineserver -k; exit $$status

# Project1.exe for 32- and 64-bit Windows, each in a zip with an empty record file beside it
# and a Russian read-me, then in a per-user installer (NSIS: no administrator rights, a Start-menu
# entry that runs the program in the person's data folder, an uninstaller that keeps the
# records): made by CPack from the MinGW builds' install rules (packaging/windows/), into
# build-windows/. The installer is then installed, used and uninstalled under Wine.
WINDOWS_PACKAGE_VERSION := $(shell sed -n 's/^ *VERSION \([0-9.]*\)$$/\1/p' CMakeLists.txt)
windows-installer: windows-zip
windows-zip windows-installer: GENERATOR = $(if $(filter windows-zip,$@),ZIP,NSIS)
windows-zip windows-installer:
	@$(ADD_I386)
	$(MAKE) deps EXTRA_PACKAGES="g++-mingw-w64-i686 g++-mingw-w64-x86-64 $(if $(filter NSIS,$(GENERATOR)),nsis $(WINDOWS_PACKAGES))"
	@for arch in $(WINDOWS_ARCHS); do \
		cmake --preset mingw-$$arch > /dev/null && \
		cmake --build --preset mingw-$$arch -j $(JOBS) && \
		(cd build-windows/$$arch && cpack -G $(GENERATOR) -B $(CURDIR)/build-windows > /dev/null) || exit 1; \
	done
	@ls build-windows/Project1-$(WINDOWS_PACKAGE_VERSION)-*$(if $(filter NSIS,$(GENERATOR)),-setup.exe,.zip)
	@if [ $(GENERATOR) = NSIS ]; then \
		sh tests/packaging/windows_installer_test.sh \
			build-windows/Project1-$(WINDOWS_PACKAGE_VERSION)-x86_64-setup.exe \
			build-windows/x86_64/tests/installer_check.exe; \
	fi

# The pictures of the Windows windows in docs/, as Wine draws them on a headless X display.
windows-screenshots: test-windows
	$(MAKE) deps EXTRA_PACKAGES="imagemagick"
	sh tests/win32/windows_screenshots.sh build-windows/x86_64/tests/win32_windows_test.exe docs

# The whole suite, window tests included, built with AddressSanitizer and UBSan; any report fails it.
sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# Each libFuzzer target for FUZZ_SECONDS, starting from the seed corpus; any finding fails it.
fuzz:
	$(MAKE) deps EXTRA_PACKAGES="$(FUZZ_PACKAGES)"
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p build-fuzz/corpus/$$t build-fuzz/findings && \
		echo "== fuzz_$$t for $(FUZZ_SECONDS) s" && \
		build-fuzz/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			-artifact_prefix=build-fuzz/findings/ build-fuzz/corpus/$$t fuzz/corpus/$$t \
			2>&1 | grep -E '^(stat::number_of_executed_units|Done|==[0-9]+==|SUMMARY)' ; \
		status=$${PIPESTATUS[0]}; [ $$status -eq 0 ] || { echo "fuzz_$$t found a fault: build-fuzz/findings"; exit 1; }; \
	done

# Release build; the benchmark times our click next to ripgrep, grep and dd on the same files, then
# measures the peak memory of one click on a million-person file in a fresh process.
bench:
	$(MAKE) deps EXTRA_PACKAGES="ripgrep"
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	cd build-release && ./bench/bench_records --benchmark_repetitions=$(BENCH_REPETITIONS) \
		--benchmark_report_aggregates_only=true --benchmark_min_time=0.2
	cd build-release && ./bench/bench_records --generate peak.tsx && \
		./bench/bench_records --peak-memory peak.tsx && rm -f peak.tsx peak.tsx.lock
	cd build-release && ./bench/bench_startup

# The Debian package, built with Debian's hardening flags: build-package/verdict-machine_*.deb.
PACKAGE_TOOLS := dpkg-dev lintian desktop-file-utils appstream xvfb xauth wmctrl openbox xdotool
package:
	$(MAKE) deps EXTRA_PACKAGES="$(PACKAGE_TOOLS)"
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
		cmake --preset package
	cmake --build --preset package -j $(JOBS)
	@# The package's folders are made by CPack with the builder's umask: 0755 whatever it is,
	@# so that every user can start the installed program (install() sets the files' modes).
	cd build-package && umask 022 && cpack -G DEB

# Checks the package and its metadata, installs it, starts the installed program, removes it.
package-check: package
	packaging/check.sh build-package/verdict-machine_*.deb

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz build-release build-package build-windows
