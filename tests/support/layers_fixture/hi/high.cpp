// A source of the high layer.
int high_unit() { return 1; }
