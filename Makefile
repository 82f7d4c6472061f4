# Entry points for a fresh Debian 12 machine: `make run`, `make test`, `make build`.
# Each one first installs whatever Debian packages are missing (as root), then builds: `run` and
# `build` only what the two programs need, `test` everything the suite needs too.

BUILD_DIR      ?= build
ASAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
empty          :=
space          := $(empty) $(empty)
JOBS           ?= $(shell nproc)
CMAKE_FLAGS    ?=

BUILD_PACKAGES := cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libjpeg62-turbo-dev libssl-dev zlib1g-dev fonts-wine
TEST_PACKAGES  := python3 python3-olefile libgsf-bin xvfb xauth x11-utils imagemagick xdotool chromium \
                  fonts-dejavu-core qt6-gtk-platformtheme openbox tesseract-ocr tesseract-ocr-eng xclip \
                  python3-pil libjpeg-turbo-progs clang-format clang-tidy sleuthkit \
                  desktop-file-utils appstream shared-mime-info libglib2.0-bin libxml2-utils man-db \
                  librsvg2-bin dpkg-dev lintian

.PHONY: all build build-all run screenshot test test-fast deps test-deps asan tsan fuzz bench install deb clean format

all: build

deps:
	@scripts/install-packages.sh $(BUILD_PACKAGES)

test-deps:
	@scripts/install-packages.sh $(BUILD_PACKAGES) $(TEST_PACKAGES)

# The two programs (vistrel-cli hands its report to vistrel-cli-pictures).
PROGRAMS := vistrel vistrel-cli vistrel-cli-pictures

# Configured once; the test tools are looked for but not required here (see tests/CMakeLists.txt).
$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(PROGRAMS)

run: build
	$(BUILD_DIR)/bin/vistrel

# Everything: the programs, the suite, the benchmarks and what is installed beside the programs.
build-all: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The whole suite; the tests of what runs on several threads under ThreadSanitizer; then the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Configured again each time, so that a build folder made by `make run` finds the test tools that
# test-deps has installed since, and stops at once should one still be missing.
test: test-deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_REQUIRE_TEST_TOOLS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory tsan
	$(MAKE) --no-print-directory asan

# The cache reader (several threads read a large cache's streams), the file digests (a reader
# and a hasher per kind) and the command line (JSON written by several threads).
TSAN_TESTS := test_axthumbsdb test_digests test_cli test_work_in_order test_thumbnail_files
tsan: test-deps
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_THREAD_SANITIZE=ON \
	    -DVISTREL_REQUIRE_TEST_TOOLS=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target vistrel-cli vistrel-cli-pictures $(TSAN_TESTS)
	cd $(TSAN_BUILD_DIR) && QT_QPA_PLATFORM=offscreen TSAN_OPTIONS=die_after_fork=0:halt_on_error=1 \
	    ctest --output-on-failure -j $(JOBS) -R '^($(subst $(space),|,$(TSAN_TESTS)))$$'

asan: test-deps
	cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVISTREL_SANITIZE=ON \
	    -DVISTREL_REQUIRE_TEST_TOOLS=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	cd $(ASAN_BUILD_DIR) && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS) -LE no-sanitizer

# The fast loop while developing: the normal build's suite only.
test-fast: build-all
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

fuzz: test-deps
	scripts/install-packages.sh clang libclang-rt-14-dev
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DVISTREL_FUZZ=ON -DVISTREL_BUILD_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)

bench: test-deps build-all
	@scripts/install-packages.sh libolecf-utils
	bench/run.sh $(BUILD_DIR)

# The README's picture: the window with a folder's Thumbs.db of 47 photos open, under a plain path.
SCREENSHOT_CACHE ?= ../shared/fixtures/real/anly2-eltech-2.db
screenshot: build
	@scripts/install-packages.sh xvfb xauth x11-utils imagemagick xdotool fonts-dejavu-core
	folder=$$(mktemp -d /tmp/vistrel-XXXXXX) && mkdir "$$folder/Photos" && \
	    cp $(SCREENSHOT_CACHE) "$$folder/Photos/Thumbs.db" && \
	    scripts/screenshot.sh $(BUILD_DIR)/bin/vistrel docs/vistrel-window.png "$$folder/Photos/Thumbs.db"; \
	    status=$$?; rm -rf "$$folder"; exit $$status

install: build-all
	cmake --install $(BUILD_DIR)

# The Debian package of the installed tree, in $(BUILD_DIR)/packages/ (dpkg-shlibdeps needs dpkg-dev).
deb: build-all
	@scripts/install-packages.sh dpkg-dev
	cd $(BUILD_DIR) && cpack -G DEB

format:
	find src tests fuzz bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(TSAN_BUILD_DIR) build-fuzz
