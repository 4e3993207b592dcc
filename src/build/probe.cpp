// Not part of the core: build.rs compiles this program beside the units, links it against
// the C++ runtime it is about to hand to rustc, and runs it. `std::exception_ptr` is
// mangled differently by each C++ runtime, so this links only against the runtime that
// the compiler's headers belong to; <exception> is cheap to compile.
#if __cplusplus < 201703L
#error C++17 required
#endif
#include <exception>

int main() {
    std::exception_ptr caught;
    try {
        throw 1;
    } catch (...) {
        caught = std::current_exception();
    }
    try {
        std::rethrow_exception(caught);
    } catch (int) {
        return 0;
    }
    return 1;
}
