// The article administration pages.
#include "internal/services/handler/admin/article.hpp"

#include "internal/services/handler/admin/pending.hpp"

namespace handler::admin {

http::Handler ArticleHandler(std::shared_ptr<interfaces::IServiceProvider>) { return Pending("Статьи"); }
http::Handler AddArticleHandler(std::shared_ptr<interfaces::IServiceProvider>) {
  return Pending("Добавление статьи");
}
http::Handler EditArticleHandler(std::shared_ptr<interfaces::IServiceProvider>) {
  return Pending("Редактирование статьи");
}
http::Handler DeleteArticleHandler(std::shared_ptr<interfaces::IServiceProvider>) {
  return Pending("Удаление статьи");
}

}  // namespace handler::admin
