#[prefix_enum_doc_attributes]
/// outer
enum E<T: Copy, U> where U: Default, { A = 1, B(T) = f::<u8, u16>(), C { u: U } = 1 as u8 as isize, D = { 1 + 2 }, E = 1 << 2, F = <T as Tr<X, Y>>::C, G = 1 < 2, H = x.g::<A, B>() + 1, }
