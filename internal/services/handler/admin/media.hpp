// Makers of the picture library's handlers: the library page, the upload, the delete.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "internal/interfaces/service_provider.hpp"
#include "internal/models/media.hpp"
#include "lib/http/context.hpp"

namespace handler::admin {

// The largest upload body: 20 MiB of pictures and room for the multipart
// framing. Several files in one request share it; the editor and the library
// page send one file per request, so each file may have the whole 20 MiB.
inline constexpr std::size_t kUploadBodyLimit = 20 * 1024 * 1024 + 64 * 1024;

// GET /admin/media: every picture, newest first, with its snippets.
http::Handler MediaLibraryHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
// POST /admin/media: multipart/form-data with one or more parts named "file". A
// request whose Accept names application/json gets a JSON list (see UploadJSON), or a
// refusal as {"error": "..."} with its status; any other gets a redirect to the
// library, or the library page with the refusal.
http::Handler UploadMediaHandler(std::shared_ptr<interfaces::IServiceProvider> sp);
// /admin/media/delete/:id: GET shows the articles that use the picture, POST deletes it.
http::Handler DeleteMediaHandler(std::shared_ptr<interfaces::IServiceProvider> sp);

// [{"url", "width", "height", "variants": [{"url", "width", "type"}]}] for `pictures`:
// the main file with its size, then every stored file.
std::string UploadJSON(const std::vector<models::Media>& pictures);

}  // namespace handler::admin
