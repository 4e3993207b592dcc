enum NoDocs { A, B { x: u8 }, C(u8) }
