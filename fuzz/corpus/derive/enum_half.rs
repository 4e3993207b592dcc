enum H { /// has one
 A, #[allow(dead_code)] B(u8), }
