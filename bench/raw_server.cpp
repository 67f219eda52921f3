// The blog's HTTP layer serving one pre-rendered page from memory, behind the
// same steps as the blog (static files, CORS, recovery): the yardstick for what
// rendering a cached page costs. Usage: raw_server PORT FILE STATIC_DIR
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "lib/http/app.hpp"
#include "lib/http/cors.hpp"
#include "lib/http/static/static.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: raw_server PORT FILE STATIC_DIR\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "raw_server: cannot read " << argv[2] << "\n";
    return 1;
  }
  std::stringstream page;
  page << in.rdbuf();
  // Shared, so each answer goes out without a copy: the cheapest way this
  // layer can send a page.
  const auto bytes = std::make_shared<const std::string>(page.str());

  http::Config config;
  config.errorHandler = [](http::RequestContext& ctx,
                           const error::Error& e) -> error::Result<void> {
    ctx.SetStatus(e.IsHttp() ? e.Status() : 500);
    ctx.SetBody(e.Message());
    return {};
  };
  http::App app(std::move(config));
  auto files = std::make_shared<http::static_files::FileServer>(argv[3]);
  app.AddBackground(files);
  app.Use("/", http::kGetHead, http::static_files::Step(files));
  app.Use("/", http::MethodSet::All(), http::Cors());
  app.UseRecovery("/", http::MethodSet::All());
  app.Add(http::kGetHead, "/article/:article",
          [&bytes](http::RequestContext& ctx) -> error::Result<void> {
            ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
            ctx.SetSharedBody(bytes);
            return {};
          });
  auto served = app.Listen(std::string(":") + argv[1]);
  std::cerr << served.error().Message() << "\n";
  return 1;
}
