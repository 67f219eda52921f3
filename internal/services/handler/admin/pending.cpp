// Stand-ins for the administration pages until they are built: they answer
// 501 so that no form post is ever taken for a saved change.
#include "internal/services/handler/admin/pending.hpp"

namespace handler::admin {
namespace {

http::Handler Pending(std::string_view page) {
  std::string body = "Раздел «" + std::string(page) + "» пока не готов.";
  return [body](http::RequestContext& ctx) -> error::Result<void> {
    ctx.SetStatus(501);
    ctx.SetBody(body);
    return {};
  };
}

}  // namespace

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
http::Handler TagHandler(std::shared_ptr<interfaces::IServiceProvider>) { return Pending("Теги"); }
http::Handler AddTagHandler(std::shared_ptr<interfaces::IServiceProvider>) {
  return Pending("Добавление тега");
}
http::Handler EditTagHandler(std::shared_ptr<interfaces::IServiceProvider>) {
  return Pending("Редактирование тега");
}
http::Handler DeleteTagHandler(std::shared_ptr<interfaces::IServiceProvider>) {
  return Pending("Удаление тега");
}

}  // namespace handler::admin
