// Makers of the article administration handlers: list, add, edit, delete.
#pragma once

#include <memory>

#include "internal/interfaces/service_provider.hpp"
#include "lib/http/context.hpp"

namespace handler::admin {

http::Handler ArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
http::Handler AddArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
http::Handler EditArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
http::Handler DeleteArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp);

}  // namespace handler::admin
