# make test: install what is missing, build, run every test.
# make demo: install only what the door and the demo need, build them, run the demo.
# make sanitize: the same with AddressSanitizer and UBSan in build-asan/.
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: deps demo-deps deb-deps build test sanitize tsan fuzz demo bench install deb clean

deps:
	@bash tools/install-deps.sh

demo-deps:
	@bash tools/install-deps.sh demo

deb-deps:
	@bash tools/install-deps.sh deb

build: deps
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	$(CMAKE) --build build -j $(JOBS)

test: build
	cd build && ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 600

sanitize: deps
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMORVANTE_SANITIZE=ON >/dev/null
	$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

tsan: deps
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANTE_TSAN=ON >/dev/null
	$(CMAKE) --build build-tsan -j $(JOBS) --target $$(for d in tests/tsan/*/; do printf 'test_tsan_%s ' $$(basename $$d); done)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -L tsan --timeout 900

# Each fuzz target runs for FUZZ_SECONDS on its own.
FUZZ_SECONDS ?= 30
fuzz: deps
	CC=clang CXX=clang++ $(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DMORVANTE_FUZZ=ON -DMORVANTE_SANITIZE=ON >/dev/null
	$(CMAKE) --build build-fuzz -j $(JOBS)
	@for f in build-fuzz/*_fuzz; do \
	  [ -x "$$f" ] || continue; \
	  echo "fuzzing $$f for $(FUZZ_SECONDS)s"; \
	  mkdir -p build-fuzz/corpus/$$(basename $$f); \
	  $$f -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 build-fuzz/corpus/$$(basename $$f) || exit 1; \
	done

bench: build
	./build/morvante_bench

demo: demo-deps
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	$(CMAKE) --build build -j $(JOBS) --target morvante mkbbs
	@bash tools/demo.sh

# make install PREFIX=/usr/local DESTDIR=/tmp/stage: the door, its man page,
# the README, the licence, contrib/ as examples, the sample board description.
PREFIX ?= /usr/local
# The prefix is the build's too: it places the sample board description
# (PREFIX/etc/morvante, /etc/morvante for /usr).
install: build
	$(CMAKE) -S . -B build -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	DESTDIR=$(DESTDIR) $(CMAKE) --install build --prefix $(PREFIX)

# make deb: a Debian package in build-deb/ (dpkg -i build-deb/morvante_*.deb).
deb: deb-deps
	$(CMAKE) -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	$(CMAKE) --build build-deb -j $(JOBS) --target morvante morvante-watch mkbbs manpages
	cd build-deb && cpack -G DEB

clean:
	rm -rf build build-asan build-tsan build-fuzz
