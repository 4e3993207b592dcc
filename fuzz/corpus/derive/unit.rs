/// nothing {{here}}
struct Unit;
