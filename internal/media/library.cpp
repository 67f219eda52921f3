/*
 * Takes uploaded pictures into a directory on disk and a repository of records, and removes them
 * again. The content hash ties the two together: an upload first looks for a record with the same
 * hash, and only unknown bytes are checked, processed, written as files and then recorded. Removal
 * goes the other way, record first and files second. Files reach their final names only by a
 * rename, so a half-written picture is not seen under its real name.
 */
#include "internal/media/library.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "internal/media/picture.hpp"
#include "internal/media/sniff.hpp"
#include "lib/posix/descriptor.hpp"
#include "lib/posix/error_text.hpp"
#include "lib/text/utf8.hpp"

namespace media {
namespace {

// Counted in code points, not bytes: a Cyrillic name of this length takes about twice as many
// bytes.
constexpr std::size_t kMaxNameLength = 255;

constexpr std::string_view kEmpty = "Файл пуст";
constexpr std::string_view kNotAPicture = "Принимаются только картинки JPEG, PNG, GIF и WebP";
constexpr std::string_view kNotAPictureWithAvif =
    "Принимаются только картинки JPEG, PNG, GIF, WebP и AVIF";
constexpr std::string_view kCarriesMore =
    "Файл не только картинка: в нём есть разметка страницы, скрипт или PDF";
constexpr std::string_view kBusy =
    "Сейчас обрабатывается слишком много картинок: повторите загрузку через минуту";

error::Error Refused(int status, std::string_view message) {
  return error::Error::Http(status, std::string(message));
}

// Distinct temporary names for uploads of the same bytes running at once.
std::atomic<unsigned long> temporaries{0};

}  // namespace

// Keeps only what follows the last slash of either kind, so "C:\pics\cat.png" becomes "cat.png".
// Control characters are dropped and do not count towards the limit. A name with nothing left,
// such as "photos/", becomes "picture".
std::string UploadName(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string kept;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < name.size() && characters < kMaxNameLength;) {
    const text::CodePoint c = text::NextCodePoint(name, at);
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) continue;  // control or ill-formed
    text::AppendCodePoint(kept, c);
    ++characters;
  }
  return kept.empty() ? std::string("picture") : kept;
}

// AVIF support is asked for once, here. The answer steers both the format check and the wording of
// the refusal, so the two agree.
mediaLibrary::mediaLibrary(std::shared_ptr<interfaces::IMediaRepository> repository,
                           std::string directory, std::shared_ptr<Processor> processor)
    : repository_(std::move(repository)),
      directory_(std::move(directory)),
      processor_(std::move(processor)),
      avif_(ReadsAvif()) {}

// The bool in Stored is true only when this call added the record; known bytes return the existing
// record with false, and the new name is ignored.
error::Result<interfaces::IMediaLibrary::Stored> mediaLibrary::Upload(
    const context::Context& ctx, std::string_view name, std::string_view bytes) const {
  const std::string hash = ContentHash(bytes);
  auto stored = repository_->GetByHash(ctx, hash);
  if (stored) return Stored{std::move(*stored), false};
  // Only "no rows" means the bytes are new. Any other repository error ends the upload before work
  // is spent on it.
  if (!stored.error().IsNoRows()) return error::Fail(std::move(stored.error()));

  if (bytes.empty()) return error::Fail(Refused(422, kEmpty));
  const std::optional<Format> format = SniffFormat(bytes, avif_);
  if (!format) return error::Fail(Refused(415, avif_ ? kNotAPictureWithAvif : kNotAPicture));
  if (CarriesOtherDocument(bytes, *format)) return error::Fail(Refused(415, kCarriesMore));

  // A placeholder that the lambda overwrites when it runs. The lambda holds references to these
  // locals, so it must be finished by the time Run returns.
  error::Result<Picture> picture = error::Fail(std::string("media: not processed"));
  if (!processor_->Run([&] { picture = Process(bytes, *format, hash); })) {
    return error::Fail(Refused(503, kBusy));
  }
  if (!picture) return error::Fail(std::move(picture.error()));
  // Files go to disk before the record is added, so a record that can be found already has its
  // files.
  for (const EncodedFile& file : picture->files) {
    if (auto written = WriteFile(file.file.name, file.bytes); !written) {
      return error::Fail(std::move(written.error()));
    }
  }

  // ID and CreatedAt are left blank here; the caller gets the record as read back by GetByID, not
  // this one.
  models::Media media{.ID = 0,
                      .Hash = hash,
                      .Name = UploadName(name),
                      .Type = std::string(MediaType(*format)),
                      .Width = picture->size.width,
                      .Height = picture->size.height,
                      .Bytes = static_cast<std::int64_t>(bytes.size()),
                      .CreatedAt = {}};
  auto id = repository_->Add(ctx, media);
  if (!id && id.error().GetKind() == error::Error::Kind::DuplicateKey) {
    // The same bytes, uploaded at the same moment, were stored first.
    auto first = repository_->GetByHash(ctx, hash);
    if (!first) return error::Fail(std::move(first.error()));
    return Stored{std::move(*first), false};
  }
  if (!id) return error::Fail(std::move(id.error()));
  auto added = repository_->GetByID(ctx, *id);
  if (!added) return error::Fail(std::move(added.error()));
  return Stored{std::move(*added), true};
}

// The record goes first, so a failed delete leaves the files in place for a record that still
// exists.
error::Result<void> mediaLibrary::Remove(const context::Context& ctx,
                                         const models::Media& media) const {
  if (auto deleted = repository_->Delete(ctx, media.ID); !deleted) return deleted;
  const std::optional<Format> format = FormatOfMediaType(media.Type);
  // A type that maps to no format gives no file names to work out, so removal ends with the
  // record.
  if (!format) return {};
  // File names are not kept in the record: they are worked out again from hash, format and width,
  // so this list has to match what Upload wrote.
  for (const StoredFile& file : StoredFiles(media.Hash, *format, static_cast<int>(media.Width))) {
    const std::string path = directory_ + "/" + file.name;
    // A file that is already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return error::Fail("media: remove " + path + ": " + posix::ErrorText(errno));
    }
  }
  return {};
}

error::Result<void> mediaLibrary::WriteFile(const std::string& name, std::string_view bytes) const {
  // A hidden name: the file server never serves a name that begins with ".".
  const std::string temporary =
      directory_ + "/." + name + "." + std::to_string(temporaries.fetch_add(1)) + ".tmp";
  const std::string path = directory_ + "/" + name;
  auto fail = [&](std::string_view what) {
    // Saved first, because unlink may overwrite errno and the message would then report the wrong
    // cause.
    const int err = errno;
    ::unlink(temporary.c_str());
    return error::Fail("media: " + std::string(what) + " " + path + ": " + posix::ErrorText(err));
  };
  {
    // O_EXCL refuses a name that already exists, so two writers cannot share a temporary file. The
    // inner block closes the descriptor before the rename.
    posix::Descriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.Get() < 0) return fail("create");
    // write may take only part of the bytes, so the loop resumes from the count so far; an
    // interrupted call is simply repeated.
    for (std::size_t written = 0; written < bytes.size();) {
      const ssize_t n = ::write(fd.Get(), bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("write");
      written += static_cast<std::size_t>(n);
    }
  }
  // Both names are in one directory, so the rename replaces the target in a single step: a reader
  // sees the old file or the complete new one.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return fail("rename");
  return {};
}

}  // namespace media
