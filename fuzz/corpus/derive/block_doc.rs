/**
 * Block {x}
 ** with stars
 */
struct Block { x: u32 }
