/// one
/// two
struct M;
