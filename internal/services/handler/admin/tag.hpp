// Makers of the tag administration handlers: list, add, edit, delete.
#pragma once

#include <memory>

#include "internal/interfaces/service_provider.hpp"
#include "lib/http/context.hpp"

namespace handler::admin {

http::Handler TagHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
http::Handler AddTagHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
http::Handler EditTagHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
http::Handler DeleteTagHandler(std::shared_ptr<interfaces::IServiceProvider> sp);

}  // namespace handler::admin
