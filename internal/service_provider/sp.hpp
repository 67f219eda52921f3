// The service registry of the blog and the start-up that fills it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/interfaces/service_provider.hpp"
#include "lib/error/error.hpp"

namespace service_provider {

// The services a registry holds, named. A test fills only those its code
// path reaches; one left null makes a stray use fail loudly.
struct Services {
  std::shared_ptr<interfaces::IEnv> env = {};
  std::shared_ptr<interfaces::ICache> cache = {};
  std::shared_ptr<interfaces::IMailer> mailer = {};
  std::shared_ptr<interfaces::IArticleRepository> articleRepository = {};
  std::shared_ptr<interfaces::ITagRepository> tagRepository = {};
  std::shared_ptr<interfaces::IArticleTagRepository> articleTagRepository = {};
  // Left null where nothing stands in front of the site.
  std::shared_ptr<interfaces::IPurger> purger = {};
  std::shared_ptr<interfaces::ISearch> search = {};
  std::shared_ptr<interfaces::IMediaRepository> mediaRepository = {};
  std::shared_ptr<interfaces::IMediaLibrary> mediaLibrary = {};
  std::shared_ptr<interfaces::IDatabase> database = {};
};

// Holds each long-lived service by its interface; immutable once built.
class ServiceProvider final : public interfaces::IServiceProvider {
 public:
  explicit ServiceProvider(Services services);

  const std::shared_ptr<interfaces::IArticleRepository>& GetArticleRepository() const override;
  const std::shared_ptr<interfaces::IArticleTagRepository>& GetArticleTagRepository()
      const override;
  const std::shared_ptr<interfaces::ICache>& GetCacheService() const override;
  const std::shared_ptr<interfaces::IEnv>& GetEnvService() const override;
  const std::shared_ptr<interfaces::IMailer>& GetMailerService() const override;
  const std::shared_ptr<interfaces::ITagRepository>& GetTagRepository() const override;
  const std::shared_ptr<interfaces::IPurger>& GetPurgeService() const override;
  const std::shared_ptr<interfaces::ISearch>& GetSearchService() const override;
  const std::shared_ptr<interfaces::IMediaRepository>& GetMediaRepository() const override;
  const std::shared_ptr<interfaces::IMediaLibrary>& GetMediaLibrary() const override;
  const std::shared_ptr<interfaces::IDatabase>& GetDatabaseService() const override;

 private:
  const Services services_;
};

// Parses the command line `args` (args[0] is the program name as invoked), reads the
// settings, opens and tests the database, checks that its schema is not behind the
// build (internal/schema/version.hpp), makes MEDIA_DIR when it is missing, starts
// libvips and builds every service. Returns the first
// failure; option errors and help end the process inside (exit status 2 or 0).
error::Result<std::shared_ptr<interfaces::IServiceProvider>> Init(std::vector<std::string> args);

}  // namespace service_provider
