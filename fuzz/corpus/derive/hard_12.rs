/// hard {0} {x:?}
struct S<T> where T: X;
