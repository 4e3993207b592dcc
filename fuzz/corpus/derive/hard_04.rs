/// hard {0} {x:?}
struct S<'a, 'b: 'a + 'c, T: ?Sized + Clone + 'a, U: 'a +, const N: usize = 3>(&'a T, U);
