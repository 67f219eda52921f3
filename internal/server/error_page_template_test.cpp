// The real "error" template inside the real "_layout", with the blog's template functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "internal/server/engine.hpp"
#include "internal/server/error_handler.hpp"
#include "internal/services/env/env.hpp"
#include "lib/http/testing.hpp"

namespace server {
namespace {

// Unlike the handler's tests with their cut-down layout, this one checks that ErrorPageData gives
// the site's own templates all they need, and that the parts it has no values for are left out.
TEST(ErrorPageTemplateTest, RendersInTheLayoutWithoutTheHeadDescription) {
  const char* source = std::getenv("BLOG_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "BLOG_SOURCE_DIR is set by the test runner";
  auto engine = std::make_shared<view::Engine>(
      (std::filesystem::path(source) / "internal/templates").string(), ".html");
  registerTemplateFunctions(*engine, std::make_shared<env::env>(env::Settings{}));
  ASSERT_TRUE(engine->Load().has_value());

  // The two codes cover both branches of ErrorPageData; any code other than 404 gets the same data
  // as 500.
  for (const int code : {404, 500}) {
    http::testing::FakeExchange exchange(http::Method::Get, "/");
    exchange.SetViews(engine);
    auto rendered = exchange.Context().Render("error", ErrorPageData(code), "_layout");
    ASSERT_TRUE(rendered.has_value()) << rendered.error().Message();
    const std::string_view page = exchange.Body();
    const std::string title = code == 404 ? "Страница не найдена" : "Внутренняя ошибка";
    // Here the title element joins metaTitle, which equals the page title, to headTitle.
    EXPECT_NE(page.find("<title>" + title + " — Пермалунь - статьи про PHP, Go, алгоритмы</title>"),
              std::string_view::npos);
    // ErrorPageData holds no description or keywords, and the layout must then drop the whole tag,
    // not print it with an empty value.
    EXPECT_EQ(page.find("name=\"description\""), std::string_view::npos);
    EXPECT_EQ(page.find("name=\"keywords\""), std::string_view::npos);
    // An error page is nobody's canonical address.
    EXPECT_EQ(page.find("rel=\"canonical\""), std::string_view::npos);
    const std::string text = code == 404 ? "Запрашиваемая вами страница не найдена"
                                         : "Внутренняя ошибка сервера, идем исправлять...";
    // The leading ">" and the closing tag pin the whole text of an element: ">404</p>" would not
    // match a paragraph reading "Error 404".
    EXPECT_NE(page.find(">" + title + "</h1>"), std::string_view::npos) << page;
    EXPECT_NE(page.find(">" + std::to_string(code) + "</p>"), std::string_view::npos) << page;
    EXPECT_NE(page.find(">" + text + "</p>"), std::string_view::npos) << page;
  }
}

}  // namespace
}  // namespace server
