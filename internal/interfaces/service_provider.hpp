// The service registry: the one holder of every long-lived service.
#pragma once

#include <memory>

#include "internal/interfaces/cache.hpp"
#include "internal/interfaces/database.hpp"
#include "internal/interfaces/env.hpp"
#include "internal/interfaces/mailer.hpp"
#include "internal/interfaces/media.hpp"
#include "internal/interfaces/purger.hpp"
#include "internal/interfaces/repositories.hpp"
#include "internal/interfaces/search.hpp"

namespace interfaces {

// Filled once at start-up and read-only afterwards; each getter returns the
// same service object on every call.
class IServiceProvider {
 public:
  virtual ~IServiceProvider() = default;
  virtual const std::shared_ptr<IArticleRepository>& GetArticleRepository() const = 0;
  virtual const std::shared_ptr<IArticleTagRepository>& GetArticleTagRepository() const = 0;
  virtual const std::shared_ptr<ICache>& GetCacheService() const = 0;
  virtual const std::shared_ptr<IEnv>& GetEnvService() const = 0;
  virtual const std::shared_ptr<IMailer>& GetMailerService() const = 0;
  virtual const std::shared_ptr<ITagRepository>& GetTagRepository() const = 0;
  // Null when no cache in front is configured.
  virtual const std::shared_ptr<IPurger>& GetPurgeService() const = 0;
  virtual const std::shared_ptr<ISearch>& GetSearchService() const = 0;
  virtual const std::shared_ptr<IMediaRepository>& GetMediaRepository() const = 0;
  virtual const std::shared_ptr<IMediaLibrary>& GetMediaLibrary() const = 0;
  // The pool the repositories share, for the health check and the metrics;
  // null in tests that run without a database.
  virtual const std::shared_ptr<IDatabase>& GetDatabaseService() const = 0;
};

}  // namespace interfaces
