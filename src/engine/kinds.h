#pragma once

#include <string_view>

namespace kestra {

// "put" or "p" in any ASCII letter case is a put; every other string is a call.
bool is_put_kind(std::string_view kind);

}  // namespace kestra
