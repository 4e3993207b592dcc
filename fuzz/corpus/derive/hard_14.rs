/// hard {0} {x:?}
struct S<>;
