// The tag administration pages.
#include "internal/services/handler/admin/tag.hpp"

#include "internal/services/handler/admin/pending.hpp"

namespace handler::admin {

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
