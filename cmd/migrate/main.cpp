// Applies the pending schema migrations to the server's database, then ends.
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/schema/migrate.hpp"
#include "internal/schema/migrations.hpp"
#include "internal/services/db/db.hpp"
#include "internal/services/env/env.hpp"
#include "lib/context/context.hpp"
#include "lib/flag/flag.hpp"
#include "lib/log/log.hpp"
#include "lib/sql/options.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  flag::Parser parser(args.empty() ? std::string("migrate") : args.front());
  env::DefineConfigOption(parser);
  parser.String("migrations", "../../db/migrations", "folder of the numbered migration files");
  const std::span<const std::string> words(args);
  const flag::ParseResult parsed = parser.Parse(words.empty() ? words : words.subspan(1));
  if (!parsed.Ok()) flag::Exit(parsed);

  auto settings = env::Load(env::ConfigPath(parsed));
  if (!settings) logging::Fatal(settings.error().Message());
  // The files are read before connecting, so a bad folder changes nothing.
  auto migrations = schema::LoadMigrations(parsed.Get("migrations"));
  if (!migrations) logging::Fatal(migrations.error().Message());
  // A migration may rebuild a big table (ALTER TABLE copies it), and a second
  // migrate waits for the first one's lock: instead of the server's 30 seconds the
  // client waits longer than that lock wait, so it never gives up on a statement
  // that is still running.
  sql::Options poolOptions;
  poolOptions.readTimeout = 2 * schema::kLockWait;
  poolOptions.writeTimeout = 2 * schema::kLockWait;
  auto pool = db::Open(**settings, std::move(poolOptions));
  if (!pool) logging::Fatal(pool.error().Message());

  auto migrated =
      schema::Migrate(**pool, context::Background{}, *migrations, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      });
  if (!migrated) logging::Fatal(migrated.error().Message());
  return 0;
}
