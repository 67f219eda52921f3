// The picture library over the media table, the files under MEDIA_DIR and the picture workers.
#pragma once

#include <memory>
#include <string>

#include "internal/interfaces/media.hpp"
#include "internal/interfaces/repositories.hpp"
#include "internal/media/processor.hpp"

namespace media {

// Thread-safe; holds no state of its own beyond what it was built with. An upload
// looks its hash up first (the same bytes again cost no decoding), checks the type
// and processes the picture on `processor`, writes each file under a hidden
// temporary name and renames it into place (a reader never sees half a file), then
// adds the row; a concurrent upload of the same bytes that added the row first wins,
// and its row is the answer.
class mediaLibrary final : public interfaces::IMediaLibrary {
 public:
  // Needs vips::Start; finds out here, once, whether AVIF is read.
  mediaLibrary(std::shared_ptr<interfaces::IMediaRepository> repository, std::string directory,
               std::shared_ptr<Processor> processor);

  error::Result<Stored> Upload(const context::Context& ctx, std::string_view name,
                               std::string_view bytes) const override;
  error::Result<void> Remove(const context::Context& ctx,
                             const models::Media& media) const override;
  bool AcceptsAvif() const override { return avif_; }

 private:
  error::Result<void> WriteFile(const std::string& name, std::string_view bytes) const;

  std::shared_ptr<interfaces::IMediaRepository> repository_;
  std::string directory_;
  std::shared_ptr<Processor> processor_;
  bool avif_ = false;
};

// The name an upload is kept under: the part after the last "/" or "\", control
// characters dropped, at most 255 characters; "picture" when nothing readable is left.
std::string UploadName(std::string_view name);

}  // namespace media
