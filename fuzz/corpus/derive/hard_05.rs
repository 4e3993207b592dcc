#[prefix_enum_doc_attributes]
/// outer
struct S<I: Iterator<Item = (K, V)>, K, V, M = HashMap<K, V>>(I, M);
