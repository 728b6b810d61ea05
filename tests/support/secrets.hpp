#pragma once

#include <string>

namespace quorbel::testing {

// Tokens no real account has, easy to find wherever they must not be.
inline constexpr const char *kTestAccessToken = "sk-ant-oat01-TEST-ACCESS-TOKEN-7f3a9c";
inline constexpr const char *kTestRefreshToken = "sk-ant-ort01-TEST-REFRESH-TOKEN-51e0d2";

inline bool holdsSecret(const std::string &text) {
  return text.find(kTestAccessToken) != std::string::npos ||
         text.find(kTestRefreshToken) != std::string::npos;
}

} // namespace quorbel::testing
