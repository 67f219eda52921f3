// The picture library: uploads turned into stored pictures, and their removal.
#pragma once

#include <string_view>

#include "internal/models/media.hpp"
#include "lib/context/context.hpp"
#include "lib/error/error.hpp"

namespace interfaces {

class IMediaLibrary {
 public:
  struct Stored {
    models::Media media;
    bool added = false;  // false: the same bytes were stored before, and this is that picture
  };

  virtual ~IMediaLibrary() = default;
  // Stores the picture `bytes`, uploaded under `name`. Refusals are HTTP errors with a
  // Russian message: 415 for what is not an accepted picture, 422 for a picture too
  // large or unreadable, 503 while the picture workers are all taken. `ctx` must be
  // allowed to block (database, files, waiting for a worker).
  virtual error::Result<Stored> Upload(const context::Context& ctx, std::string_view name,
                                       std::string_view bytes) const = 0;
  // Whether AVIF pictures are accepted too (this libvips reads them).
  virtual bool AcceptsAvif() const = 0;
  // Removes the picture's row and its files.
  virtual error::Result<void> Remove(const context::Context& ctx,
                                     const models::Media& media) const = 0;
};

}  // namespace interfaces
