int layers_fixture_unit() { return 0; }
