# `make test` builds and runs every test of the repository: the C++ unit tests
# (CTest), then the crate's tests (cargo test: unit, integration, compile-fail, doc).
BUILD ?= build
CARGO ?= cargo
CMAKE_FLAGS ?=

.PHONY: test cpp-test rust-test sanitize clean

test: cpp-test rust-test

cpp-test:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure

rust-test:
	$(CARGO) test

sanitize:
	$(MAKE) cpp-test BUILD=build-asan CMAKE_FLAGS=-DPROSELABEL_SANITIZE=ON

clean:
	rm -rf build build-* target target-*
