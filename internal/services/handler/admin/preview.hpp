// The previews of the article editor: an unsaved form and a stored article (a draft
// too), each shown exactly as the article page a reader gets, framed by the editor.
#pragma once

#include <memory>
#include <string_view>

#include "internal/interfaces/service_provider.hpp"
#include "lib/http/context.hpp"

namespace handler::admin {

// The policy of a preview answer: scripts of the author's HTML never run with the
// administrator's credentials (a sandbox of its own origin), only the site's own
// pages may frame it, and pictures may come from anywhere.
inline constexpr std::string_view kPreviewPolicy =
    "sandbox; default-src 'self'; img-src * data:; style-src 'self' 'unsafe-inline'; "
    "frame-ancestors 'self'; base-uri 'none'; form-action 'none'";

// The banner of a preview of an article readers cannot see.
inline constexpr std::string_view kDraftBanner = "Черновик: читатели его не видят";

// POST /admin/preview: the body of the add and edit forms, bound as they bind it
// (422 for a body type they refuse), rendered as the article page (Markdown and
// highlighting included, a date that does not read taken as today). Nothing is
// checked, stored or cached: the sidebar's lists are read afresh too.
http::Handler PreviewArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp);

// GET /admin/article/preview/:id: the stored article as its page, active or not,
// with kDraftBanner when it is inactive; 404 for a missing id. Never cached.
http::Handler DraftPreviewHandler(std::shared_ptr<interfaces::IServiceProvider> sp);

// GET /admin/slug?title=...: the address suggested for the title (address::Suggest)
// as plain text.
http::Handler SlugHandler();

}  // namespace handler::admin
