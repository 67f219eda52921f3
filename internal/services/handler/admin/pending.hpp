// Makers of the administration handlers. The management pages are not built
// yet: each answers a short plain-text notice so the route table is complete.
#pragma once

#include <memory>

#include "internal/interfaces/service_provider.hpp"
#include "lib/http/context.hpp"

namespace handler::admin {

http::Handler ArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
http::Handler AddArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
http::Handler EditArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
http::Handler DeleteArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
http::Handler TagHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
http::Handler AddTagHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
http::Handler EditTagHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
http::Handler DeleteTagHandler(std::shared_ptr<interfaces::IServiceProvider> sp);

}  // namespace handler::admin
