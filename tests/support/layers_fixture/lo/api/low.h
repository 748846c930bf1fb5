// A header that compiles alone.
#pragma once
#include <string>

std::string low_name();
