/// hard {0} {x:?}
struct S<F: Fn(A, B) -> C + Send, G: for<'a> Fn(&'a T), H: (Tr), J: Tr<N = { 3 }, 'a>>;
