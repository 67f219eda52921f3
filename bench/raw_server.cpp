// The blog's HTTP layer serving one pre-rendered page from memory: the yardstick
// for what rendering a cached page costs. Usage: raw_server PORT FILE
#include <fstream>
#include <iostream>
#include <sstream>

#include "lib/http/app.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: raw_server PORT FILE\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream page;
  page << in.rdbuf();
  const std::string bytes = page.str();

  http::Config config;
  config.errorHandler = [](http::RequestContext& ctx, const error::Error& e) -> error::Result<void> {
    ctx.SetBody(e.Message());
    return {};
  };
  http::App app(std::move(config));
  app.Add(http::kGetHead, "/article/:article", [&bytes](http::RequestContext& ctx) -> error::Result<void> {
    ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
    ctx.SetBody(bytes);
    return {};
  });
  auto served = app.Listen(std::string(":") + argv[1]);
  std::cerr << served.error().Message() << "\n";
  return 1;
}
