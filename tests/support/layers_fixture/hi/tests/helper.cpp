int layers_fixture_helper() { return 0; }
