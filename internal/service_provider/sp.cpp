// The service registry: settings, database pool, repositories, page cache and mailer, built once.
#include "internal/service_provider/sp.hpp"

#include <utility>

#include "internal/repositories/article.hpp"
#include "internal/repositories/article_tag.hpp"
#include "internal/repositories/tag.hpp"
#include "internal/services/cache/cache.hpp"
#include "internal/services/db/db.hpp"
#include "internal/services/env/env.hpp"
#include "internal/services/mailer/mailer.hpp"

namespace service_provider {

ServiceProvider::ServiceProvider(
    std::shared_ptr<interfaces::IEnv> env, std::shared_ptr<interfaces::ICache> cache,
    std::shared_ptr<interfaces::IMailer> mailer,
    std::shared_ptr<interfaces::IArticleRepository> articleRepository,
    std::shared_ptr<interfaces::ITagRepository> tagRepository,
    std::shared_ptr<interfaces::IArticleTagRepository> articleTagRepository)
    : env(std::move(env)),
      cache(std::move(cache)),
      mailer(std::move(mailer)),
      articleRepository(std::move(articleRepository)),
      tagRepository(std::move(tagRepository)),
      articleTagRepository(std::move(articleTagRepository)) {}

const std::shared_ptr<interfaces::IArticleRepository>& ServiceProvider::GetArticleRepository()
    const {
  return articleRepository;
}
const std::shared_ptr<interfaces::IArticleTagRepository>& ServiceProvider::GetArticleTagRepository()
    const {
  return articleTagRepository;
}
const std::shared_ptr<interfaces::ICache>& ServiceProvider::GetCacheService() const {
  return cache;
}
const std::shared_ptr<interfaces::IEnv>& ServiceProvider::GetEnvService() const { return env; }
const std::shared_ptr<interfaces::IMailer>& ServiceProvider::GetMailerService() const {
  return mailer;
}
const std::shared_ptr<interfaces::ITagRepository>& ServiceProvider::GetTagRepository() const {
  return tagRepository;
}

error::Result<std::shared_ptr<interfaces::IServiceProvider>> Init(std::vector<std::string> args) {
  auto settings = env::Init(std::move(args));
  if (!settings) return error::Fail(settings.error());
  auto pool = db::Init(**settings);
  if (!pool) return error::Fail(pool.error());
  return std::make_shared<ServiceProvider>(
      *settings, std::make_shared<services::cache>(), mailer::Init(**settings),
      std::make_shared<repositories::articleRepository>(*pool),
      std::make_shared<repositories::tagRepository>(*pool),
      std::make_shared<repositories::articleTagRepository>(*pool));
}

}  // namespace service_provider
