/// hard {0} {x:?}
struct S<T>(T,) where T: X,;
