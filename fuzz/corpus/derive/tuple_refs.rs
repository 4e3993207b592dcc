/// Pair {0} {1:#?} {01}
struct Pair(pub u8, String);
