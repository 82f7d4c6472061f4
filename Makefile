# Entry points for a fresh Debian 12 machine: `make run`, `make test`, `make build`.
# Each one first installs whatever Debian packages are missing (as root), then builds.

BUILD_DIR      ?= build
ASAN_BUILD_DIR ?= build-asan
JOBS           ?= $(shell nproc)
CMAKE_FLAGS    ?=

BUILD_PACKAGES := cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libjpeg62-turbo-dev libssl-dev zlib1g-dev fonts-wine
TEST_PACKAGES  := python3 python3-olefile libgsf-bin xvfb xauth x11-utils imagemagick xdotool chromium \
                  fonts-dejavu-core qt6-gtk-platformtheme openbox tesseract-ocr tesseract-ocr-eng xclip \
                  python3-pil libjpeg-turbo-progs clang-format clang-tidy sleuthkit \
                  desktop-file-utils appstream shared-mime-info libglib2.0-bin libxml2-utils man-db \
                  librsvg2-bin dpkg-dev lintian

.PHONY: all build run test test-fast deps test-deps asan fuzz bench install deb clean format

all: build

deps:
	@scripts/install-packages.sh $(BUILD_PACKAGES)

test-deps:
	@scripts/install-packages.sh $(BUILD_PACKAGES) $(TEST_PACKAGES)

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/vistrel

# The whole suite, then again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory asan

asan: test-deps
	cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVISTREL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	cd $(ASAN_BUILD_DIR) && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS) -LE no-sanitizer

# The fast loop while developing: the normal build's suite only.
test-fast: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

fuzz: test-deps
	scripts/install-packages.sh clang libclang-rt-14-dev
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DVISTREL_FUZZ=ON -DVISTREL_BUILD_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)

bench: test-deps build
	@scripts/install-packages.sh libolecf-utils
	bench/run.sh $(BUILD_DIR)

install: build
	cmake --install $(BUILD_DIR)

# The Debian package of the installed tree, in $(BUILD_DIR)/packages/ (dpkg-shlibdeps needs dpkg-dev).
deb: build
	@scripts/install-packages.sh dpkg-dev
	cd $(BUILD_DIR) && cpack -G DEB

format:
	find src tests fuzz bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) build-fuzz
