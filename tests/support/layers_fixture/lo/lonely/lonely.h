// A header that leans on its includer for <string>.
#pragma once

std::string lonely_name();
