# `make test` builds and runs every test of the repository: the C++ unit tests
# (CTest), the crate's tests (cargo test: unit, integration, compile-fail, doc), then a
# build of a small user crate under each compiler setup of tests/build_setups.sh.
BUILD ?= build
CARGO ?= cargo
CMAKE_FLAGS ?=

.PHONY: test cpp-test rust-test setup-test sanitize clean

test: cpp-test rust-test setup-test

cpp-test:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure

rust-test:
	$(CARGO) test

setup-test:
	CARGO=$(CARGO) bash tests/build_setups.sh

sanitize:
	$(MAKE) cpp-test BUILD=build-asan CMAKE_FLAGS=-DPROSELABEL_SANITIZE=ON

clean:
	rm -rf build build-* target target-*
