// UTF-8 validation of opened bytes (well-formed UTF-8 only: no overlong forms, no surrogates,
// nothing above U+10FFFF).
#pragma once

#include <cstddef>

namespace tolvasse {

bool is_valid_utf8(const char* data, std::size_t size) noexcept;

}  // namespace tolvasse
