#[prefix_enum_doc_attributes]
/// outer
struct S<'a, T, U> where T: Tr, for<'b> &'b U: Tr<'b>, Vec<T>: Clone, 'a: 'static, T::Assoc: Copy, <T as Tr>::A: Copy, T: ?Sized + (Clone) + for<'b> Fn(&'b T) + ~const Drop + 'a +, U:, { x: T }
