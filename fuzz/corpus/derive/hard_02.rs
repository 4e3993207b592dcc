/// hard {0} {x:?}
pub(in crate::a) struct S(pub (u8, u8), pub(self) [u8; 4], pub(super) u8);
