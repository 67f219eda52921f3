// The service registry: settings, database pool, repositories, page cache, mailer and search
// index, built once.
#include "internal/service_provider/sp.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "internal/media/library.hpp"
#include "internal/media/vips.hpp"
#include "internal/repositories/article.hpp"
#include "internal/repositories/article_tag.hpp"
#include "internal/repositories/media.hpp"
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
namespace {

// Pictures are decoded and encoded on two threads, each running one picture's
// pipeline alone: uploads take at most two cores from the readers, and at
// most six pictures (two being made, four waiting) are in memory at once.
// One author rarely drops more than a few at a time; beyond that, 503.
constexpr unsigned kPictureThreads = 2;
constexpr std::size_t kPictureWaitingPlaces = 4;

// Prepares the picture directory and libvips, then builds the library over them. Any failure comes
// back as an error, so the server does not start with uploads that cannot work.
error::Result<std::shared_ptr<interfaces::IMediaLibrary>> StartMedia(
    const interfaces::IEnv& settings, std::shared_ptr<interfaces::IMediaRepository> repository) {
  const std::string& dir = settings.GetMediaDir();
  std::error_code ec;
  // Makes missing parent directories too. The returned bool is also false for a directory that
  // already exists, so only the error code tells a failure.
  std::filesystem::create_directories(dir, ec);
  if (ec) return error::Fail("MEDIA_DIR " + dir + ": " + ec.message());
  // Must succeed before the Processor is made, as its threads work on pictures through libvips.
  if (auto started = media::vips::Start(); !started) return error::Fail(started.error());
  return std::make_shared<media::mediaLibrary>(
      std::move(repository), dir,
      std::make_shared<media::Processor>(kPictureThreads, kPictureWaitingPlaces));
}

}  // namespace

ServiceProvider::ServiceProvider(Services services) : services_(std::move(services)) {}

// Like the other getters, returns a reference to the registry's own pointer: it is valid while the
// registry lives, and a caller that needs the part for longer copies the pointer.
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

// Null when the settings name no purge addresses, so callers check it before use.
const std::shared_ptr<interfaces::IPurger>& ServiceProvider::GetPurgeService() const {
  return services_.purger;
}

const std::shared_ptr<interfaces::IMediaRepository>& ServiceProvider::GetMediaRepository() const {
  return services_.mediaRepository;
}

const std::shared_ptr<interfaces::IMediaLibrary>& ServiceProvider::GetMediaLibrary() const {
  return services_.mediaLibrary;
}

// Init below always fills this in, but a registry put together by hand may leave it null;
// server::Init then registers no /readyz.
const std::shared_ptr<interfaces::IDatabase>& ServiceProvider::GetDatabaseService() const {
  return services_.database;
}

// Builds the parts in order of need: settings, the pool they describe, the schema check, the purge
// targets, the media library, and last the registry. The first failure ends it with that error,
// and what was already built is released through its shared pointers.
error::Result<std::shared_ptr<interfaces::IServiceProvider>> Init(std::vector<std::string> args) {
  auto settings = env::Init(args);
  if (!settings) return error::Fail(settings.error());
  // The first star opens the result, the second the shared pointer inside it.
  auto pool = db::Init(**settings);
  if (!pool) return error::Fail(pool.error());
  // The server never changes tables; a database behind the build is sent to migrate.
  const std::string configPath = env::ConfigPath(env::ParseCommandLine(args));
  // Runs before any repository is made, so none of them works on a schema the build does not
  // expect.
  if (auto current = schema::CheckVersion(**pool, context::Background{}, configPath); !current)
    return error::Fail(current.error());
  std::vector<purge::Target> caches;
  for (const std::string& url : (*settings)->GetPurgeURLs()) {
    auto target = purge::ParseTarget(url);
    // One address that cannot be parsed stops the start instead of being skipped, so a mistyped
    // cache does not go unnoticed.
    if (!target) return error::Fail(target.error());
    caches.push_back(std::move(*target));
  }
  // Held in a local because two owners need it: the library gets a copy of the pointer here, and
  // the registry takes the local itself at the end.
  auto mediaRepository = std::make_shared<repositories::mediaRepository>(*pool);
  auto library = StartMedia(**settings, mediaRepository);
  if (!library) return error::Fail(library.error());
  // The repositories, the search index and the database service all share the one pool. The purger
  // is made only when there is at least one target; otherwise its pointer stays null.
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
      .mediaRepository = std::move(mediaRepository),
      .mediaLibrary = std::move(*library),
      .database = std::make_shared<db::database>(*pool),
  });
}

}  // namespace service_provider
