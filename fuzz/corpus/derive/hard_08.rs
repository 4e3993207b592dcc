/// hard {0} {x:?}
struct S<T: ~const Drop + const Clone + async Fn() + [const] Eq + ?Sized>(T);
