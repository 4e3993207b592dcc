/// t {0}
struct T<A, B>(A, B) where A: Copy,;
