/// zoo
struct Z<F> { a: fn(u8) -> !, b: *const [u8], c: &'static mut dyn Fn(&str) -> Result<(), ()>, d: impl Sized, e: Box<dyn for<'a> Fn(&'a u8) + Send>, f: m!(x), g: (), h: (u8,), i: _ , j: F }
