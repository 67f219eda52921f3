// The blog's services for fuzzing the whole HTTP application without a
// database: repositories that answer from a few fixed records and never
// change, so every input meets the same data.
#pragma once

#include <memory>

#include "internal/interfaces/service_provider.hpp"
#include "internal/services/cache/cache.hpp"

namespace fuzzing {

inline constexpr const char* kAdminUser = "admin";
inline constexpr const char* kAdminPassword = "fuzz-password";

struct BlogServices {
  std::shared_ptr<interfaces::IServiceProvider> registry;
  // The page cache inside `registry`, emptied before each input.
  std::shared_ptr<services::cache> cache;
};

// Settings with the administrator above and mail switched off.
BlogServices MakeBlogServices();

}  // namespace fuzzing
