// The service registry: settings, database pool, repositories, page cache, mailer and search
// index, built once.
#include "internal/service_provider/sp.hpp"

#include <string>
#include <utility>

#include "internal/repositories/article.hpp"
#include "internal/repositories/article_tag.hpp"
#include "internal/repositories/search.hpp"
#include "internal/repositories/tag.hpp"
#include "internal/schema/version.hpp"
#include "internal/search/service.hpp"
#include "internal/services/cache/cache.hpp"
#include "internal/services/db/db.hpp"
#include "internal/services/env/env.hpp"
#include "internal/services/mailer/mailer.hpp"
#include "internal/services/purge/purger.hpp"
#include "lib/context/context.hpp"

namespace service_provider {

ServiceProvider::ServiceProvider(Services services) : services_(std::move(services)) {}

const std::shared_ptr<interfaces::IArticleRepository>& ServiceProvider::GetArticleRepository()
    const {
  return services_.articleRepository;
}
const std::shared_ptr<interfaces::IArticleTagRepository>& ServiceProvider::GetArticleTagRepository()
    const {
  return services_.articleTagRepository;
}
const std::shared_ptr<interfaces::ICache>& ServiceProvider::GetCacheService() const {
  return services_.cache;
}
const std::shared_ptr<interfaces::IEnv>& ServiceProvider::GetEnvService() const {
  return services_.env;
}
const std::shared_ptr<interfaces::IMailer>& ServiceProvider::GetMailerService() const {
  return services_.mailer;
}
const std::shared_ptr<interfaces::ITagRepository>& ServiceProvider::GetTagRepository() const {
  return services_.tagRepository;
}
const std::shared_ptr<interfaces::ISearch>& ServiceProvider::GetSearchService() const {
  return services_.search;
}

const std::shared_ptr<interfaces::IPurger>& ServiceProvider::GetPurgeService() const {
  return services_.purger;
}

const std::shared_ptr<interfaces::IDatabase>& ServiceProvider::GetDatabaseService() const {
  return services_.database;
}

error::Result<std::shared_ptr<interfaces::IServiceProvider>> Init(std::vector<std::string> args) {
  auto settings = env::Init(args);
  if (!settings) return error::Fail(settings.error());
  auto pool = db::Init(**settings);
  if (!pool) return error::Fail(pool.error());
  // The server never changes tables; a database behind the build is sent to migrate.
  const std::string configPath = env::ConfigPath(env::ParseCommandLine(args));
  if (auto current = schema::CheckVersion(**pool, context::Background{}, configPath); !current)
    return error::Fail(current.error());
  std::vector<purge::Target> caches;
  for (const std::string& url : (*settings)->GetPurgeURLs()) {
    auto target = purge::ParseTarget(url);
    if (!target) return error::Fail(target.error());
    caches.push_back(std::move(*target));
  }
  return std::make_shared<ServiceProvider>(Services{
      .env = *settings,
      .cache = std::make_shared<services::cache>((*settings)->GetPageCacheBytes()),
      .mailer = mailer::Init(**settings),
      .articleRepository = std::make_shared<repositories::articleRepository>(*pool),
      .tagRepository = std::make_shared<repositories::tagRepository>(*pool),
      .articleTagRepository = std::make_shared<repositories::articleTagRepository>(*pool),
      .purger = caches.empty() ? nullptr : std::make_shared<purge::purger>(std::move(caches)),
      .search = std::make_shared<search::searchService>(
          std::make_shared<repositories::searchRepository>(*pool)),
      .database = std::make_shared<db::database>(*pool),
  });
}

}  // namespace service_provider
